// CMOS contents the firmware expects from the board's configuration: drive types,
// equipment byte, disk geometry, boot sequence and memory sizes.
#include <cstdio>

#include "config/vm_options.h"
#include "vm/devices.h"
#include "vm/pc_system.h"
#include "vm/vdbg.h"

// Geometry of a hard-disk image: its configured path names a text file whose first
// line holds "cylinders heads sectors". All 0 when it cannot be read.
static void hdd_image_geometry(const char* path, unsigned* c, unsigned* h, unsigned* s) {
    *c = *h = *s = 0;
    if (!path || !*path) return;
    FILE* f = fopen(path, "r");
    if (!f) return;
    unsigned cc, hh, ss;
    if (fscanf(f, "%u %u %u", &cc, &hh, &ss) == 3) {
        *c = cc;
        *h = hh;
        *s = ss;
    }
    fclose(f);
}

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

    uint8_t a = 0, b = 0;
    if (!floppy_cmos_type(g_vm_options.floppy[0].type, &a)) dbg->panic("floppy: unknown floppya type\n");
    if (!floppy_cmos_type(g_vm_options.floppy[1].type, &b)) dbg->panic("floppy: unknown floppyb type\n");
    c.set_cmos_reg(0x10, static_cast<uint8_t>((a << 4) | b));

    unsigned drives = (a ? 1u : 0u) + (b ? 1u : 0u);
    uint8_t equip = c.get_cmos_reg(0x14);
    equip &= static_cast<uint8_t>(~0xF1u);  // bits 7-6 drive count, 5-4 display, 0 drives present
    if (drives) equip |= static_cast<uint8_t>(((drives - 1) << 6) | 1);
    equip |= 0x04;  // coprocessor present
    c.set_cmos_reg(0x14, equip);

    // Disk 0 uses the user-defined type 47 with the image's geometry.
    unsigned cylinders = 0, heads = 0, sectors = 0;
    hdd_image_geometry(g_vm_options.ide[0].path, &cylinders, &heads, &sectors);
    c.set_cmos_reg(0x12, 0xF0);
    c.set_cmos_reg(0x19, 0x2F);
    c.set_cmos_reg(0x1B, static_cast<uint8_t>(cylinders));
    c.set_cmos_reg(0x1C, static_cast<uint8_t>(cylinders >> 8));
    c.set_cmos_reg(0x1D, static_cast<uint8_t>(heads));
    c.set_cmos_reg(0x1E, 0xFF);
    c.set_cmos_reg(0x1F, 0xFD);
    c.set_cmos_reg(0x20, heads > 8 ? 0xC8 : 0xC0);
    c.set_cmos_reg(0x21, static_cast<uint8_t>(cylinders));
    c.set_cmos_reg(0x22, static_cast<uint8_t>(cylinders >> 8));
    c.set_cmos_reg(0x23, static_cast<uint8_t>(sectors));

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
