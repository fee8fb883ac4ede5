// The 8254 against its datasheet (control word, modes 0, 2 and 3, counter latch,
// read-back status, gate) and the PC's port 61h; the IRQ 0 rate a BIOS programs.
#include <gtest/gtest.h>

#include "devices/pit/pit.h"
#include "devices/support/fake_bus.h"

namespace {

class PitTest : public ::testing::Test {
protected:
    void SetUp() override {
        pit = new CPit(&rig.vdbg, g_vm_options);
        pit->init(&rig.bus);
    }
    void TearDown() override { pit->destroy(); }

    // Writes the control word to 43h, then the count's LSB and MSB to the counter port. This suits
    // only control words whose RW field is 11b. A count of 0 loads the maximum, 65536.
    void program(unsigned counter, uint8_t control, uint16_t count) {
        out8(rig.bus, 0x43, control);
        out8(rig.bus, static_cast<uint16_t>(0x40 + counter), count & 0xFF);
        out8(rig.bus, static_cast<uint16_t>(0x40 + counter), count >> 8);
    }
    uint16_t latched_read(unsigned counter) {
        // Control word counter<<6 with RW = 00 is the counter latch command. The two reads then
        // return the latched LSB and MSB.
        out8(rig.bus, 0x43, static_cast<uint8_t>(counter << 6));
        unsigned lo = in8(rig.bus, static_cast<uint16_t>(0x40 + counter));
        unsigned hi = in8(rig.bus, static_cast<uint16_t>(0x40 + counter));
        return static_cast<uint16_t>(lo | hi << 8);
    }
    // IRQ 0 edges over `usec` microseconds driven like the device manager's tick.
    unsigned irq0_edges(unsigned usec) {
        unsigned edges = 0;
        // Each periodic(100) call stands for 100 us and returns true on an IRQ 0 edge. A usec
        // value that is not a multiple of 100 rounds up by one call.
        for (unsigned t = 0; t < usec; t += 100) edges += pit->periodic(100) ? 1 : 0;
        return edges;
    }

