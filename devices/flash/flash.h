// The BIOS flash chip and its description. The LPC bridge maps bus addresses to chip
// offsets 0 .. size - 1 and calls IFlash; the chip answers array reads and the JEDEC or
// Intel command sequences of its datasheet (identify, program, erase, status).
#pragma once

#include <cstdint>
#include <vector>

class IDeviceManager;
class IVDbgManager;

// Protocols (the description's `automat`).
enum : int {
    AUTOMAT_NONE = 0,
    AUTOMAT_JEDEC_BYTE = 0x10,
    AUTOMAT_JEDEC_WORD = 0x11,
    AUTOMAT_INTEL = 0x20,
};

// Organisation (the description's `type`): low nibble sectors or pages, bits 5:4 blocks.
enum : int {
    FLASH_SECTOR_FIXED = 0x01,
    FLASH_SECTOR_VAR = 0x02,
    FLASH_PAGE_FIXED = 0x03,
    FLASH_BLOCK_FIXED = 0x10,
    FLASH_BLOCK_VAR = 0x20,
};

// One erase unit, both offsets inclusive.
struct part_t {
    uint32_t start;
    uint32_t end;
};

// A list of erase units: `count` entries of `parts`.
struct part_list_t {
    int count = 0;
    std::vector<part_t> parts;
};

// The description of one chip, as read from the database when the chip is created.
struct FlashDescriptor {
    char name[512] = {};
    int automation_type = AUTOMAT_NONE;
    uint32_t vendor_id = 0;
    uint32_t device_id = 0;
    uint32_t chip_size = 0;
    uint32_t dontcare_mask = 0;
    int flash_type = 0;
    uint32_t sector_size = 0;  // fixed sectors
    uint32_t block_size = 0;   // fixed blocks
    uint32_t page_size = 0;    // fixed pages
    part_list_t sector_list;  // variable sectors (count 0: none)
    part_list_t block_list;   // variable blocks (count 0: none)
};

class IFlash {
public:
    virtual uint32_t get_vendor_id() = 0;
    virtual uint32_t get_device_id() = 0;
    virtual uint32_t get_chip_size() = 0;
    // 2^32 - chip size: where the chip's window below 4 GiB begins.
    virtual uint32_t get_4GB_base() = 0;
    virtual void write_flash_byte(uint32_t offset, uint8_t value) = 0;
    virtual uint8_t read_flash_byte(uint32_t offset) = 0;
    // The array itself, for instruction fetch: never passes the state machine and has
    // no side effect (so the debugger may peek through it too). Null past the chip.
    virtual uint8_t* get_flash_fetch_ptr(uint32_t offset) = 0;
    // Where virtual time comes from (the device manager), for a chip whose datasheet
    // times a protocol; the others ignore it.
    virtual void set_clock(IDeviceManager*) {}
    // Writes the array to the side file and deletes the chip.
    virtual void destroy() = 0;

protected:
    ~IFlash() = default;
};

class IFlashDB {
public:
    // Builds the chip named by sysboard/flash with the image sysboard/rom (from the
    // machine record). Throws a text (const char*) when the description is missing
    // or unusable.
    virtual IFlash* create_BIOS_flash(IVDbgManager* dbg, const char* chip, const char* image) = 0;
    // True when the chip's section exists with a non-zero `vid`; it becomes the open
    // description that the getters read.
    virtual bool open_flash_description(const char* name) = 0;
    virtual void close_flash_description() = 0;
    virtual int get_automation_type() = 0;
    virtual uint32_t get_vendor_id() = 0;
    virtual uint32_t get_device_id() = 0;
    virtual uint32_t get_chip_size() = 0;
    virtual uint32_t get_dontcare_mask() = 0;
    virtual int get_flash_type() = 0;
    virtual int get_sector_size() = 0;
    virtual int get_block_size() = 0;
    virtual int get_page_size() = 0;
    // Null when absent or with fewer than two entries; release with free_part_list.
    virtual part_list_t* get_sector_list() = 0;
    virtual part_list_t* get_block_list() = 0;
    virtual void free_part_list(part_list_t* list) = 0;
    virtual ~IFlashDB() = default;
};

// Reads the description of `name` from `db` (opening and closing it); false when the
// chip is not described (no section with a non-zero `vid`).
bool read_flash_descriptor(IFlashDB* db, const char* name, FlashDescriptor* desc);
// Why a description cannot make a working chip (an array the fetch window would run
// past, an erase unit of size 0, a list reaching beyond the chip), or null when fine.
const char* flash_descriptor_problem(const FlashDescriptor& desc);
