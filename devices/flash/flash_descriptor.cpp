/*
 * Fills a FlashDescriptor from a named description in an IFlashDB, and checks a filled one against
 * the limits the chip model accepts. read_flash_descriptor opens the description and copies its
 * identity and size fields. It then reads sector, block or page geometry as chosen by the low
 * nibble and bits 4-5 of flash_type, and closes the description. flash_descriptor_problem returns
 * the text of the first rule a descriptor breaks, or nullptr when it passes.
 */
#include <cstdio>

#include "devices/flash/flash.h"

namespace {

// The largest chip accepted: its window then stays above 0xFF000000, clear of RAM and
// of the PCI memory that firmware usually assigns.
constexpr uint32_t kMaxChipSize = 16u << 20;

// Copies a list handed out by the database, then gives the list back through free_part_list. A
// null list leaves the default-constructed field as it is.
void take_list(IFlashDB* db, part_list_t* list, part_list_t& into) {
    if (!list) return;
    into = *list;
    db->free_part_list(list);
}

}  // namespace

bool read_flash_descriptor(IFlashDB* db, const char* name, FlashDescriptor* desc) {
    *desc = FlashDescriptor();
    if (!name) name = "";
    // The name is stored before the open, so a failed lookup still carries it; snprintf cuts it to
    // the field's size.
    std::snprintf(desc->name, sizeof desc->name, "%s", name);
    if (!db || !db->open_flash_description(name)) return false;
    desc->automation_type = db->get_automation_type();
    desc->vendor_id = db->get_vendor_id();
    desc->device_id = db->get_device_id();
    desc->chip_size = db->get_chip_size();
    desc->dontcare_mask = db->get_dontcare_mask();
    desc->flash_type = db->get_flash_type();
    switch (desc->flash_type & 0x0F) {
        case FLASH_SECTOR_FIXED:
            desc->sector_size = static_cast<uint32_t>(db->get_sector_size());
            if ((desc->flash_type & 0x30) == FLASH_BLOCK_FIXED) {
                desc->block_size = static_cast<uint32_t>(db->get_block_size());
            } else if ((desc->flash_type & 0x30) == FLASH_BLOCK_VAR) {
                take_list(db, db->get_block_list(), desc->block_list);
            }
            break;
        case FLASH_SECTOR_VAR:
            take_list(db, db->get_sector_list(), desc->sector_list);
            break;
        case FLASH_PAGE_FIXED:
            desc->page_size = static_cast<uint32_t>(db->get_page_size());
            break;
        default:
            break;
    }
    db->close_flash_description();
    return true;
}

const char* flash_descriptor_problem(const FlashDescriptor& d) {
    const uint32_t size = d.chip_size;
    const int sectors = d.flash_type & 0x0F;
    const int blocks = d.flash_type & 0x30;
    // Example: 0x40000 (256 KiB) passes, being nonzero, a multiple of 4096 and at most 16 MiB;
    // 0x41800 fails the multiple test.
    if (size == 0 || size % 4096 != 0 || size > kMaxChipSize) {
        return "`size' must be a multiple of 4096 between 4 KiB and 16 MiB";
    }
    if (sectors == FLASH_SECTOR_FIXED && (d.sector_size == 0 || d.sector_size > size)) {
        return "SECTOR_FIXED needs `ssize' between 1 and the chip size";
    }
    if (sectors == FLASH_SECTOR_FIXED && blocks == FLASH_BLOCK_FIXED && (d.block_size == 0 || d.block_size > size)) {
        return "BLOCK_FIXED needs `bsize' between 1 and the chip size";
    }
    if (sectors == FLASH_PAGE_FIXED && (d.page_size == 0 || d.page_size > size)) {
        return "PAGE_FIXED needs `psize' between 1 and the chip size";
    }
    // Both lists are checked whatever flash_type says. Parts hold inclusive start-end ranges, so
    // with size 0x40000 an entry 0x3E000-0x3FFFF passes and one ending at 0x40000 fails.
    for (const part_list_t* list : {&d.sector_list, &d.block_list}) {
        if (list->count != static_cast<int>(list->parts.size())) return "a part list is inconsistent";
        for (const part_t& p : list->parts) {
            if (p.start > p.end || p.end >= size) return "a `slist' or `blist' entry lies outside the chip";
        }
    }
    return nullptr;
}