    MachineRig rig;
    CPit* pit = nullptr;
};

TEST_F(PitTest, RegistersIrq0AndItsPorts) {
    EXPECT_STREQ(rig.bus.irq_names[0], "8254 PIT");
    for (unsigned short port : {0x40, 0x41, 0x42, 0x43, 0x61}) {
        EXPECT_EQ(rig.bus.readers[port], pit) << port;
        EXPECT_EQ(rig.bus.writers[port], pit) << port;
    }
    EXPECT_STREQ(pit->get_name(), "Programmable timer (PIT)");
}

// The BIOS programs counter 0 for mode 2 or 3 with count 0 (65536): 1193182 / 65536
// = 18.2065 interrupts per second of virtual time.
TEST_F(PitTest, BiosTimerTickRateIs18Point2Hz) {
    // 34h (mode 2) and 36h (mode 3) must give the same rate. Over 10 s, 18.2065 Hz yields 182
    // edges because the fraction is not reached.
    for (uint8_t control : {0x34, 0x36}) {
        program(0, control, 0x0000);
        EXPECT_EQ(irq0_edges(10'000'000), 182u) << "control word " << int(control);
    }
}

TEST_F(PitTest, RateFollowsTheProgrammedDivisor) {
    // 1193182 / 11931 gives 100 edges in 1 s, and 1193182 / 1193 gives 100 edges in 0.1 s.
    program(0, 0x34, 11931);  // 100.006 Hz
    EXPECT_EQ(irq0_edges(1'000'000), 100u);
    program(0, 0x36, 1193);   // 1000.15 Hz
    EXPECT_EQ(irq0_edges(100'000), 100u);
}

TEST_F(PitTest, Mode2CountsDownToOneThenReloads) {
    // With count 10, 8 counts leave 2 with OUT high, the 9th drops OUT for the count of 1, and the
    // 10th reloads 10. advance_counts reports that reload as the rising edge.
    program(0, 0x34, 10);
    EXPECT_EQ(pit->current_count(0), 10);
    EXPECT_FALSE(pit->advance_counts(8));
    EXPECT_EQ(pit->current_count(0), 2);
    EXPECT_TRUE(pit->counter(0).OUT);
    EXPECT_FALSE(pit->advance_counts(1));
    EXPECT_EQ(pit->current_count(0), 1);
    EXPECT_FALSE(pit->counter(0).OUT) << "OUT is low for the count of 1";
    EXPECT_TRUE(pit->advance_counts(1)) << "the reload raises OUT";
    EXPECT_EQ(pit->current_count(0), 10);
    EXPECT_TRUE(pit->counter(0).OUT);
}

TEST_F(PitTest, Mode2NewCountWaitsForTheNextReload) {
    // After 30 counts the counter shows 70. The new count 20 is held until those 70 counts run out
    // and the reload takes it.
    program(0, 0x34, 100);
    pit->advance_counts(30);
    out8(rig.bus, 0x40, 20);
    out8(rig.bus, 0x40, 0);
    EXPECT_EQ(pit->current_count(0), 70) << "the running period is not disturbed";
    EXPECT_TRUE(pit->advance_counts(70));
    EXPECT_EQ(pit->current_count(0), 20);
}

TEST_F(PitTest, Mode3SquareWaveHalfPeriods) {
    struct Case { uint16_t count; uint32_t high, low; };
    // Count 10 gives 5 counts high and 5 low. Count 11 gives 6 high and 5 low, so the extra count
    // goes to the high half. Only the end of the low half returns true.
    for (Case c : {Case{10, 5, 5}, Case{11, 6, 5}}) {
        program(0, 0x36, c.count);
        EXPECT_TRUE(pit->counter(0).OUT);
        EXPECT_FALSE(pit->advance_counts(c.high - 1));
        EXPECT_TRUE(pit->counter(0).OUT);
        pit->advance_counts(1);
        EXPECT_FALSE(pit->counter(0).OUT) << c.count;
        EXPECT_FALSE(pit->advance_counts(c.low - 1));
        EXPECT_TRUE(pit->advance_counts(1)) << c.count;
        EXPECT_TRUE(pit->counter(0).OUT);
    }
    // The counter steps by two, so 2 counts take 10 down to 6.
    program(0, 0x36, 10);
    EXPECT_EQ(pit->current_count(0), 10) << "mode 3 counts down by two";
    pit->advance_counts(2);
    EXPECT_EQ(pit->current_count(0), 6);
}

TEST_F(PitTest, Mode0RaisesOutOnceAtTerminalCount) {
    // OUT starts low and returns true only on the 500th count. Mode 0 does not reload, so 70000
    // more counts wrap the counter to 65536 - 4464 = 61072 with no second edge.
    program(0, 0x30, 500);
    EXPECT_FALSE(pit->counter(0).OUT);
    EXPECT_FALSE(pit->advance_counts(499));
    EXPECT_TRUE(pit->advance_counts(1));
    EXPECT_EQ(pit->current_count(0), 0);
    EXPECT_FALSE(pit->advance_counts(70000)) << "OUT stays high; no second edge";
    EXPECT_TRUE(pit->counter(0).OUT);
    // The counting element keeps wrapping through FFFFh.
    EXPECT_EQ(pit->current_count(0), static_cast<uint16_t>(0x10000 - 70000 % 0x10000));
}

TEST_F(PitTest, Mode0FirstByteStopsCountingAndOutGoesLow) {
    program(0, 0x30, 5);
    pit->advance_counts(10);
    ASSERT_TRUE(pit->counter(0).OUT);
    // The counter had expired after 5 counts. Writing the LSB alone drops OUT and freezes the
    // count, and the MSB then loads 0020h.
    out8(rig.bus, 0x40, 0x20);
    EXPECT_FALSE(pit->counter(0).OUT);
    uint16_t before = pit->current_count(0);
    pit->advance_counts(3);
    EXPECT_EQ(pit->current_count(0), before) << "counting is disabled until the MSB";
    out8(rig.bus, 0x40, 0x00);
    EXPECT_EQ(pit->current_count(0), 0x20);
}

TEST_F(PitTest, CounterLatchHoldsTheValueUntilBothBytesAreRead) {
    // After 34h counts the counter holds 1200h, and the latch keeps it there. The second latch and
    // the counting between the two byte reads do not change what is returned. The fresh latch sees
    // 1234h - 34h - 200h = 1000h.
    program(0, 0x34, 0x1234);
    pit->advance_counts(0x34);
    out8(rig.bus, 0x43, 0x00);
    pit->advance_counts(0x100);
    out8(rig.bus, 0x43, 0x00);  // a second latch before reading is ignored
    EXPECT_EQ(in8(rig.bus, 0x40), 0x00u);
    pit->advance_counts(0x100);
    EXPECT_EQ(in8(rig.bus, 0x40), 0x12u);
    EXPECT_EQ(latched_read(0), 0x1234 - 0x34 - 0x200);
}

TEST_F(PitTest, LowOrHighByteOnlyAccess) {
    // 14h selects LSB-only access, so each read returns 80h with no byte toggle. 24h selects
    // MSB-only, so 12h loads 1200h.
    out8(rig.bus, 0x43, 0x14);  // counter 0, LSB only, mode 2
    out8(rig.bus, 0x40, 0x80);
    EXPECT_EQ(pit->current_count(0), 0x80);
    EXPECT_EQ(in8(rig.bus, 0x40), 0x80u);
    EXPECT_EQ(in8(rig.bus, 0x40), 0x80u);
    out8(rig.bus, 0x43, 0x24);  // counter 0, MSB only, mode 2
    out8(rig.bus, 0x40, 0x12);
    EXPECT_EQ(pit->counter(0).counter_max, 0x1200u);
    EXPECT_EQ(in8(rig.bus, 0x40), 0x12u);
}

// Read-back command (8254 datasheet): status byte = OUT, NULL COUNT, RW1 RW0, M2 M1 M0,
// BCD; the status comes before the count when both are latched.
TEST_F(PitTest, ReadBackLatchesStatusAndCount) {
    out8(rig.bus, 0x43, 0x34);
    // E2h is a read-back command with bit 5 set (count not latched), bit 4 clear (status latched)
    // and bit 1 set (counter 0). Status F4h is OUT high, null count, RW 11b and mode 010b.
    out8(rig.bus, 0x43, 0xE2);  // status of counter 0 only
    EXPECT_EQ(in8(rig.bus, 0x40), 0xF4u) << "OUT high, null count, LSB/MSB, mode 2";
    out8(rig.bus, 0x40, 0x00);
    out8(rig.bus, 0x40, 0x10);
    pit->advance_counts(0x10);
    // C2h latches both status and count. The status B4h has null count cleared, and the count is
    // 1000h - 10h = 0FF0h, read LSB first.
    out8(rig.bus, 0x43, 0xC2);  // count and status of counter 0
    EXPECT_EQ(in8(rig.bus, 0x40), 0xB4u);
    EXPECT_EQ(in8(rig.bus, 0x40), 0xF0u);
    EXPECT_EQ(in8(rig.bus, 0x40), 0x0Fu);
    // Reprogramming with 30h selects mode 0 and sets OUT low, giving 70h.
    out8(rig.bus, 0x43, 0x30);
    out8(rig.bus, 0x43, 0xE2);
    EXPECT_EQ(in8(rig.bus, 0x40), 0x70u) << "mode 0 programmed: OUT low";
    EXPECT_TRUE(rig.vdbg.panics.empty());
}

TEST_F(PitTest, Port61RefreshToggleAlternatesOnEveryRead) {
    // Bit 4 flips on every read regardless of time. So the loop reaches 20 transitions in 20
    // reads, well within its 100-read bound.
    unsigned a = in8(rig.bus, 0x61), b = in8(rig.bus, 0x61), c = in8(rig.bus, 0x61);
    EXPECT_NE(a & 0x10, b & 0x10);
    EXPECT_EQ(a & 0x10, c & 0x10);
    // A BIOS delay loop of the form "wait for N transitions of bit 4" terminates.
    unsigned transitions = 0, last = in8(rig.bus, 0x61) & 0x10;
    for (int i = 0; i < 100 && transitions < 20; ++i) {
        unsigned now = in8(rig.bus, 0x61) & 0x10;
        if (now != last) ++transitions;
        last = now;
    }
    EXPECT_EQ(transitions, 20u);
}

TEST_F(PitTest, SpeakerToneOnTimer2ShowsOnPort61Bit5) {
    // 1193182 / 1331 is about 896 Hz. Writing 03h to port 61h sets bit 0 (gate 2) and bit 1
    // (speaker).
    program(2, 0xB6, 1331);  // 896 Hz beep
    out8(rig.bus, 0x61, 0x03);
    EXPECT_EQ(in8(rig.bus, 0x61) & 0x03u, 0x03u);
    unsigned changes = 0, last = in8(rig.bus, 0x61) & 0x20;
    for (int i = 0; i < 100; ++i) {
        // Each step is 333 counts against half periods of about 665 counts. Bit 5 therefore
        // changes about every second step, roughly 50 times in 100 steps.
        pit->advance_counts(333);
        unsigned now = in8(rig.bus, 0x61) & 0x20;
        if (now != last) ++changes;
        last = now;
    }
    EXPECT_GE(changes, 40u);
    out8(rig.bus, 0x61, 0x00);
    EXPECT_EQ(in8(rig.bus, 0x61) & 0x23u, 0x20u) << "gate low forces OUT2 high, stops the tone";
}

// The classic calibrated delay: timer 2 in mode 0, gate opened through port 61h,
// then bit 5 is polled until the terminal count.
TEST_F(PitTest, Timer2Mode0DelayEndsAfterTheCount) {
    // The gate is closed before programming, so OUT2 stays low even after 2000 counts.
    out8(rig.bus, 0x61, 0x00);
    program(2, 0xB0, 1193);  // one millisecond
    EXPECT_EQ(in8(rig.bus, 0x61) & 0x20u, 0x00u);
    pit->advance_counts(2000);
    EXPECT_EQ(in8(rig.bus, 0x61) & 0x20u, 0x00u) << "the gate is still closed";
    out8(rig.bus, 0x61, 0x01);
    unsigned polls = 0;
    // Each periodic(100) call advances about 119.3 counts. Nine calls give 1074 counts, short of
    // 1193, and ten calls give 1193.
    while (!(in8(rig.bus, 0x61) & 0x20) && polls < 100) {
        pit->periodic(100);
        ++polls;
    }
    EXPECT_EQ(polls, 10u) << "1193 counts are ten 100-us ticks";
}

TEST_F(PitTest, RefreshCounterIsReadable) {
    // 54h selects counter 1, LSB only, mode 2. After 5 counts, 18 reads back as 13.
    out8(rig.bus, 0x43, 0x54);  // counter 1, LSB only, mode 2 ...
    out8(rig.bus, 0x41, 18);  // ... 15 us refresh
    EXPECT_EQ(in8(rig.bus, 0x41), 18u);
    pit->advance_counts(5);
    EXPECT_EQ(in8(rig.bus, 0x41), 13u);
}

TEST_F(PitTest, UnsupportedProgrammingPanics) {
    // 31h sets the BCD bit and 32h selects mode 1, and each produces its own panic. Reading 43h
    // returns all ones and also panics.
    out8(rig.bus, 0x43, 0x31);
    ASSERT_EQ(rig.vdbg.panics.size(), 1u);
    EXPECT_EQ(rig.vdbg.panics[0], "pit::io_write[43]: value =01: bcd mode unhandled\n");
    out8(rig.bus, 0x43, 0x32);  // mode 1
    ASSERT_EQ(rig.vdbg.panics.size(), 2u);
    EXPECT_EQ(rig.vdbg.panics[1], "pit::io_write[43]: comm 3, mode 01, bcd 00 unhandled\n");
    EXPECT_EQ(rig.bus.inp(0x43, 1), 0xFFFFFFFFu);
    EXPECT_EQ(rig.vdbg.panics.back(), "pit::io_read[43]: unsupported io read from this port\n");
}

}  // namespace
