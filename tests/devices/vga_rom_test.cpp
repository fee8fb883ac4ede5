// The video BIOS ROM: fixed at C0000h in ISA mode, behind the expansion-ROM register in
// PCI mode (PCI Local Bus revision 2.2, 6.2.5.2), loaded from `vga`/`rom`.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "vga_fixture.h"

namespace {

// A small option ROM image: signature, size in 512-byte blocks, a far return.
std::string make_rom_file() {
    // mkstemp replaces the six X characters and opens the file, so each run gets its own image.
    char path[] = "/tmp/zel_vga_rom_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    // Signature 55h AAh, one 512-byte block, far return CBh, then 12h 34h so a word read at offset
    // 4 has known content.
    const uint8_t image[] = {0x55, 0xAA, 0x01, 0xCB, 0x12, 0x34};
    EXPECT_EQ(write(fd, image, sizeof image), static_cast<ssize_t>(sizeof image));
    close(fd);
    return path;
}

class VgaIsaRomTest : public VgaTest {
protected:
    void SetUp() override {
        rom_path = make_rom_file();
        // Set before VgaTest::SetUp because the adapter created there reads the image path and log
        // level.
        snprintf(g_vm_options.vga_rom, sizeof g_vm_options.vga_rom, "%s", rom_path.c_str());
        log_level = 1;
        VgaTest::SetUp();
    }
    void TearDown() override {
        VgaTest::TearDown();
        // The image file is removed after the adapter is torn down.
        unlink(rom_path.c_str());
    }
    std::string rom_path;
};

TEST_F(VgaIsaRomTest, RomAppearsAtC0000AndIsReadOnly) {
    EXPECT_FALSE(vga->is_pci());
    EXPECT_EQ(vga->rom_base(), 0xC0000u);
    EXPECT_EQ(read(0xC0000), 0x55);
    EXPECT_EQ(read(0xC0001), 0xAA);
    EXPECT_EQ(vga->read_bus_word(0xC0004), 0x3412);
    // Little-endian: 55h AAh 01h CBh reads as CB01AA55h.
    EXPECT_EQ(vga->read_bus_dword(0xC0000), 0xCB01AA55u);
    // The ROM ignores host writes.
    write(0xC0000, 0x00);
    EXPECT_EQ(read(0xC0000), 0x55);
    // Bytes past the six-byte image read FFh through the end of the 64 KB window at CFFFFh.
    EXPECT_EQ(read(0xC0006), 0xFF);  // past the image
    EXPECT_EQ(read(0xCFFFF), 0xFF);
    unsigned char* p = vga->get_bus_fetch_ptr(0xC0003);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0xCB);
    EXPECT_TRUE(rig.vdbg.panics.empty());
}

TEST_F(VgaIsaRomTest, InitLogsItsResources) {
    for (const char* line :
         {"VGA::init: I/O ports: 03B4-03B5, 03BA, 03C0-03CF, 03D4-03D5, 03DA\n", "VGA::init: starting as ISA device\n",
          "VGA::init: VBE Display Extension enabled at I/O ports: FF80-FF81\n",
          "VGA::init: ROM [000C0000 - 000CFFFF] (64K)\n", "VGA::init: Video RAM [000A0000 - 000BFFFF]\n"})
        EXPECT_TRUE(rig.vdbg.logged(line)) << line;
    EXPECT_TRUE(rig.vdbg.logged("VGA::init: update interval = 30000 (timer index = "));
    EXPECT_TRUE(rig.vdbg.logged("VGA::init: ROM image path '" + rom_path + "'\n"));
}

TEST_F(VgaIsaRomTest, ResetKeepsTheRom) {
    vga->reset();
    EXPECT_EQ(read(0xC0000), 0x55);
}

TEST_F(VgaTest, WithoutAnImageTheRomReadsAllOnes) {
    // With no image configured the ROM region still answers, with FFh, and reports nothing.
    EXPECT_EQ(read(0xC0000), 0xFF);
    EXPECT_EQ(read(0xC0001), 0xFF);
    EXPECT_TRUE(rig.vdbg.panics.empty());
}

class VgaMissingRomTest : public VgaTest {
protected:
    void SetUp() override {
        snprintf(g_vm_options.vga_rom, sizeof g_vm_options.vga_rom, "%s", "/nonexistent/zel/vgabios.bin");
        VgaTest::SetUp();
    }
};

TEST_F(VgaMissingRomTest, IsReportedAndTheAdapterCarriesOn) {
    // The unreadable path yields exactly one panic naming it, and the adapter keeps working for
    // text memory.
    ASSERT_EQ(rig.vdbg.panics.size(), 1u);
    EXPECT_NE(rig.vdbg.panics[0].find("/nonexistent/zel/vgabios.bin"), std::string::npos);
    EXPECT_EQ(read(0xC0000), 0xFF);
    set_mode(kMode03);
    write(0xB8000, 'k');
    EXPECT_EQ(read(0xB8000), 'k');
}

class VgaPciRomTest : public VgaIsaRomTest {
protected:
    void SetUp() override {
        // Set before the ISA fixture's SetUp so the adapter is created as a PCI device with the
        // same image.
        is_pci = 1;
        VgaIsaRomTest::SetUp();
    }
};

TEST_F(VgaPciRomTest, ExpansionRomRegisterPlacesTheRom) {
    EXPECT_TRUE(vga->is_pci());
    EXPECT_EQ(read(0xC0000), 0xFF);  // not decoded until software assigns a base
    EXPECT_TRUE(rig.vdbg.logged("VGA::init: ROM 64K [base address will be assigned by PCI]\n"));
    // Sizing: all ones read back as the 64 KB mask (and the enable bit).
    vga->set_dword_reg(0x30 / 4, 0xFFFFFFFF, 0xFFFFFFFF);
    // Writing all ones reads back FFFF0000h, the 64 KB size mask, plus the enable bit 0.
    EXPECT_EQ(vga->get_dword_reg(0x30 / 4, 0xFFFFFFFF), 0xFFFF0001u);
    EXPECT_EQ(read(0xFFFF0000), 0xFF);  // the probe value is never decoded
    // A base with bit 0 set both places and enables the ROM at FEBF0000h.
    vga->set_dword_reg(0x30 / 4, 0xFFFFFFFF, 0xFEBF0001);
    EXPECT_EQ(vga->rom_base(), 0xFEBF0000u);
    EXPECT_EQ(read(0xFEBF0000), 0x55);
    EXPECT_EQ(read(0xFEBF0003), 0xCB);
    EXPECT_EQ(vga->get_bus_fetch_ptr(0xFEBF0003)[0], 0xCB);
    // No base address registers.
    vga->set_dword_reg(0x10 / 4, 0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(vga->get_dword_reg(0x10 / 4, 0xFFFFFFFF), 0u);
}

}  // namespace
