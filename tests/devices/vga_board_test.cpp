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

namespace {

class CountingHost final : public IHostUI {
public:
    std::vector<std::string> panics;
    int panic_dialog(const char* message) override {
        panics.push_back(message);
        return PANIC_IGNORE;
    }
    void message_box(const char*, MessageIcon) override {}
    void on_post_code(unsigned) override {}
    void on_bios_message(const char*) override {}
    void on_debug_console(const char*, size_t) override {}
};

class VgaBoard : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zel-vga-board-XXXXXX";
        dir = mkdtemp(tmpl);
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(ZEL_SOURCE_DIR);  // ./flashdb.ini
        previous_host = g_host_ui;
        g_host_ui = &host;
    }
    void TearDown() override {
        session.close();
        g_host_ui = previous_host;
        std::filesystem::current_path(old_cwd);
        std::filesystem::remove_all(dir);
    }
    std::string write_file(const char* name, const std::vector<uint8_t>& bytes) {
        std::string path = dir + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        return path;
    }
    // A machine in break mode whose BIOS spins at the reset vector, with a 512-byte
    // option ROM as its video BIOS.
    void build(const std::string& vga_keys) {
        std::vector<uint8_t> bios(0x40000, 0x90);
        bios[0x3FFF0] = 0xEB;
        bios[0x3FFF1] = 0xFE;
        std::vector<uint8_t> option(512, 0);
        option[0] = 0x55;
        option[1] = 0xAA;
        option[2] = 1;
        option[3] = 0xCB;
        std::string vm = dir + "/m.vm";
        FILE* f = fopen(vm.c_str(), "w");
        fprintf(f, "[memory]\nmegs=8\n[sysboard]\nrom=%s\nflash=SST49LF002A\n[vga]\nrom=%s\n%s[misc]\nlogfilename=%s\n",
                write_file("bios.bin", bios).c_str(), write_file("vga.bin", option).c_str(), vga_keys.c_str(),
                (dir + "/m.log").c_str());
        fclose(f);
        ASSERT_TRUE(session.open(vm));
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

    CountingHost host;
    IHostUI* previous_host = nullptr;
    std::string dir;
    std::filesystem::path old_cwd;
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
