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
        session.set_flash_db(std::string(ZEL_SOURCE_DIR) + "/flashdb.ini");
    }
    void TearDown() override {
        session.close();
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
    void ticks(unsigned n) {
        for (unsigned i = 0; i < n; ++i) machine.tick();
    }
    unsigned in(unsigned port) { return dev->inp(static_cast<unsigned short>(port), 1); }
    void out(unsigned port, unsigned v) { dev->outp(static_cast<unsigned short>(port), v, 1); }
    // IDE: waits out BSY (virtual time) and returns the status.
    unsigned ide_settle() {
        for (int i = 0; i < 1000 && (in(0x1F7) & 0x80); ++i) ticks(100);
        return in(0x1F7);
    }
    std::string ide_string(const std::vector<uint16_t>& w, unsigned first, unsigned words) {
        std::string t;
        for (unsigned i = first; i < first + words; ++i) {
            t += static_cast<char>(w[i] >> 8);
            t += static_cast<char>(w[i] & 0xFF);
        }
        return t;
    }
    std::vector<uint16_t> ide_block(unsigned words) {
        std::vector<uint16_t> w(words);
        for (auto& x : w) x = static_cast<uint16_t>(dev->inp(0x1F0, 2));
        return w;
    }
    uint8_t cmos(unsigned index) { return static_cast<CCmos*>(dev->cmos)->get_cmos_reg(index); }

    WarningHost host;
    HostScope guard{&host};
    std::string dir;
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

TEST_F(SmallDevices, FloppyResetPulseOnlyOnTheFallingEdgeOfBit2) {
    build("[floppya]\ntype=1\n");
    EXPECT_EQ(in(0x3F2), 0x0Cu);
    EXPECT_EQ(in(0x3F7), 0xFFu);  // disk changed
    out(0x3F2, 0x08);             // bit 2 falls: reset
    EXPECT_EQ(in(0x3F4), 0x10u);
    out(0x3F2, 0x0C);
    ticks(4100);                  // floppy_command_delay, 4000 us at 1 instruction per us
    EXPECT_EQ(in(0x3F4), 0x80u);
    out(0x3F5, 0x08);
    EXPECT_EQ(in(0x3F5), 0xC0u);
    EXPECT_EQ(in(0x3F5), 0x00u);
    out(0x3F2, 0x0C);             // bit 2 stays high: no reset
    out(0x3F2, 0x0C);
    EXPECT_EQ(in(0x3F4), 0x80u);
    // A seek shows busy until the delay has passed, then reports seek end and the cylinder.
    out(0x3F5, 0x0F);
    out(0x3F5, 0x00);
    out(0x3F5, 0x05);
    EXPECT_EQ(in(0x3F4), 0x50u);
    ticks(4100);
    EXPECT_EQ(in(0x3F4), 0x80u);
    out(0x3F5, 0x08);
    EXPECT_EQ(in(0x3F5), 0x20u);
    EXPECT_EQ(in(0x3F5), 0x05u);
    EXPECT_EQ(in(0x3F4), 0x80u);
    out(0x3F5, 0x0E);  // dump registers is not modelled: invalid
    EXPECT_EQ(in(0x3F5), 0x80u);
}

TEST_F(SmallDevices, IdeIdentifyModelSetMultipleAndCapacity) {
    {
        std::ofstream img(dir + "/d.img", std::ios::binary);
        img.seekp(130LL * 16 * 63 * 512 - 1);
        img.put(0);
    }
    std::ofstream(dir + "/d.geo") << "130 16 63\nd.img\n";
    {
        std::ofstream iso(dir + "/c.iso", std::ios::binary);
        iso.seekp(1000 * 2048 - 1);
        iso.put(0);
    }
    build("[ide.primary.master]\npresent=1\npath=" + dir + "/d.geo\n[ide.primary.slave]\npresent=1\nis_cdrom=1\n" +
          "raw=0\ninserted=1\ndev=" + dir + "/c.iso\n");
    out(0x1F6, 0xA0);
    out(0x1F7, 0xEC);
    ASSERT_EQ(ide_settle() & 0x09, 0x08u);
    auto w = ide_block(256);
    EXPECT_EQ(ide_string(w, 27, 20), "ZEL THUNDERBOLT-X3 M063.8               ");
    EXPECT_EQ(w[60] | (w[61] << 16), 130u * 16 * 63);
    out(0x1F2, 3);
    out(0x1F7, 0xC6);  // SET MULTIPLE with 3: not a power of two
    EXPECT_EQ(ide_settle() & 0x01, 0x01u);
    EXPECT_EQ(in(0x1F1), 0x04u);

    // READ MULTIPLE of 8 sectors with blocks of 4: one interrupt per block. IRQ 14 is
    // masked, so its request stays visible in the slave's IRR until the status read
    // (1F7h) withdraws it.
    out(0x1F2, 4);
    out(0x1F7, 0xC6);
    EXPECT_EQ(ide_settle() & 0x01, 0x00u);
    out(0xA1, 0xFF);
    auto irq14 = [&] {
        out(0xA0, 0x0A);  // OCW3: read IRR
        return (in(0xA0) & 0x40) != 0;
    };
    out(0x1F2, 8);
    out(0x1F3, 0);
    out(0x1F4, 0);
    out(0x1F5, 0);
    out(0x1F6, 0xE0);
    out(0x1F7, 0xC4);
    for (int i = 0; i < 100 && (in(0x3F6) & 0x80); ++i) ticks(100);
    std::vector<bool> seen;
    for (unsigned sector = 0; sector < 8; ++sector) {
        seen.push_back(irq14());
        in(0x1F7);
        ASSERT_EQ(in(0x3F6) & 0x08, 0x08u) << sector;  // DRQ through the whole block
        ide_block(256);
    }
    EXPECT_EQ(seen, (std::vector<bool>{true, false, false, false, true, false, false, false}));
    EXPECT_FALSE(irq14());  // the last block's data ends the command without an interrupt
    EXPECT_EQ(in(0x1F7) & 0x09, 0x00u);

    out(0x1F6, 0xB0);
    out(0x1F7, 0xEC);  // a packet device aborts IDENTIFY DEVICE and shows its signature
    EXPECT_EQ(ide_settle() & 0x01, 0x01u);
    EXPECT_EQ(in(0x1F4) | (in(0x1F5) << 8), 0xEB14u);
    out(0x1F4, 0x00);
    out(0x1F5, 0x08);
    out(0x1F7, 0xA0);
    ASSERT_EQ(ide_settle() & 0x08, 0x08u);
    const uint16_t capacity[6] = {0x0025, 0, 0, 0, 0, 0};
    for (uint16_t x : capacity) dev->outp(0x1F0, x, 2);
    ASSERT_EQ(ide_settle() & 0x09, 0x08u);
    auto c = ide_block(4);
    // The last block's address (999) and the block length, big-endian (MMC READ CAPACITY).
    EXPECT_EQ(c[0], 0x0000);
    EXPECT_EQ(c[1], 0xE703);
    EXPECT_EQ(c[2], 0x0000);
    EXPECT_EQ(c[3], 0x0008);
    EXPECT_EQ(ide_settle() & 0x09, 0x00u);
}

}  // namespace
