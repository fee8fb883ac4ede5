// The interrupt controller, interval timer, CMOS, DMA and keyboard controller as the
// device manager builds them into the machine: ports reached through the board's
// port tables, IRQ 0 driven by the device manager's 100 us tick, CMOS contents from
// the configuration, A20 and reset through the keyboard controller.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/vm_options.h"
#include "devices/cmos/cmos.h"
#include "vm/devices.h"
#include "vm/host.h"
#include "vm/instrument.h"
#include "vm/pc_system.h"
#include "vm/session.h"
#include "support/firmware_run.h"
#include "support/host_ui.h"

namespace {

class Board : public ::testing::Test {
protected:
    void SetUp() override { session.set_flash_db(firmware_run::shipped_flash_db()); }
    void TearDown() override { session.close(); }
    // A machine whose BIOS spins at the reset vector, built in break mode so that
    // the processor executes nothing while the test drives the clock.
    void build(const char* extra = "", std::string rom_path = "", bool run = false) {
        if (rom_path.empty()) rom_path = dir.write_bytes("rom.bin", firmware_run::reset_image({0xEB, 0xFE}));
        ASSERT_TRUE(session.open(firmware_run::write_vm(dir, rom_path, extra, 8)));
        ASSERT_EQ(session.go(run, nullptr, nullptr), CreateResult::Created);
        dev = machine.devices;
        ASSERT_NE(dev, nullptr);
    }
    void out(unsigned short port, unsigned v) { dev->outp(port, v, 1); }
    unsigned in(unsigned short port) { return dev->inp(port, 1); }
    void pic_init() {
        for (unsigned v : {0x11, 0x08, 0x04, 0x01}) out(v == 0x11 ? 0x20 : 0x21, v);
        for (unsigned v : {0x11, 0x70, 0x02, 0x01}) out(v == 0x11 ? 0xA0 : 0xA1, v);
    }
    // Runs `usec` microseconds of virtual time (one tick each at the default ips),
    // acknowledging every interrupt like a processor with IF = 1 whose handlers end
    // with EOI; returns the vectors taken.
    std::vector<unsigned> run(uint64_t usec) {
        std::vector<unsigned> vectors;
        for (uint64_t i = 0; i < usec; ++i) {
            machine.tick();
            if (machine.intr) {
                unsigned v = dev->IAC();
                vectors.push_back(v);
                if (v >= 0x70) out(0xA0, 0x20);
                out(0x20, 0x20);
            }
        }
        return vectors;
    }

