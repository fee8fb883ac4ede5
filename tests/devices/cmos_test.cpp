// The RTC and CMOS RAM against the MC146818A datasheet (registers A-D, BCD/binary,
// 12/24-hour, update cycle, SET, the three interrupt sources and IRQF), the PC's
// 70h/71h and 72h/73h port pairs, the CMOS debugger events and the image file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "devices/cmos/cmos.h"
#include "devices/support/fake_bus.h"

namespace {

// Fixture that builds one CCmos on a MachineRig and reaches its registers as a guest does, through
// the index port 70h and the data port 71h. create() runs init and then reset, so every test
// starts from the power-on register values. g_vm_options is a global passed at construction, so a
// test that changes an option must call destroy() and create() for the new value to take effect.
class CmosTest : public ::testing::Test {
protected:
    void SetUp() override { create(); }
    void TearDown() override {
        // destroy() sets cmos to null, so a test that has already torn the device down does not
        // destroy it a second time here.
        if (cmos) cmos->destroy();
    }
    void create() {
        cmos = new CCmos(&rig.vdbg, g_vm_options);
        cmos->init(&rig.bus);
        cmos->reset();
    }
    void destroy() {
        cmos->destroy();
        cmos = nullptr;
    }
    // Each access first selects the register and then touches the data port. The selected index
    // stays latched between calls, so rd and wr always select it again.
    unsigned rd(unsigned index) {
        out8(rig.bus, 0x70, index);
        return in8(rig.bus, 0x71);
    }
    void wr(unsigned index, unsigned value) {
        out8(rig.bus, 0x70, index);
        out8(rig.bus, 0x71, value);
    }
    // 2024-02-29 (a Thursday) hh:mm:ss as local calendar seconds.
    static int64_t at(int hh, int mm, int ss) {
        struct tm f {};
        f.tm_year = 124;
        f.tm_mon = 1;
        f.tm_mday = 29;
        f.tm_hour = hh;
        f.tm_min = mm;
        f.tm_sec = ss;
        // timegm treats the fields as UTC, giving the calendar seconds of that wall-clock time
        // with no zone offset; clock_seconds uses the same scale, as the next test shows.
        return static_cast<int64_t>(timegm(&f));
    }

