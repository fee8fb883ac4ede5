// The VGA register file through its ports: reset values, the status register's
// retrace emulation, the attribute flip-flop, the DAC, the sequencer's character-map
// decoding, colour/monochrome decoding of the CRT controller, and the mode tables.
#include "vga_fixture.h"

namespace {

TEST_F(VgaTest, RegistersItsPortsAndName) {
    EXPECT_STREQ(vga->get_name(), "VGA");
    // Besides the standard VGA ports, FF80h-FF81h (the display extension) are claimed too.
    for (unsigned port : {0x3B4u, 0x3B5u, 0x3BAu, 0x3C0u, 0x3C7u, 0x3CFu, 0x3D4u, 0x3D5u, 0x3DAu, 0xFF80u, 0xFF81u}) {
        EXPECT_EQ(rig.bus.readers[port], vga) << std::hex << port;
        EXPECT_EQ(rig.bus.writers[port], vga) << std::hex << port;
    }
    // Ports next to the claimed ranges stay unclaimed.
    EXPECT_EQ(rig.bus.readers[0x3B0], nullptr);
    EXPECT_EQ(rig.bus.readers[0x3D0], nullptr);
    EXPECT_EQ(rig.bus.readers[0x3DB], nullptr);
}

TEST_F(VgaTest, ResetValues) {
    // Miscellaneous output: colour emulation, RAM enabled, both sync polarities set.
    EXPECT_EQ(in(0x3CC), 0xC3u);
    // Reading input status 1 returns the attribute flip-flop to the index phase, so the next 3C0h
    // read returns the index.
    in(0x3DA);
    EXPECT_EQ(in(0x3C0), 0x20u);  // video enabled, index 0
    EXPECT_EQ(read_seq(0), 0x03u);  // both reset bits
    EXPECT_EQ(read_seq(1), 0x00u);
    EXPECT_EQ(read_seq(2), 0x00u);
    EXPECT_EQ(read_seq(3), 0x00u);
    EXPECT_EQ(read_seq(4), 0x06u);  // extended memory, odd/even bit set, no chain 4
    // GC 06h resets to 08h; every other graphics register resets to 0.
    for (unsigned i = 0; i <= 8; ++i) EXPECT_EQ(read_gc(i), i == 6 ? 0x08u : 0x00u) << "GC " << i;
    for (unsigned i = 0; i <= 0x18; ++i) EXPECT_EQ(read_crtc(i), 0u) << "CRTC " << i;
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(read_ac(i), 0u) << "palette " << i;
    EXPECT_EQ(read_ac(0x10), 0x04u);  // line-graphics enable
    EXPECT_EQ(read_ac(0x11), 0x00u);
    EXPECT_EQ(read_ac(0x12), 0x0Fu);
    EXPECT_EQ(read_ac(0x13), 0x00u);
    EXPECT_EQ(read_ac(0x14), 0x00u);
    EXPECT_EQ(in(0x3C6), 0xFFu);
    EXPECT_EQ(in(0x3CD), 0x00u);
    EXPECT_EQ(in(0x3C3), 0x01u);
    EXPECT_EQ(screen.clears, 1);
    EXPECT_FALSE(vga->memory_changed());
    EXPECT_EQ(vga->line_width(), 640u);
    // Samples every 4093rd byte of the plane store rather than all of it.
    for (unsigned a = 0; a < CVga::PLANE_STORE_SIZE; a += 4093) ASSERT_EQ(vga->plane_store()[a], 0) << a;
}

TEST_F(VgaTest, PciIdentityIsWrittenAtReset) {
    const uint8_t* c = vga->config_space();
    // The PCI configuration header is little-endian, so each 16-bit field is assembled from two
    // bytes.
    EXPECT_EQ(c[0] | c[1] << 8, 0x2508);
    EXPECT_EQ(c[2] | c[3] << 8, 0x1978);
    EXPECT_EQ(c[4] | c[5] << 8, 0x0000);
    EXPECT_EQ(c[6] | c[7] << 8, 0x4000);
    EXPECT_EQ(c[8], 0x02);
    EXPECT_EQ(c[9], 0x00);
    EXPECT_EQ(c[0x0A], 0x00);
    // Base class 03h is the display-controller class in PCI numbering.
    EXPECT_EQ(c[0x0B], 0x03);
    EXPECT_EQ(c[0x0E], 0x00);
}

TEST_F(VgaTest, InputStatusGivesRetraceEvery113thRead) {
    for (unsigned round = 0; round < 2; ++round) {
        // The first 112 reads return 0 and the 113th returns 09h (bits 0 and 3); the second round
        // shows the count restarts.
        for (unsigned i = 0; i < 112; ++i) ASSERT_EQ(in(0x3DA), 0x00u) << "read " << i;
        EXPECT_EQ(in(0x3DA), 0x09u);
    }
    // With another clock the period is 101 reads.
    out(0x3C2, 0x67);
    for (unsigned i = 0; i < 100; ++i) ASSERT_EQ(in(0x3DA), 0x00u) << "read " << i;
    EXPECT_EQ(in(0x3DA), 0x09u);
}

TEST_F(VgaTest, StatusReadReturnsAttributePortToIndexPhase) {
    out(0x3C0, 0x31);  // index phase: index 11h, video on
    // Whatever phase 31h left the flip-flop in, this read puts it back to index, so 32h selects
    // register 12h.
    in(0x3DA);
    out(0x3C0, 0x32);  // index again, not data
    out(0x3C0, 0x07);  // data of 12h
    EXPECT_EQ(read_ac(0x12), 0x07u);
    // Register 11h never received data, so it keeps its reset value.
    EXPECT_EQ(read_ac(0x11), 0x00u);
}

TEST_F(VgaTest, AttributeIndexZeroBlanksAndReenableRedrawsEverything) {
    screen.clears = 0;
    in(0x3DA);
    // An index with bit 5 clear blanks the display, which clears the screen once.
    out(0x3C0, 0x00);
    EXPECT_EQ(screen.clears, 1);
    out(0x3C0, 0x3F);  // data: palette 0
    EXPECT_FALSE(vga->memory_changed());
    // Setting bit 5 again is what marks memory changed and dirties every tile.
    out(0x3C0, 0x20);
    EXPECT_TRUE(vga->memory_changed());
    for (unsigned r = 0; r < CVga::TILE_ROWS; ++r)
        for (unsigned c = 0; c < CVga::TILE_COLUMNS; ++c) ASSERT_TRUE(vga->tile_dirty(c, r)) << c << "," << r;
}

TEST_F(VgaTest, AttributeDataPhaseReadRefused) {
    in(0x3DA);
    out(0x3C0, 0x25);
    // In the data phase a read of 3C0h returns 0 and is logged, without moving the flip-flop.
    EXPECT_EQ(in(0x3C0), 0u);
    EXPECT_TRUE(rig.vdbg.logged("io_read: 0x3c0: flip_flop != 0"));
    // Still the data phase, so 12h goes to register 5, the index written above.
    out(0x3C0, 0x12);
    EXPECT_EQ(read_ac(5), 0x12u);
}

TEST_F(VgaTest, DacWritesThreeComponentsThenAdvances) {
    out(0x3C8, 5);
    out(0x3C9, 0x3F);
    out(0x3C9, 0x20);
    out(0x3C9, 0x01);
    // Three components complete entry 5 and advance the write index to 6; this lone red value
    // produces no colour report.
    out(0x3C9, 0x11);  // red of entry 6
    ASSERT_EQ(screen.colours.size(), 1u);
    EXPECT_EQ(screen.colours[0].index, 5u);
    // Six-bit DAC values are multiplied by 4 for the screen: 3Fh becomes 252.
    EXPECT_EQ(screen.colours[0].r, 0x3Fu * 4);
    EXPECT_EQ(screen.colours[0].g, 0x20u * 4);
    EXPECT_EQ(screen.colours[0].b, 0x01u * 4);
    EXPECT_TRUE(vga->memory_changed());  // the screen asked for a redraw
    EXPECT_EQ(vga->state().pel.data[6].red, 0x11);
    // Setting the read index to 5 makes reads run through the components of entry 5 and on into
    // entry 6.
    out(0x3C7, 5);
    EXPECT_EQ(in(0x3C9), 0x3Fu);
    EXPECT_EQ(in(0x3C9), 0x20u);
    EXPECT_EQ(in(0x3C9), 0x01u);
    EXPECT_EQ(in(0x3C9), 0x11u);
}

TEST_F(VgaTest, DacIndexWrapsAt256) {
    out(0x3C8, 0xFF);
    // Three writes complete entry 255, the index wraps to 0, and the fourth write is entry 0's
    // red.
    for (int i = 0; i < 4; ++i) out(0x3C9, 0x2A);
    EXPECT_EQ(vga->state().pel.data[0].red, 0x2A);
    EXPECT_EQ(vga->state().pel.write_data_register, 0);
}

TEST_F(VgaTest, PaletteChangeWithoutRedrawRequestLeavesTiles) {
    // The screen answers the palette change with 0, i.e. no redraw request.
    screen.palette_result = 0;
    out(0x3C8, 1);
    for (int i = 0; i < 3; ++i) out(0x3C9, 0);
    EXPECT_FALSE(vga->memory_changed());
}

TEST_F(VgaTest, SequencerRegister17hToggles) {
    // Register 17h returns 1, 0, 1 on successive reads.
    EXPECT_EQ(read_seq(0x17), 1u);
    EXPECT_EQ(in(0x3C5), 0u);
    EXPECT_EQ(in(0x3C5), 1u);
}

// Character Map Select (sequencer 03h): map A from bits 0, 1 and 4, map B from bits 2,
// 3 and 5, with the high bit selecting maps 4-7.
TEST_F(VgaTest, CharacterMapSelectDecoding) {
    struct Case {
        uint8_t value;
        int a, b;
    } cases[] = {{0x00, 0, 0}, {0x01, 1, 0}, {0x03, 3, 0}, {0x10, 4, 0}, {0x13, 7, 0},
                 {0x04, 0, 1}, {0x0C, 0, 3}, {0x20, 0, 4}, {0x2C, 0, 7}, {0x3F, 7, 7}, {0x05, 1, 1}};
    for (const Case& c : cases) {
        seq(3, c.value);
        EXPECT_EQ(vga->state().charmap_a, c.a) << std::hex << int(c.value);
        EXPECT_EQ(vga->state().charmap_b, c.b) << std::hex << int(c.value);
        EXPECT_EQ(read_seq(3), c.value);
    }
}

TEST_F(VgaTest, AsynchronousResetReloadsTheFontAndClearsMapSelect) {
    seq(3, 0x05);
    seq(0, 0x01);  // synchronous reset only: nothing happens
    EXPECT_EQ(screen.charmaps, 0);
    seq(0, 0x03);
    // Going from 03h to 02h reloads the font once and clears the map select register.
    seq(0, 0x02);
    EXPECT_EQ(screen.charmaps, 1);
    EXPECT_EQ(vga->state().charmap_a, 0);
    EXPECT_EQ(read_seq(3), 0u);
    seq(0, 0x00);  // already in reset: no second reload
    EXPECT_EQ(screen.charmaps, 1);
}

TEST_F(VgaTest, CrtcAnswersOnlyInTheSelectedBlock) {
    crtc(0x0C, 0x12);
    // Under colour emulation the 3B4h/3B5h pair reads FFh and its writes are dropped.
    out(0x3B4, 0x0C);
    EXPECT_EQ(in(0x3B5), 0xFFu);
    out(0x3B5, 0x34);
    EXPECT_EQ(read_crtc(0x0C), 0x12u);
    EXPECT_EQ(in(0x3BA), 0xFFu);

    // Misc output bit 0 clear selects monochrome decoding at 3B4h/3B5h and 3BAh; the 3D4h/3D5h
    // pair is now the one ignored.
    out(0x3C2, 0x66);  // monochrome emulation
    out(0x3B4, 0x0C);
    EXPECT_EQ(in(0x3B5), 0x12u);
    out(0x3B5, 0x34);
    EXPECT_EQ(in(0x3B5), 0x34u);
    EXPECT_EQ(in(0x3D5), 0xFFu);
    out(0x3D4, 0x0D);
    out(0x3D5, 0x77);
    out(0x3B4, 0x0D);
    // The 77h sent through 3D5h was dropped, so register 0Dh keeps 0.
    EXPECT_EQ(in(0x3B5), 0x00u);
}

TEST_F(VgaTest, WordWriteSelectsAndStoresCrtcRegister) {
    // A 16-bit write puts the index in the low byte and the data in the high byte.
    rig.bus.outp(0x3D4, 0x120E, 2);
    EXPECT_EQ(vga->state().CRTC.address, 0x0E);
    EXPECT_EQ(vga->state().CRTC.reg[0x0E], 0x12);
    // Register 0Eh is the cursor location high byte, so the write marks memory changed.
    EXPECT_TRUE(vga->memory_changed());  // cursor location
}

TEST_F(VgaTest, InvalidCrtcIndexIsIgnored) {
    // The index keeps 7 bits; 19h is past the last register (18h), so data writes are dropped and
    // reads give 0.
    out(0x3D4, 0x99);  // 7 bits kept: 19h
    EXPECT_EQ(in(0x3D4), 0x19u);
    out(0x3D5, 0x55);
    EXPECT_EQ(in(0x3D5), 0u);
}

TEST_F(VgaTest, MultiByteReadPanicsAndReadsAByte) {
    crtc(0x0F, 0xAB);
    out(0x3D4, 0x0F);
    // A two-byte read still returns the single register byte, plus a panic report.
    EXPECT_EQ(rig.bus.inp(0x3D5, 2), 0xABu);
    ASSERT_EQ(rig.vdbg.panics.size(), 1u);
    EXPECT_EQ(rig.vdbg.panics[0], "io read from address 000003d5, len=2");
}

TEST_F(VgaTest, GraphicsControllerFieldsFromTheirBits) {
    // 1Dh: bits 2-0 give rotate 5 and bits 4-3 give function 3.
    gc(3, 0x1D);
    EXPECT_EQ(vga->state().graphics_ctrl.data_rotate, 5);
    EXPECT_EQ(vga->state().graphics_ctrl.raster_op, 3);
    // 7Bh: write mode bits 1-0 = 3, read mode bit 3 = 1, odd/even bit 4 = 1, shift register bits
    // 6-5 = 3.
    gc(5, 0x7B);
    EXPECT_EQ(vga->state().graphics_ctrl.write_mode, 3);
    EXPECT_EQ(vga->state().graphics_ctrl.read_mode, 1);
    EXPECT_EQ(vga->state().graphics_ctrl.odd_even, 1);
    EXPECT_EQ(vga->state().graphics_ctrl.shift_reg, 3);
    EXPECT_EQ(read_gc(5), 0x7Bu);
    gc(6, 0x0F);
    EXPECT_EQ(read_gc(6), 0x0Fu);
    // Memory map is bits 3-2 of GC 06h: 0Fh gives 3.
    EXPECT_EQ(vga->state().graphics_ctrl.memory_mapping, 3);
}

TEST_F(VgaTest, ModeTablesReadBack) {
    for (const VgaModeTable* m : {&kMode03, &kMode12, &kMode13}) {
        set_mode(*m);
        EXPECT_EQ(in(0x3CC), m->misc);
        // Sequencer 04h reads back only bits 3-1.
        for (unsigned i = 1; i < 5; ++i) EXPECT_EQ(read_seq(i), m->seq[i] & (i == 4 ? 0x0Eu : 0xFFu)) << i;
        for (unsigned i = 0; i < 25; ++i) EXPECT_EQ(read_crtc(i), m->crtc[i]) << i;
        for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(read_gc(i), m->gc[i]) << i;
        for (unsigned i = 0; i < 21; ++i) EXPECT_EQ(read_ac(i), m->ac[i]) << i;
    }
}

TEST_F(VgaTest, ScreenDimensionsOfTheStandardModes) {
    struct Case {
        const VgaModeTable* mode;
        unsigned w, h;
    } cases[] = {{&kMode12, 640, 480}, {&kMode13, 320, 200}};
    for (const Case& c : cases) {
        set_mode(*c.mode);
        unsigned w = 0, h = 0;
        // Height comes first in the argument list.
        vga->determine_screen_dimensions(&h, &w);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

TEST_F(VgaTest, VideoDebuggerLearnsOfTheAdapter) {
    ASSERT_FALSE(rig.vdbg.events.empty());
    const auto& created = rig.vdbg.events.front();
    // Event 0 announces the adapter with non-null data; destroy sends event 1 with null data.
    EXPECT_EQ(created.event, 0);
    ASSERT_NE(created.data, nullptr);
    vga->destroy();
    vga = nullptr;
    EXPECT_EQ(rig.vdbg.events.back().event, 1);
    EXPECT_EQ(rig.vdbg.events.back().data, nullptr);
}

TEST_F(VgaTest, UpdateTimerDrawsAndFlushes) {
    EXPECT_LT(vga->update_timer_index(), 16);
    set_mode(kMode03);
    write(0xB8000, 'A');
    screen.flushes = 0;
    // 30000 µs is the update interval the adapter logs at init.
    rig.advance_usec(30000);
    EXPECT_EQ(screen.flushes, 1);
    EXPECT_EQ(screen.texts.size(), 1u);
    EXPECT_FALSE(vga->memory_changed());
}

}  // namespace
