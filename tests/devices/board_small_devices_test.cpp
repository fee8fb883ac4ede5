// The small devices of the board as the device manager builds them: LPT1's loopback
// status, the placeholder memory at FEF00000h, the placeholder PCI function's identity
// through configuration mechanism #1, COM1's baud rate, and a CMOS that announces no
// drive that does not answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/cmos/cmos.h"
#include "devices/serial/serial.h"
#include "vm/devices.h"
#include "vm/host.h"
#include "vm/pc_system.h"
#include "vm/session.h"

namespace {

class WarningHost final : public IHostUI {
public:
    std::vector<std::string> warnings;
    int panic_dialog(const char*) override { return PANIC_IGNORE; }
    void message_box(const char* text, MessageIcon) override { warnings.push_back(text); }
    void on_post_code(unsigned) override {}
    void on_bios_message(const char*) override {}
    void on_debug_console(const char*, size_t) override {}
};

struct HostScope {
    explicit HostScope(IHostUI* h) : previous(g_host_ui) { g_host_ui = h; }
    ~HostScope() { g_host_ui = previous; }
    IHostUI* previous;
};

class SmallDevices : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zel-small-XXXXXX";
        dir = mkdtemp(tmpl);
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(ZEL_SOURCE_DIR);
    }
    void TearDown() override {
        session.close();
        std::filesystem::current_path(old_cwd);
        std::filesystem::remove_all(dir);
    }
    void build(const std::string& extra) {
        std::vector<char> rom(0x40000, static_cast<char>(0x90));
        rom[0x3FFF0] = static_cast<char>(0xEB);
        rom[0x3FFF1] = static_cast<char>(0xFE);
        std::ofstream(dir + "/rom.bin", std::ios::binary).write(rom.data(), static_cast<std::streamsize>(rom.size()));
        std::ofstream(dir + "/m.vm") << "[memory]\nmegs=8\n[sysboard]\nrom=" << dir
                                     << "/rom.bin\nflash=SST49LF002A\n" << extra << "[misc]\nlogfilename=" << dir
                                     << "/m.log\n";
        ASSERT_TRUE(session.open(dir + "/m.vm"));
        ASSERT_EQ(session.go(false, nullptr, nullptr), CreateResult::Created);
        dev = machine.devices;
    }
    uint8_t cmos(unsigned index) { return static_cast<CCmos*>(dev->cmos)->get_cmos_reg(index); }

    WarningHost host;
    HostScope guard{&host};
    std::string dir;
    std::filesystem::path old_cwd;
    CPcSystem machine;
    CSession session{machine};
    CDevices* dev = nullptr;
};

TEST_F(SmallDevices, ParallelPlaceholdersAndSerial) {
    build("");
    const unsigned status[][2] = {{0x00, 0x80}, {0x01, 0x88}, {0x02, 0x90}, {0x08, 0xA0}, {0x10, 0xC0}, {0x03, 0x00}};
    for (const auto& s : status) {
        dev->outp(0x378, s[0], 1);
        EXPECT_EQ(dev->inp(0x379, 1), s[1]) << s[0];
    }
    dev->write_physical_word(0xFEF00010, 0xBEEF);
    EXPECT_EQ(dev->read_physical_word(0xFEF00010), 0xBEEF);
    EXPECT_EQ(dev->read_physical_byte(0xFEF00FFF), 0);
    dev->outp(0xCF8, 0x80000000u | (14u << 11), 4);
    EXPECT_EQ(dev->inp(0xCFC, 4), 0x00041103u);
    dev->outp(0xCF8, 0x80000000u | (14u << 11) | 0x08, 4);
    EXPECT_EQ(dev->inp(0xCFC, 4) >> 8, 0x018000u);  // class 01h, subclass 80h, interface 0
    // 1.8432 MHz / (16 x 12) = 9600 baud
    dev->outp(0x3FB, 0x80, 1);
    dev->outp(0x3F8, 0x0C, 1);
    dev->outp(0x3F9, 0x00, 1);
    dev->outp(0x3FB, 0x03, 1);
    EXPECT_EQ(static_cast<CSerial*>(dev->serial)->baud_rate(), 9600u);
    // No drives configured: nothing announced.
    EXPECT_EQ(cmos(0x10), 0);
    EXPECT_EQ(cmos(0x12), 0);
    EXPECT_EQ(cmos(0x19), 0);
    EXPECT_EQ(cmos(0x14) & 0xC1, 0);
}

TEST_F(SmallDevices, CmosLeavesOutADiskWhoseImageDidNotOpen) {
    std::ofstream(dir + "/d.geo") << "100 16 63\nmissing.img\n";
    build("[ide.primary.master]\npresent=1\npath=" + dir + "/d.geo\n[floppyb]\ntype=3\n");
    EXPECT_EQ(cmos(0x12), 0);  // the master does not answer: no type 47 with its geometry
    EXPECT_EQ(cmos(0x19), 0);
    EXPECT_EQ(cmos(0x1B), 0);
    EXPECT_EQ(cmos(0x10), 0x03);          // drive B: 720 KB; drive A: none
    EXPECT_EQ(cmos(0x14) & 0xC1, 0x01);  // one floppy drive
    ASSERT_EQ(host.warnings.size(), 1u);
    EXPECT_NE(host.warnings[0].find("missing.img"), std::string::npos) << host.warnings[0];
    // The disk reads as not ready: no DRDY, and commands end with ERR/ABRT.
    EXPECT_EQ(dev->inp(0x1F7, 1) & 0x40, 0u);
}

}  // namespace