    MachineRig rig;
    CCmos* cmos = nullptr;
};

TEST_F(CmosTest, PowerOnRegistersAndPorts) {
    EXPECT_EQ(rd(0x0A), 0x26u);
    EXPECT_EQ(rd(0x0B), 0x02u);
    EXPECT_EQ(rd(0x0C), 0x00u);
    EXPECT_EQ(rd(0x0D), 0x80u);
    EXPECT_STREQ(rig.bus.irq_names[8], "CMOS RTC");
    for (unsigned short port = 0x70; port <= 0x75; ++port) EXPECT_EQ(rig.bus.readers[port], cmos);
    EXPECT_STREQ(cmos->get_name(), "CMOS RTC");
}

TEST_F(CmosTest, ClockStartsFromHostLocalTime) {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // The host's local wall-clock fields go through timegm, so expected is local time counted as
    // if it were UTC. The device clock is compared on that scale, with 2 s of slack for the time
    // between construction and this line.
    int64_t expected = static_cast<int64_t>(timegm(&local));
    EXPECT_NEAR(static_cast<double>(cmos->clock_seconds()), static_cast<double>(expected), 2.0);
    // BCD 24-hour registers describe the same moment.
    time_t t = static_cast<time_t>(cmos->clock_seconds());
    struct tm f {};
    // gmtime_r undoes the timegm scale, so f holds the local wall-clock fields the registers
    // should show.
    gmtime_r(&t, &f);
    // Packs a decimal value into two BCD nibbles: 59 becomes 5 * 16 + 9 = 59h.
    auto bcd = [](int v) { return static_cast<unsigned>((v / 10) * 16 + v % 10); };
    EXPECT_EQ(rd(0x04), bcd(f.tm_hour));
    EXPECT_EQ(rd(0x07), bcd(f.tm_mday));
    EXPECT_EQ(rd(0x08), bcd(f.tm_mon + 1));
    EXPECT_EQ(rd(0x09), bcd(f.tm_year % 100));
    // Register 32h holds the century: a tm_year of 124 gives (124 + 1900) / 100 = 20, read back as
    // 20h.
    EXPECT_EQ(rd(0x32), bcd((f.tm_year + 1900) / 100));
    // tm_wday counts from Sunday = 0, while the day-of-week register counts from Sunday = 1.
    EXPECT_EQ(rd(0x06), static_cast<unsigned>(f.tm_wday + 1));
}

TEST_F(CmosTest, IndexPortKeepsSevenBitsAndReadsBackWithBit7) {
    wr(0x0E, 0x5A);
    // Bit 7 of the written index is dropped when a register is selected, so 8Eh selects 0Eh. Port
    // 70h still reads back the full byte that was written.
    out8(rig.bus, 0x70, 0x8E);
    EXPECT_EQ(in8(rig.bus, 0x71), 0x5Au);
    EXPECT_EQ(in8(rig.bus, 0x70), 0x8Eu);
    out8(rig.bus, 0x74, 0x0E);
    EXPECT_EQ(in8(rig.bus, 0x75), 0x5Au) << "74h/75h alias 70h/71h";
}

TEST_F(CmosTest, WordWriteToTheIndexPortWritesTheDataPort) {
    // A 2-byte access at 70h puts the low byte 40h on the index port and the high byte A5h on port
    // 71h, so register 40h receives A5h without a panic.
    rig.bus.outp(0x70, 0xA540, 2);
    EXPECT_EQ(cmos->get_cmos_reg(0x40), 0xA5);
    EXPECT_TRUE(rig.vdbg.panics.empty());
}

TEST_F(CmosTest, ExtendedBankByCmosType) {
    // With the default cmostype the second port pair sets bit 7 of its index, so index 05h lands
    // on byte 85h.
    out8(rig.bus, 0x72, 0x05);
    out8(rig.bus, 0x73, 0x12);
    EXPECT_EQ(cmos->get_cmos_reg(0x85), 0x12) << "Intel: 72h/73h address 80h-FFh";
    destroy();
    // The option is changed between destroy and create, so the new device is built with it. With 1
    // the index is used as written, and 45h reaches byte 45h.
    g_vm_options.cmostype = 1;
    create();
    out8(rig.bus, 0x72, 0x45);
    out8(rig.bus, 0x73, 0x34);
    EXPECT_EQ(cmos->get_cmos_reg(0x45), 0x34) << "VIA: 72h/73h address all 256 bytes";
}

TEST_F(CmosTest, RegisterDAlwaysReadsValid) {
    // Bit 7 of D is the valid-RAM flag, and the write of 00h does not clear it.
    wr(0x0D, 0x00);
    EXPECT_EQ(rd(0x0D), 0x80u);
}

TEST_F(CmosTest, RegisterCIsReadOnly) {
    wr(0x0C, 0xF0);
    // The write is reported through exactly one panic with this message, and register C keeps 00h.
    ASSERT_EQ(rig.vdbg.panics.size(), 1u);
    EXPECT_EQ(rig.vdbg.panics[0],
              "CMOS::write_reg[0x0C]: write to read-only control register, value = 0xF0");
    EXPECT_EQ(rd(0x0C), 0x00u);
}

TEST_F(CmosTest, UpdateEndedInterruptAndRegisterCClearsOnRead) {
    wr(0x0A, 0x20);  // no periodic flag in the way
    wr(0x0B, 0x12);  // UIE, 24-hour
    // One second brings the update cycle. The extra 244 us covers the gap between UIP rising and
    // the registers changing, as the next test shows.
    rig.advance_usec(1'000'000 + 244);
    EXPECT_EQ(rig.bus.irq_raised[8], 1u);
    // 90h is IRQF (80h) plus UF (10h). The first read returns and clears both, the second reads
    // 00h, and clearing IRQF lowers IRQ 8 once.
    EXPECT_EQ(rd(0x0C), 0x90u);
    EXPECT_EQ(rd(0x0C), 0x00u);
    EXPECT_EQ(rig.bus.irq_lowered[8], 1u);
}

TEST_F(CmosTest, UpdateInProgressPrecedesTheUpdateBy244us) {
    cmos->set_clock_seconds(at(10, 0, 5));
    cmos->write_clock_registers();
    // After exactly one second UIP (bit 7 of A) is up, but the seconds register still reads 05.
    rig.advance_usec(1'000'000);
    EXPECT_EQ(rd(0x0A) & 0x80u, 0x80u);
    EXPECT_EQ(rd(0x00), 0x05u) << "time registers not yet updated";
    rig.advance_usec(244);
    EXPECT_EQ(rd(0x0A) & 0x80u, 0x00u);
    // 244 us later UIP has dropped and the seconds have gone from 05 to 06.
    EXPECT_EQ(rd(0x00), 0x06u);
}

TEST_F(CmosTest, PeriodicInterruptEvery976usWhileTheHandlerReadsC) {
    wr(0x0A, 0x26);
    wr(0x0B, 0x42);
    unsigned seen = 0;
    // Steps the machine 100,000 times, one tick per microsecond as the expected count assumes. C
    // is read after every new edge so IRQF is clear before the next periodic flag. 100,000 / 976
    // is 102.4, so 102 edges.
    for (int us = 0; us < 100'000; ++us) {
        rig.machine->tick();
        if (rig.bus.irq_raised[8] != seen) {
            seen = rig.bus.irq_raised[8];
            // C0h is IRQF (80h) plus PF (40h).
            EXPECT_EQ(rd(0x0C), 0xC0u);
        }
    }
    EXPECT_EQ(seen, 102u) << "100 ms / 976 us";
}

TEST_F(CmosTest, WithoutReadingCNoFurtherInterrupts) {
    wr(0x0B, 0x42);
    // With PIE on and C never read, about ten periodic flags fall in 10 ms. IRQF stays set
    // throughout, so IRQ 8 rises only once.
    rig.advance_usec(10'000);
    EXPECT_EQ(rig.bus.irq_raised[8], 1u) << "IRQF stays set: no new edge on IRQ 8";
    EXPECT_EQ(rd(0x0C), 0xC0u);
    // Reading C cleared IRQF, so the next periodic flag, due within 1 ms, raises a second edge.
    rig.advance_usec(1'000);
    EXPECT_EQ(rig.bus.irq_raised[8], 2u);
}

TEST_F(CmosTest, FlagsAreSetEvenWithInterruptsDisabled) {
    // Register B keeps its power-on 02h with no interrupt enables. The flags still latch in C, but
    // IRQ 8 never rises.
    rig.advance_usec(1'000'244);
    EXPECT_EQ(rig.bus.irq_raised[8], 0u);
    EXPECT_EQ(rd(0x0C), 0x50u) << "PF and UF without IRQF";
    wr(0x0A, 0x20);  // rate 0: no periodic flag
    // The read above cleared C. With rate 0, only the update flag appears after the next second.
    rig.advance_usec(1'000'000);
    EXPECT_EQ(rd(0x0C), 0x10u);
}

TEST_F(CmosTest, TwelveHourBcdHours) {
    struct Case { int hh; unsigned reg; };
    wr(0x0B, 0x00);  // 12-hour, BCD
    // Datasheet: bit 7 of the hours byte is PM; midnight is 12 AM, noon 12 PM.
    for (Case c : {Case{0, 0x12}, Case{12, 0x92}, Case{13, 0x81}, Case{11, 0x11}, Case{23, 0x91}}) {
        // Each case is half past its hour. In 12-hour BCD, 13:30 gives hours 81h (PM bit 80h plus
        // 01), and hour 0 gives 12h.
        cmos->set_clock_seconds(at(c.hh, 30, 0));
        cmos->write_clock_registers();
        EXPECT_EQ(rd(0x04), c.reg) << c.hh;
    }
}

TEST_F(CmosTest, BinaryFormat) {
    wr(0x0B, 0x06);  // binary, 24-hour
    cmos->set_clock_seconds(at(23, 59, 58));
    cmos->write_clock_registers();
    EXPECT_EQ(rd(0x04), 23u);
    EXPECT_EQ(rd(0x02), 59u);
    EXPECT_EQ(rd(0x00), 58u);
    EXPECT_EQ(rd(0x07), 29u);
    EXPECT_EQ(rd(0x08), 2u);
    EXPECT_EQ(rd(0x09), 24u);
    EXPECT_EQ(rd(0x06), 5u) << "Thursday; Sunday is 1";
    // Two seconds plus the 244 us update delay: the seconds go from 58 to 59 and then to 00, and
    // the hour wraps to 0.
    rig.advance_usec(2'000'244);
    EXPECT_EQ(rd(0x07), 1u) << "leap day rolls over to 1 March";
    EXPECT_EQ(rd(0x08), 3u);
    EXPECT_EQ(rd(0x04), 0u);
}

TEST_F(CmosTest, SetBitFreezesRegistersWhileTheClockRunsOn) {
    cmos->set_clock_seconds(at(8, 0, 0));
    cmos->write_clock_registers();
    wr(0x0B, 0x92);  // SET with UIE: UIE is cleared by SET
    // Reads back 82h. SET (80h) and 24-hour (02h) remain, and UIE (10h) is gone.
    EXPECT_EQ(rd(0x0B), 0x82u);
    // 3 s pass while SET freezes the registers at 08:00:00, so the seconds still read 00.
    rig.advance_usec(3'000'500);
    EXPECT_EQ(rd(0x00), 0x00u);
    EXPECT_EQ(rd(0x0C) & 0x10u, 0x00u) << "no update cycle while SET";
    wr(0x0B, 0x02);
    // Once SET is released, the next update loads the clock that kept counting: 3 s under SET plus
    // this 1 s give seconds 04.
    rig.advance_usec(1'000'000);
    EXPECT_EQ(rd(0x00), 0x04u) << "the advanced time appears at the next update";
}

// The BIOS's way of setting the clock: SET, write the time, release SET.
TEST_F(CmosTest, GuestSetsTheClock) {
    // SET comes first so no update overwrites the time bytes while they are being written one by
    // one.
    wr(0x0B, 0x82);
    wr(0x00, 0x45);
    wr(0x02, 0x59);
    wr(0x04, 0x23);
    wr(0x07, 0x31);
    wr(0x08, 0x12);
    wr(0x09, 0x99);
    wr(0x32, 0x19);
    // Releasing SET lets the clock take the written BCD values. 15 s after 23:59:45 it rolls past
    // midnight into a new day, month, year and century.
    wr(0x0B, 0x02);
    rig.advance_usec(15'000'244);
    EXPECT_EQ(rd(0x00), 0x00u);
    EXPECT_EQ(rd(0x02), 0x00u);
    EXPECT_EQ(rd(0x04), 0x00u);
    EXPECT_EQ(rd(0x07), 0x01u);
    EXPECT_EQ(rd(0x08), 0x01u);
    EXPECT_EQ(rd(0x09), 0x00u);
    EXPECT_EQ(rd(0x32), 0x20u) << "the year 2000 arrives with its century";
    EXPECT_EQ(rd(0x06), 0x07u) << "1 January 2000 was a Saturday";
}

TEST_F(CmosTest, AlarmInterrupt) {
    // A = 20h keeps periodic flags out of C, so the value read below holds only the alarm and
    // update bits.
    wr(0x0A, 0x20);
    cmos->set_clock_seconds(at(6, 59, 58));
    cmos->write_clock_registers();
    // Alarm seconds, minutes and hours (registers 1, 3 and 5) become 00, 00 and 07, so the alarm
    // falls two seconds after 06:59:58.
    wr(0x01, 0x00);
    wr(0x03, 0x00);
    wr(0x05, 0x07);
    wr(0x0B, 0x22);  // AIE
    // The first update reaches 06:59:59, which does not match the alarm, so no interrupt is
    // raised.
    rig.advance_usec(1'000'244);
    EXPECT_EQ(rig.bus.irq_raised[8], 0u);
    // The second update reaches 07:00:00. AF sets, and with AIE on IRQ 8 rises.
    rig.advance_usec(1'000'000);
    EXPECT_EQ(rig.bus.irq_raised[8], 1u);
    EXPECT_EQ(rd(0x0C), 0xB0u) << "IRQF, AF and UF";
    wr(0x05, 0xC0);  // "don't care" hours
    wr(0x03, 0xFF);  // and minutes
    rig.advance_usec(1'000'000);
    EXPECT_EQ(rig.bus.irq_raised[8], 1u) << "seconds 01 do not match 00";
}

TEST_F(CmosTest, ShutdownStatusIsLoggedWithItsMeaning) {
    // Turning on the CMOS debug option makes the shutdown-status write log its meaning.
    g_vm_options.dbg.cmos = 1;
    wr(0x0F, 0x0A);
    EXPECT_TRUE(rig.vdbg.logged(
        "CMOS::write_reg[0x0F]: requested shutdown status [0x0A: jump to DWORD pointer at 40:67]\n"));
    // The logged write still stores 0Ah.
    EXPECT_EQ(rd(0x0F), 0x0Au);
}

TEST_F(CmosTest, ChecksumsAndDebuggerAccessHaveNoSideEffects) {
    // Bytes 10h-2Dh are 30 bytes of FFh, giving the sum in the comment below. It is stored high
    // byte first, at 2Eh and then 2Fh.
    for (unsigned i = 0x10; i <= 0x2D; ++i) cmos->set_cmos_reg(i, 0xFF);
    cmos->set_cmos_reg(0x40, 0x01);
    cmos->set_cmos_reg(0x79, 0x02);
    // update_checksum fills both checksum pairs. The pair at 7Ah/7Bh reads 0003h, the 01h at 40h
    // plus the 02h at 79h, so its range holds those bytes but not the FFh block.
    cmos->update_checksum();
    EXPECT_EQ(cmos->get_cmos_reg(0x2E), 0x1D);  // 30 * FFh = 1DE2h
    EXPECT_EQ(cmos->get_cmos_reg(0x2F), 0xE2);
    EXPECT_EQ(cmos->get_cmos_reg(0x7A), 0x00);
    EXPECT_EQ(cmos->get_cmos_reg(0x7B), 0x03);

    wr(0x0B, 0x42);
    // 2 ms with PIE on sets PF and IRQF, giving C0h.
    rig.advance_usec(2'000);
    size_t events = rig.vdbg.events.size();
    EXPECT_EQ(cmos->get_cmos_reg(0x0C), 0xC0) << "a peek does not clear register C";
    EXPECT_EQ(cmos->get_cmos_reg(0x0C), 0xC0);
    EXPECT_EQ(rig.vdbg.events.size(), events) << "peeks and pokes send no events";
    // Index 100h is one past the 256-byte array, and the debugger getter reports it through a
    // panic.
    cmos->get_cmos_reg(0x100);
    EXPECT_EQ(rig.vdbg.panics.back(), "CMOS::dbg_get_reg: reg index = 100 > MAX CMOS regs = 100");
}

TEST_F(CmosTest, DebuggerEvents) {
    const auto& ev = rig.vdbg.events;
    // Event 0 is sent at construction and carries the device as its ICmosRegisters interface.
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev[0].handle, rig.vdbg.cmos_handle);
    EXPECT_EQ(ev[0].event, 0);
    EXPECT_EQ(static_cast<ICmosRegisters*>(ev[0].data), static_cast<ICmosRegisters*>(cmos));
    size_t n = ev.size();
    // A guest write sends event 3. Its record holds the index in four bytes, low byte first, then
    // the old and the new value: 40h, 0, 0, 0, 00h, 77h.
    wr(0x40, 0x77);
    ASSERT_EQ(ev.size(), n + 1);
    EXPECT_EQ(ev[n].event, 3);
    EXPECT_EQ(ev[n].record, (std::vector<uint8_t>{0x40, 0, 0, 0, 0x00, 0x77}));
    // A guest read sends event 2 with the same layout, with old and new both 77h.
    rd(0x40);
    ASSERT_EQ(ev.size(), n + 2);
    EXPECT_EQ(ev[n + 1].event, 2);
    EXPECT_EQ(ev[n + 1].record, (std::vector<uint8_t>{0x40, 0, 0, 0, 0x77, 0x77}));
    // A flag that stays set is reported once, not at every periodic interrupt.
    size_t before = ev.size();
    rig.advance_usec(10'000);
    size_t c_changes = 0;
    for (size_t i = before; i < ev.size(); ++i)
        if (ev[i].event == 3 && ev[i].record[0] == 0x0C) ++c_changes;
    // Many periodic flags fall in 10 ms, yet C changes only once, because PF and IRQF stay set
    // until C is read.
    EXPECT_EQ(c_changes, 1u);
    destroy();
    // Destruction sends event 1 last.
    EXPECT_EQ(ev.back().event, 1);
}

// A BIOS's RTC initialisation: divider and rate, 24-hour BCD, clear pending flags,
// check the battery.
TEST_F(CmosTest, BiosInitSequence) {
    wr(0x0A, 0x26);
    wr(0x0B, 0x02);
    // Reading C discards any pending flags before the battery check.
    rd(0x0C);
    EXPECT_EQ(rd(0x0D) & 0x80u, 0x80u);
    EXPECT_TRUE(rig.vdbg.panics.empty());
    // Writing 16h to A panics. The message reports bits 6:4 of the value, (16h >> 4) & 7 = 1,
    // whereas 26h gives 2 and is accepted without a panic.
    wr(0x0A, 0x16);
    ASSERT_EQ(rig.vdbg.panics.size(), 1u);
    EXPECT_EQ(rig.vdbg.panics[0], "CMOS::write_reg[0x0A]: reg CRA: divider chain control 0x01");
}

// Same fixture, with the image option on and a unique path from mkstemp. set_defaults undoes
// option changes left by earlier tests before create runs.
class CmosImageTest : public CmosTest {
protected:
    void SetUp() override {
        char name[] = "/tmp/zel_cmos_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        // mkstemp only reserves a unique name. The file is removed so the device has to create a
        // new image.
        std::remove(name);  // start from a file that does not exist
        path = name;
        g_vm_options.set_defaults();
        g_vm_options.cmosimg = 1;
        std::snprintf(g_vm_options.cmos, sizeof g_vm_options.cmos, "%s", path.c_str());
        create();
    }
    void TearDown() override {
        // The base teardown destroys the device first, so the image is released before its file is
        // removed.
        CmosTest::TearDown();
        std::remove(path.c_str());
    }
    std::string file_bytes() {
        std::ifstream f(path, std::ios::binary);
        // Reads the whole file as raw bytes, so both its size and its contents can be checked.
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::string path;
};

TEST_F(CmosImageTest, GuestWritesPersistInTheImageFile) {
    // A missing file is created as a mapped image, not reported as a failure.
    ASSERT_TRUE(cmos->image_mapped());
    EXPECT_TRUE(rig.vdbg.panics.empty()) << "a new image is not an error";
    EXPECT_EQ(rd(0x0A), 0x26u) << "a new image starts with the power-on registers";
    wr(0x40, 0x5A);
    // Index 10h through ports 72h/73h lands on byte 90h with the default type, the offset checked
    // in the file below.
    out8(rig.bus, 0x72, 0x10);
    out8(rig.bus, 0x73, 0xC3);
    cmos->reset();  // flushes
    std::string bytes = file_bytes();
    ASSERT_EQ(bytes.size(), 256u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[0x40]), 0x5A);
    EXPECT_EQ(static_cast<uint8_t>(bytes[0x90]), 0xC3);
    destroy();
    // The new device reads the file back, so both bytes reappear through the ports.
    create();
    EXPECT_EQ(rd(0x40), 0x5Au);
    out8(rig.bus, 0x72, 0x10);
    EXPECT_EQ(in8(rig.bus, 0x73), 0xC3u);
}

// A file of the wrong size (a short one, or a BIOS image named by mistake) is refused
// before anything opens it for writing: the operator carries on past the panic, the
// guest writes to the CMOS, and the file keeps every byte it had.
TEST_F(CmosImageTest, WrongSizeImageIsRefusedAndLeftUntouched) {
    for (size_t size : {size_t{100}, size_t{257}, size_t{0x40000}}) {
        destroy();
        std::string before;
        // The pattern 11h + 7i, truncated to a byte, makes any change to the file show in the
        // comparison.
        for (size_t i = 0; i < size; ++i) before.push_back(static_cast<char>(0x11 + i * 7));
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f << before;
        }
        // Only the panic from this construction is counted.
        rig.vdbg.panics.clear();
        create();
        ASSERT_EQ(rig.vdbg.panics.size(), 1u) << size;
        EXPECT_EQ(rig.vdbg.panics[0], "CMOS: failed to open cmos image file '" + path + "' (sysboard/cmos): " +
                                          std::to_string(size) + " bytes, not the 256 of the image");
        // The device runs from memory: the guest write still reads back, while the file stays as
        // it was written.
        EXPECT_FALSE(cmos->image_mapped());
        wr(0x40, 0x5A);
        EXPECT_EQ(rd(0x40), 0x5Au);
        destroy();
        // Destroying the device leaves the refused file byte for byte as it was.
        EXPECT_EQ(file_bytes(), before) << size;
        // A device is created again so the next iteration's destroy, and the fixture's teardown,
        // each have one to destroy.
        create();
    }
}

TEST_F(CmosImageTest, UnopenableImageFallsBackToMemory) {
    destroy();
    // A directory that does not exist makes the open fail, and the errno text appears in the
    // panic.
    std::snprintf(g_vm_options.cmos, sizeof g_vm_options.cmos, "/nonexistent-dir/cmos.bin");
    create();
    ASSERT_EQ(rig.vdbg.panics.size(), 1u);
    EXPECT_EQ(rig.vdbg.panics[0],
              "CMOS: failed to open cmos image file '/nonexistent-dir/cmos.bin' (sysboard/cmos): No such file or directory");
    EXPECT_FALSE(cmos->image_mapped());
    wr(0x40, 0x12);
    // The registers keep working from memory.
    EXPECT_EQ(rd(0x40), 0x12u);
}

}  // namespace
