// CMOS contents the firmware expects from the board's configuration: drive types,
// equipment byte, disk geometry, boot sequence and memory sizes.
#include <cstdio>

#include "config/vm_options.h"
#include "devices/floppy/floppy.h"
#include "devices/ide/ide.h"
#include "vm/devices.h"
#include "vm/pc_system.h"
#include "vm/vdbg.h"

// Drive type as the CMOS encodes it at register 10h (IBM AT BIOS convention).
static bool floppy_cmos_type(unsigned type, uint8_t* code) {
    static const uint8_t codes[5] = {0, 4, 5, 3, 2};
    if (type > 4) return false;
    *code = codes[type];
    return true;
}

void CDevices::generate_cmos_values() {
    if (!cmos_role) return;
    ICmosRegisters& c = *cmos_role;

    // Only drives that answer are announced: a floppy drive of a known type on the
    // controller, a hard disk whose image opened (a CD-ROM is found by the BIOS's
    // ATAPI probe, not through the CMOS).
    auto* fdc = dynamic_cast<CFloppy*>(floppy);
    uint8_t a = 0, b = 0;
    if (fdc) {
        floppy_cmos_type(fdc->get_media_type(0), &a);
        floppy_cmos_type(fdc->get_media_type(1), &b);
    }
    c.set_cmos_reg(0x10, static_cast<uint8_t>((a << 4) | b));

    unsigned drives = (a ? 1u : 0u) + (b ? 1u : 0u);
    uint8_t equip = c.get_cmos_reg(0x14);
    // IBM AT equipment byte: bits 7-6 floppy drives - 1, 5-4 primary display (00 for
    // EGA/VGA), bit 1 math coprocessor, bit 0 floppy drives present.
    equip &= static_cast<uint8_t>(~0xF7u);
    if (drives) equip |= static_cast<uint8_t>(((drives - 1) << 6) | 1);
    equip |= 0x02;
    c.set_cmos_reg(0x14, equip);

    // Disks use the user-defined type 47 (0Fh in the 12h nibble, 2Fh in 19h/1Ah) with
    // their parameters at 1Bh-23h (disk 0) and 24h-2Ch (disk 1).
    auto* ide = dynamic_cast<CHardDrive*>(hdd);
    uint8_t types = 0;
    for (unsigned n = 0; n < 2; ++n) {
        const unsigned base = n ? 0x24 : 0x1B;
        const bool answers = ide && ide->disk_answers(n);
        unsigned cylinders = 0, heads = 0, sectors = 0;
        if (answers) {
            const CHardDrive::Drive& d = ide->drive(n);
            cylinders = d.cylinders;
            heads = d.heads;
            sectors = d.spt;
            types |= static_cast<uint8_t>(0x0F << (n ? 0 : 4));
        }
        c.set_cmos_reg(n ? 0x1A : 0x19, answers ? 0x2F : 0x00);
        c.set_cmos_reg(base + 0, static_cast<uint8_t>(cylinders));
        c.set_cmos_reg(base + 1, static_cast<uint8_t>(cylinders >> 8));
        c.set_cmos_reg(base + 2, static_cast<uint8_t>(heads));
        c.set_cmos_reg(base + 3, answers ? 0xFF : 0);  // write precompensation: none
        c.set_cmos_reg(base + 4, answers ? 0xFF : 0);
        c.set_cmos_reg(base + 5, answers ? (heads > 8 ? 0xC8 : 0xC0) : 0);
        c.set_cmos_reg(base + 6, static_cast<uint8_t>(cylinders));  // landing zone
        c.set_cmos_reg(base + 7, static_cast<uint8_t>(cylinders >> 8));
        c.set_cmos_reg(base + 8, static_cast<uint8_t>(sectors));
    }
    c.set_cmos_reg(0x12, types);

    bool boot_c = g_vm_options.bootdrive[0] == 'c';
    c.set_cmos_reg(0x6C, boot_c ? 0xE1 : 0xE4);
    c.set_cmos_reg(0x6D, boot_c ? 0x00 : 0x01);
    c.set_cmos_reg(0x6E, 0x08);

    c.set_cmos_reg(0x15, 0x80);  // 640 KiB base memory
    c.set_cmos_reg(0x16, 0x02);
    unsigned ext = machine->get_memory_in_k() - 1024;
    if (machine->get_memory_in_k() < 1024) ext = 0;
    // The 16-bit fields saturate at 64 MiB - 1 KiB, as firmware reading them expects.
    if (ext > 0xFFFF) ext = 0xFFFF;
    c.set_cmos_reg(0x17, static_cast<uint8_t>(ext));
    c.set_cmos_reg(0x18, static_cast<uint8_t>(ext >> 8));
    c.set_cmos_reg(0x30, static_cast<uint8_t>(ext));
    c.set_cmos_reg(0x31, static_cast<uint8_t>(ext >> 8));
    c.update_checksum();
}