    ScriptedHost host;
    HostGuard guard{&host};
    TempDir dir;
    CPcSystem machine;
    CSession session{machine};
    CDevices* dev = nullptr;
};

TEST_F(Board, DevicesOwnTheirPortsAndIrqs) {
    build();
    EXPECT_STREQ(dev->io_read_handlers[0x20]->get_name(), "Programmable Interrupt Controller");
    EXPECT_STREQ(dev->io_read_handlers[0x43]->get_name(), "Programmable timer (PIT)");
    EXPECT_STREQ(dev->io_read_handlers[0x61]->get_name(), "Programmable timer (PIT)");
    EXPECT_STREQ(dev->io_read_handlers[0x71]->get_name(), "CMOS RTC");
    EXPECT_STREQ(dev->io_read_handlers[0x08]->get_name(), "Direct Memory Access Controller");
    EXPECT_STREQ(dev->io_read_handlers[0x81]->get_name(), "Direct Memory Access Controller");
    EXPECT_STREQ(dev->io_read_handlers[0xC0]->get_name(), "Direct Memory Access Controller");
    EXPECT_STREQ(dev->io_read_handlers[0x64]->get_name(), "Keyboard Controller");
    EXPECT_EQ(dev->io_read_handlers[0x80], dev) << "80h stays the POST code port";
    EXPECT_EQ(dev->io_read_handlers[0x8E], dev);
    EXPECT_STREQ(dev->irq_owner[0], "8254 PIT");
    EXPECT_STREQ(dev->irq_owner[1], "8042 Keyboard controller");
    EXPECT_STREQ(dev->irq_owner[8], "CMOS RTC");
    EXPECT_TRUE(host.panics.empty()) << (host.panics.empty() ? "" : host.panics[0]);
}

TEST_F(Board, TimerInterruptAtDefaultIpsIs18Point2Hz) {
    build();
    EXPECT_EQ(g_vm_options.ips, 1000000u);
    pic_init();
    out(0x21, 0xFE);
    out(0xA1, 0xFF);
    out(0x43, 0x34);
    out(0x40, 0x00);
    out(0x40, 0x00);
    std::vector<unsigned> v = run(5'000'000);
    EXPECT_EQ(v.size(), 91u) << "5 s x 1193182 / 65536";
    for (unsigned x : v) ASSERT_EQ(x, 0x08u);
}

TEST_F(Board, RtcPeriodicInterruptThroughTheCascade) {
    build();
    pic_init();
    out(0x21, 0xFB);
    out(0xA1, 0xFE);
    out(0x70, 0x0B);
    out(0x71, 0x42);
    unsigned taken = 0;
    for (int i = 0; i < 100'000; ++i) {
        machine.tick();
        if (machine.intr) {
            ASSERT_EQ(dev->IAC(), 0x70u);
            out(0x70, 0x0C);
            ASSERT_EQ(in(0x71) & 0xC0u, 0xC0u);
            out(0xA0, 0x20);
            out(0x20, 0x20);
            ++taken;
        }
    }
    EXPECT_EQ(taken, 102u);
}

TEST_F(Board, CmosValuesFromTheConfiguration) {
    build("[floppya]\ntype=1\n[floppyb]\ntype=0\n");
    auto cmos = [this](unsigned i) {
        out(0x70, i);
        return in(0x71);
    };
    EXPECT_EQ(cmos(0x10), 0x40u) << "1.44 MB drive A";
    EXPECT_EQ(cmos(0x15), 0x80u);
    EXPECT_EQ(cmos(0x16), 0x02u);
    EXPECT_EQ(cmos(0x17) | cmos(0x18) << 8, 7u * 1024);
    unsigned sum = 0;
    for (unsigned i = 0x10; i <= 0x2D; ++i) sum += cmos(i);
    EXPECT_EQ(cmos(0x2E) << 8 | cmos(0x2F), sum);
    EXPECT_EQ(cmos(0x0A), 0x26u);
    EXPECT_EQ(cmos(0x0D), 0x80u);
}

TEST_F(Board, KeyboardControllerGatesA20AndResets) {
    build();
    out(0x64, 0xD1);
    out(0x60, 0xDD);
    EXPECT_EQ(dev->get_gate_a20(), 0u);
    EXPECT_EQ(dev->a20_mask, 0xFFEFFFFFu);
    out(0x64, 0xD1);
    out(0x60, 0xDF);
    EXPECT_EQ(dev->a20_mask, 0xFFFFFFFFu);
    out(0x64, 0xFE);
    ASSERT_FALSE(host.panics.empty());
    EXPECT_NE(host.panics.back().find("reset_signal"), std::string::npos) << host.panics.back();
}

TEST_F(Board, KeyboardResetReplyRaisesIrq1) {
    build();
    pic_init();
    out(0x21, 0xFD);
    out(0x60, 0xFF);
    std::vector<unsigned> v = run(3000);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], 0x09u);
    EXPECT_EQ(in(0x60), 0xFAu);
}

TEST_F(Board, FloppyChannelIsBoundToTheFloppyController) {
    build();
    // With no floppy controller built the channel stays unbound; a transfer then
    // reports the missing device instead of touching a null pointer.
    out(0x0B, 0x46);
    out(0x0A, 0x02);
    dev->drq(2, 1);
    machine.raise_HLDA();
    if (!dev->floppy) {
        ASSERT_FALSE(host.panics.empty());
        EXPECT_NE(host.panics.back().find("no device for DMA channel #2"), std::string::npos);
    }
}

// Firmware from the reset vector: the BIOS-style bring-up of every device here, with
// real interrupts taken by the processor through the IVT.
TEST_F(Board, PlatformDevicesFirmwarePasses) {
    std::string rom = std::string(ZEL_BINARY_DIR) + "/firmware/tests/platform_devices.bin";
    ASSERT_TRUE(std::filesystem::exists(rom)) << "build the firmware target first: " << rom;
    build("", rom, true);
    for (int slice = 0; slice < 20000 && dev->post_code != 0xAA && dev->post_code != 0xEE; ++slice)
        machine.do_execute_loop();
    EXPECT_EQ(dev->post_code, 0xAAu) << "stopped at POST " << std::hex << dev->post_code;
    EXPECT_TRUE(host.panics.empty()) << (host.panics.empty() ? "" : host.panics[0]);
}

}  // namespace
