// The video adapter as the device manager builds it into the machine: an ISA device
// whose ports, video window and ROM at C0000h are reached through the board's port
// table and the host bridge's memory map, or a PCI function found through
// configuration mechanism #1 with its ROM placed by the expansion-ROM register.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/vm_options.h"
#include "vm/devices.h"
#include "vm/host.h"
#include "vm/pc_system.h"
#include "vm/session.h"
#include "support/firmware_run.h"
#include "support/host_ui.h"

namespace {

class VgaBoard : public ::testing::Test {
protected:
    void SetUp() override { session.set_flash_db(firmware_run::shipped_flash_db()); }
    void TearDown() override { session.close(); }
    // A machine in break mode whose BIOS spins at the reset vector, with a 512-byte
    // option ROM as its video BIOS.
    void build(const std::string& vga_keys) {
        std::vector<uint8_t> option(512, 0);
        option[0] = 0x55;
        option[1] = 0xAA;
        option[2] = 1;
        option[3] = 0xCB;
        const std::string bios = dir.write_bytes("bios.bin", firmware_run::reset_image({0xEB, 0xFE}));
        const std::string vga = "[vga]\nrom=" + dir.write_bytes("vga.bin", option) + "\n" + vga_keys;
        ASSERT_TRUE(session.open(firmware_run::write_vm(dir, bios, vga, 8)));
        ASSERT_EQ(session.go(false, nullptr, nullptr), CreateResult::Created);
        dev = machine.devices;
        ASSERT_NE(dev, nullptr);
    }
    uint32_t config_read(unsigned device, unsigned reg) {
        dev->outp(0xCF8, 0x80000000u | device << 11 | reg, 4);
        return dev->inp(0xCFC, 4);
    }
    void config_write(unsigned device, unsigned reg, uint32_t value) {
        dev->outp(0xCF8, 0x80000000u | device << 11 | reg, 4);
        dev->outp(0xCFC, value, 4);
    }

    ScriptedHost host;
    HostGuard guard{&host};
    TempDir dir;
    CPcSystem machine;
    CSession session{machine};
    CDevices* dev = nullptr;
};

TEST_F(VgaBoard, IsaAdapterOwnsItsPortsWindowAndRom) {
    build("");
    for (unsigned short port : {0x3C0, 0x3C5, 0x3CF, 0x3D4, 0x3DA, 0xFF80, 0xFF81})
        EXPECT_STREQ(dev->io_read_handlers[port]->get_name(), "VGA") << std::hex << port;
    EXPECT_EQ(dev->read_physical_byte(0xC0000), 0x55);
    EXPECT_EQ(dev->read_physical_byte(0xC0003), 0xCB);
    // Planar write through the A0000h window: plane 2 only, then read it back.
    dev->outp(0x3C4, 0x0402, 2);
    dev->outp(0x3C4, 0x0604, 2);
    dev->outp(0x3CE, 0xFF08, 2);
    dev->outp(0x3CE, 0x0406, 2);
    dev->outp(0x3CE, 0x0204, 2);
    dev->write_physical_byte(0xA1234, 0x5A);
    EXPECT_EQ(dev->read_physical_byte(0xA1234), 0x5A);
    dev->outp(0x3CE, 0x0004, 2);
    EXPECT_EQ(dev->read_physical_byte(0xA1234), 0x00);
    // Shadowing C0000h-C3FFFh (PAM 5Ah): the copy lands in RAM and is read from there.
    config_write(0, 0x58, 0x00220000);
    for (unsigned a = 0xC0000; a < 0xC0200; ++a) dev->write_physical_byte(a, dev->read_physical_byte(a));
    config_write(0, 0x58, 0x00110000);
    EXPECT_EQ(dev->read_physical_byte(0xC0003), 0xCB);
    dev->write_physical_byte(0xC0003, 0x00);  // write-protected: goes to the adapter's ROM
    EXPECT_EQ(dev->read_physical_byte(0xC0003), 0xCB);
    EXPECT_TRUE(host.panics.empty()) << (host.panics.empty() ? "" : host.panics[0]);
}

TEST_F(VgaBoard, PciAdapterIsFoundAndItsRomPlaced) {
    build("is_pci=1\npci_bus=0\npci_dev=2\npci_fun=0\n");
    EXPECT_EQ(config_read(2, 0x00), 0x19782508u);
    EXPECT_EQ(config_read(2, 0x08) >> 8, 0x030000u);  // VGA-compatible display controller
    EXPECT_EQ(dev->read_physical_byte(0xC0000), 0xFF);  // no fixed ROM in PCI mode
    config_write(2, 0x30, 0xFFFFFFFF);
    EXPECT_EQ(config_read(2, 0x30), 0xFFFF0001u);  // 64 KB
    config_write(2, 0x30, 0xFEB00001);
    EXPECT_EQ(dev->read_physical_byte(0xFEB00000), 0x55);
    EXPECT_EQ(dev->read_physical_byte(0xFEB00003), 0xCB);
    // The legacy ports and window are the adapter's all the same.
    EXPECT_STREQ(dev->io_read_handlers[0x3C4]->get_name(), "VGA");
    EXPECT_TRUE(host.panics.empty()) << (host.panics.empty() ? "" : host.panics[0]);
}

}  // namespace
