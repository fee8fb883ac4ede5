// Host access to the planes (IBM VGA Technical Reference, graphics controller): the
// four write modes with set/reset, rotation, logical functions, bit mask and latches;
// the two read modes; the map mask; chain 4 with the bank register; and text memory in
// odd/even mode with the font loaded through plane 2.
#include "vga_fixture.h"

namespace {

// Planar 16-colour settings (mode 12h) with the graphics controller's write path
// registers then changed per case.
class VgaPlanarTest : public VgaTest {
protected:
    void SetUp() override {
        VgaTest::SetUp();
        set_mode(kMode12);
    }
    // Writes one byte per plane at `offset` through the map mask.
    void fill_planes(unsigned offset, const uint8_t (&v)[4]) {
        // Write mode 0 with no rotation or logical function, set/reset disabled and every bit-mask
        // bit set, so the host byte lands unchanged in whichever planes the map mask enables.
        gc(5, 0x00);
        gc(3, 0x00);
        gc(1, 0x00);
        gc(8, 0xFF);
        for (unsigned p = 0; p < 4; ++p) {
            // One map-mask bit per pass, so plane p receives v[p] and no other plane is touched by
            // that write.
            seq(2, 1u << p);
            write(0xA0000 + offset, v[p]);
        }
        // Leaves all four planes enabled for whatever the caller writes next.
        seq(2, 0x0F);
    }
    // Reads the plane store directly rather than through the host read path, so read mode, read
    // map select and the latches have no effect on the check.
    void expect_planes(unsigned offset, const uint8_t (&v)[4], const char* what) {
        for (unsigned p = 0; p < 4; ++p)
            EXPECT_EQ(vga->plane(p)[offset], v[p]) << what << ", plane " << p;
    }
};

TEST_F(VgaPlanarTest, WriteModesWithLatches) {
    // Each case loads the latches from one byte, programs the graphics controller, then writes a
    // second byte and checks what each plane holds there.
    struct Case {
        const char* what;
        uint8_t latches[4];  // what the planes hold before the read that loads the latches
        // All nine registers are written in index order for every case, so no setting carries over
        // from the case before.
        uint8_t gc_values[9];
        uint8_t map_mask;
        uint8_t value;
        uint8_t expected[4];
    };
    // gc_values: set/reset, enable set/reset, colour compare, rotate/function, read map,
    // mode, misc, don't care, bit mask.
    const Case cases[] = {
        {"mode 0 plain", {0, 0, 0, 0}, {0, 0, 0, 0x00, 0, 0x00, 5, 0xF, 0xFF}, 0xF, 0xA5, {0xA5, 0xA5, 0xA5, 0xA5}},
        {"mode 0 set/reset", {0x11, 0x22, 0x33, 0x44}, {0x5, 0xF, 0, 0x00, 0, 0x00, 5, 0xF, 0xFF}, 0xF, 0x12,
         {0xFF, 0x00, 0xFF, 0x00}},
        {"mode 0 set/reset on planes 0 and 1 only", {0, 0, 0, 0}, {0x1, 0x3, 0, 0x00, 0, 0x00, 5, 0xF, 0xFF}, 0xF,
         0x5A, {0xFF, 0x00, 0x5A, 0x5A}},
        {"mode 0 bit mask keeps latch bits", {0xF0, 0xF0, 0xF0, 0xF0}, {0, 0, 0, 0x00, 0, 0x00, 5, 0xF, 0x0F}, 0xF,
         0x05, {0xF5, 0xF5, 0xF5, 0xF5}},
        {"mode 0 AND", {0x3C, 0x3C, 0x3C, 0x3C}, {0, 0, 0, 0x08, 0, 0x00, 5, 0xF, 0xFF}, 0xF, 0xF0,
         {0x30, 0x30, 0x30, 0x30}},
        {"mode 0 OR", {0x3C, 0x3C, 0x3C, 0x3C}, {0, 0, 0, 0x10, 0, 0x00, 5, 0xF, 0xFF}, 0xF, 0xF0,
         {0xFC, 0xFC, 0xFC, 0xFC}},
        {"mode 0 XOR", {0x3C, 0x3C, 0x3C, 0x3C}, {0, 0, 0, 0x18, 0, 0x00, 5, 0xF, 0xFF}, 0xF, 0xF0,
         {0xCC, 0xCC, 0xCC, 0xCC}},
        {"mode 0 rotate by 4", {0, 0, 0, 0}, {0, 0, 0, 0x04, 0, 0x00, 5, 0xF, 0xFF}, 0xF, 0x12,
         {0x21, 0x21, 0x21, 0x21}},
        {"mode 0 rotate by 1", {0, 0, 0, 0}, {0, 0, 0, 0x01, 0, 0x00, 5, 0xF, 0xFF}, 0xF, 0x03,
         {0x81, 0x81, 0x81, 0x81}},
        {"mode 0 map mask 5", {0x11, 0x22, 0x33, 0x44}, {0, 0, 0, 0x00, 0, 0x00, 5, 0xF, 0xFF}, 0x5, 0x99,
         {0x99, 0x77, 0x99, 0x77}},
        {"mode 1 copies latches", {0x11, 0x22, 0x33, 0x44}, {0, 0, 0, 0x00, 0, 0x01, 5, 0xF, 0x00}, 0xF, 0x00,
         {0x11, 0x22, 0x33, 0x44}},
        {"mode 2 colour through bit mask", {0x0F, 0x0F, 0x0F, 0x0F}, {0, 0, 0, 0x00, 0, 0x02, 5, 0xF, 0xF0}, 0xF,
         0x05, {0xFF, 0x0F, 0xFF, 0x0F}},
        {"mode 3 data as mask for set/reset", {0, 0, 0, 0}, {0xA, 0, 0, 0x00, 0, 0x03, 5, 0xF, 0xFF}, 0xF, 0x3C,
         {0x00, 0x3C, 0x00, 0x3C}},
        {"mode 3 mask ANDed with bit mask", {0xFF, 0xFF, 0xFF, 0xFF}, {0x0, 0, 0, 0x00, 0, 0x03, 5, 0xF, 0x0F}, 0xF,
         0xFF, {0xF0, 0xF0, 0xF0, 0xF0}},
        {"mode 3 XOR", {0x0F, 0x0F, 0x0F, 0x0F}, {0x3, 0, 0, 0x18, 0, 0x03, 5, 0xF, 0xFF}, 0xF, 0xFF,
         {0xF0, 0xF0, 0x0F, 0x0F}},
    };
    // Offset 101h is first filled with 77h in every plane, so a plane the map mask leaves out
    // still shows 77h; in "map mask 5" planes 1 and 3 keep it while planes 0 and 2 take 99h.
    for (const Case& c : cases) {
        fill_planes(0x100, c.latches);
        fill_planes(0x101, {0x77, 0x77, 0x77, 0x77});
        // This read happens under fill_planes' settings and only captures plane bytes at 100h; the
        // registers for the case are set afterwards.
        read(0xA0100);  // loads the latches
        for (unsigned i = 0; i < 9; ++i) gc(i, c.gc_values[i]);
        seq(2, c.map_mask);
        // Traced for "mode 2 colour through bit mask": colour 5 sets planes 0 and 2, bit mask F0h
        // takes those bits from the colour and the low four from the latch 0Fh, giving FFh, 0Fh,
        // FFh, 0Fh.
        write(0xA0101, c.value);
        expect_planes(0x101, c.expected, c.what);
        // The map mask is reopened to all planes before the next case's fill_planes.
        seq(2, 0x0F);
    }
    // None of these cases combines write mode 2 with a logical function, so no panic is expected.
    EXPECT_TRUE(rig.vdbg.panics.empty());
}

TEST_F(VgaPlanarTest, ReadModeZeroSelectsAPlane) {
    fill_planes(0x20, {0x12, 0x34, 0x56, 0x78});
    const uint8_t expected[4] = {0x12, 0x34, 0x56, 0x78};
    for (unsigned p = 0; p < 4; ++p) {
        gc(4, p);
        // Read mode 0 returns the byte of the plane named by read map select (GC 04h).
        EXPECT_EQ(read(0xA0020), expected[p]);
    }
    // A read loads every latch, not just the selected plane's, so latch 3 holds plane 3's byte
    // after the last read.
    EXPECT_EQ(vga->state().graphics_ctrl.latch[3], 0x78);
}

TEST_F(VgaPlanarTest, ReadModeOneComparesColours) {
    // Pixels 0-3 have colour 3 (planes 0 and 1), pixels 4-7 colour 9 (planes 0 and 3).
    fill_planes(0x40, {0xFF, 0x0F, 0x00, 0xF0});
    // Example {1, 9, 0Fh}: don't-care 9 compares only planes 0 and 3; bits 0-3 hold colour 3
    // (plane 0 set, plane 3 clear) and match, bits 4-7 hold colour 9 and do not. With don't-care 0
    // nothing is compared and every bit matches.
    struct Case {
        uint8_t compare, dont_care, expected;
    } cases[] = {{0x3, 0xF, 0x0F}, {0x9, 0xF, 0xF0}, {0x1, 0x1, 0xFF}, {0x5, 0x0, 0xFF}, {0x0, 0xF, 0x00},
                 {0x1, 0x9, 0x0F}};
    // Read mode 1 (GC 05h bit 3) with write mode 0.
    gc(5, 0x08);
    for (const Case& c : cases) {
        gc(2, c.compare);
        gc(7, c.dont_care);
        EXPECT_EQ(read(0xA0040), c.expected) << int(c.compare) << "/" << int(c.dont_care);
    }
}

TEST_F(VgaPlanarTest, MapMaskZeroStoresNothing) {
    fill_planes(0x60, {1, 2, 3, 4});
    // The update clears the memory-changed flag, so the check after the write sees only that
    // write.
    vga->update();
    ASSERT_FALSE(vga->memory_changed());
    seq(2, 0x00);
    // With no plane enabled the write must neither change a plane nor mark memory changed.
    write(0xA0060, 0xEE);
    EXPECT_FALSE(vga->memory_changed());
    expect_planes(0x60, {1, 2, 3, 4}, "map mask 0");
}

TEST_F(VgaPlanarTest, WriteMode2WithLogicalFunctionIsReported) {
    gc(5, 0x02);
    // Function bits 4-3 = 01 (AND) while write mode 2 is selected; this combination is reported
    // twice, once per reporting site.
    gc(3, 0x08);
    write(0xA0000, 0x0F);
    ASSERT_EQ(rig.vdbg.panics.size(), 2u);
    EXPECT_EQ(rig.vdbg.panics[0], "vga_mem_write: write mode 2: op = 1");
    EXPECT_EQ(rig.vdbg.panics[1], "vga_mem_write: raster_op = 1?");
}

TEST_F(VgaPlanarTest, AddressesOutsideTheWindowReadAllOnes) {
    // Nothing is stored at plane 0 offset 0 either, as the loop below checks.
    EXPECT_EQ(read(0xB0000), 0xFFu);  // mode 12h maps only A0000h-AFFFFh
    write(0xB0000, 0x12);
    for (unsigned p = 0; p < 4; ++p) EXPECT_EQ(vga->plane(p)[0], 0u);
}

class VgaChain4Test : public VgaTest {
protected:
    void SetUp() override {
        VgaTest::SetUp();
        set_mode(kMode13);
    }
};

// Host address bits 1-0 pick the plane and the rest divided by 4 gives the offset: A0006h goes to
// plane 2, offset 1.
TEST_F(VgaChain4Test, LowAddressBitsSelectThePlane) {
    for (unsigned i = 0; i < 8; ++i) write(0xA0000 + i, static_cast<uint8_t>(0x10 + i));
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(vga->plane(i & 3)[i / 4], 0x10 + i) << i;
        EXPECT_EQ(read(0xA0000 + i), 0x10 + i) << i;
    }
}

TEST_F(VgaChain4Test, BankRegisterReachesTheWholeStore) {
    struct Case {
        unsigned bank, offset, location;
    } cases[] = {{0, 0x0005, 0x10001}, {1, 0x0000, 0x04000}, {3, 0xFFFF, 0x3C000 + 0x3FFF},
                 {4, 0x0002, 0x100000 + 0x20000}, {15, 0x0007, 0x300000 + 0x30000 + 0xC000 + 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(CVga::chain4_location(c.offset, c.bank), c.location) << c.bank << ":" << c.offset;
        // Bank select at 3CDh moves the 64 KB host window over the larger plane store.
        out(0x3CD, c.bank);
        write(0xA0000 + c.offset, static_cast<uint8_t>(c.bank + 1));
        EXPECT_EQ(vga->plane_store()[c.location], c.bank + 1);
        EXPECT_EQ(read(0xA0000 + c.offset), c.bank + 1);
    }
    // Only four bank bits are kept: FFh reads back as 0Fh.
    out(0x3CD, 0xFF);
    EXPECT_EQ(in(0x3CD), 0x0Fu);
}

TEST_F(VgaChain4Test, PixelsLandWhereTheLinearAddressSays) {
    vga->update();  // computes the 320-pixel line
    // Drops the full-screen tiles of the first update so only the two writes below are counted.
    screen.tiles.clear();
    write(0xA0000 + 321, 0x42);  // pixel (1, 1)
    out(0x3CD, 1);
    // 65536 = 204 * 320 + 256, so the byte is pixel (256, 204) on a 320-pixel line.
    write(0xA0000, 0x43);  // linear 65536: pixel (256, 204)
    // Tiles are 16 by 16 pixels: (1, 1) lies in tile (0, 0) and (256, 204) in tile (16, 12).
    EXPECT_TRUE(vga->tile_dirty(0, 0));
    EXPECT_TRUE(vga->tile_dirty(16, 12));
    vga->update();
    ASSERT_EQ(screen.tiles.size(), 2u);
    EXPECT_EQ(screen.tiles[0].x, 0u);
    EXPECT_EQ(screen.tiles[0].y, 0u);
    EXPECT_EQ(screen.tiles[0].pixels[1 * 16 + 1], 0x42);
    EXPECT_EQ(screen.tiles[1].x, 16u);
    EXPECT_EQ(screen.tiles[1].y, 12u);
    EXPECT_EQ(screen.tiles[1].pixels[(204 - 192) * 16 + 0], 0x43);
}

class VgaTextTest : public VgaTest {
protected:
    void SetUp() override {
        VgaTest::SetUp();
        set_mode(kMode03);
    }
};

// In odd/even mode the host sees text memory as character, attribute, character, ...
// and the screen gets the same cells; plane 2 (the font) is out of reach.
TEST_F(VgaTextTest, OddEvenTextCellsAndAttributes) {
    const char* text = "Hi!";
    for (unsigned i = 0; text[i]; ++i) {
        // Characters go to even addresses and attributes to the odd address that follows.
        write(0xB8000 + 2 * i, static_cast<uint8_t>(text[i]));
        write(0xB8000 + 2 * i + 1, 0x1F);
    }
    EXPECT_EQ(read(0xB8000), 'H');
    EXPECT_EQ(read(0xB8001), 0x1F);
    EXPECT_EQ(read(0xB8004), '!');
    EXPECT_EQ(read(0xA0000), 0xFF);  // outside the B8000h window
    // Plane 2 stays zero because odd/even addressing sends host bytes to planes 0 and 1 only.
    for (unsigned o = 0; o < 6; ++o) EXPECT_EQ(vga->plane(2)[o], 0) << o;
    EXPECT_TRUE(screen.charbytes.empty());

    crtc(0x0E, 0x00);
    // Cursor location 82 = 1 * 80 + 2, i.e. row 1, column 2 on an 80-column screen.
    crtc(0x0F, 82);  // row 1, column 2
    vga->update();
    ASSERT_EQ(screen.texts.size(), 1u);
    const auto& t = screen.texts[0];
    EXPECT_EQ(t.columns, 80u);
    EXPECT_EQ(t.rows, 25u);
    EXPECT_EQ(t.char_width, 8);
    EXPECT_EQ(t.char_height, 16);
    EXPECT_EQ(t.cursor_x, 2u);
    EXPECT_EQ(t.cursor_y, 1u);
    // Cursor start register in the high byte and cursor end in the low byte, as
    // TextMapSelectAndCursorShapeReachTheScreen also shows.
    EXPECT_EQ(t.cursor_state, 0x0D0E);
    EXPECT_EQ(t.cells[0], 'H');
    EXPECT_EQ(t.cells[1], 0x1F);
    EXPECT_EQ(t.cells[4], '!');
    // On the first text update the previous cells are all zero.
    EXPECT_EQ(t.old_cells[0], 0);
    ASSERT_FALSE(screen.dims.empty());
    // 80 columns of 8 pixels and 25 rows of 16 lines give 640 x 400.
    EXPECT_EQ(screen.dims.back(), std::make_pair(640u, 400u));

    unsigned char* cells = nullptr;
    unsigned rows = 0, columns = 0;
    vga->get_text_snapshot(&cells, &rows, &columns);
    EXPECT_EQ(rows, 25u);
    EXPECT_EQ(columns, 80u);
    ASSERT_NE(cells, nullptr);
    // The snapshot holds character/attribute pairs, so index 2 is the second character.
    EXPECT_EQ(cells[2], 'i');
}

// The BIOS font load (IBM VGA Technical Reference, "Loading a Character Font"): plane 2
// only, sequential addressing, A0000h window, then text settings again.
TEST_F(VgaTextTest, FontLoadReachesPlaneTwoAndTheScreen) {
    // Map mask plane 2 only, sequential addressing (sequencer 04h = 07h), read map 2, write mode 0
    // and the A0000h 64 KB window: host offset n now reaches plane 2 offset n.
    seq(2, 0x04);
    seq(4, 0x07);
    gc(4, 0x02);
    gc(5, 0x00);
    gc(6, 0x04);
    const uint8_t glyph[16] = {0, 0, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0xC6, 0, 0, 0, 0};
    // Each character owns 32 bytes of plane 2, so the glyph for 'A' (41h) starts at 41h * 32 =
    // 2080.
    for (unsigned row = 0; row < 16; ++row) write(0xA0000 + 'A' * 32 + row, glyph[row]);
    EXPECT_EQ(read(0xA0000 + 'A' * 32 + 3), 0x38);
    // Restores odd/even text addressing; the checks below show the glyph reached the screen's font
    // copy by this point.
    seq(2, 0x03);
    seq(4, 0x02);
    gc(4, 0x00);
    gc(5, 0x10);
    gc(6, 0x0E);
    for (unsigned row = 0; row < 16; ++row) {
        EXPECT_EQ(vga->plane(2)[('A' * 32 + row)], glyph[row]) << row;
        EXPECT_EQ(screen.font_copy['A' * 32 + row], glyph[row]) << row;
    }
    // One character-byte report per glyph byte written.
    EXPECT_EQ(screen.charbytes.size(), 16u);
    // Plane 0 at the same offset is untouched since the map mask enabled plane 2 alone.
    EXPECT_EQ(vga->plane(0)['A' * 32 + 3], 0);
}

TEST_F(VgaTextTest, CursorBeforeDisplayStartIsHidden) {
    crtc(0x0C, 0x00);
    // Start address 80 is the first cell of row 1.
    crtc(0x0D, 80);  // display starts at row 1
    crtc(0x0E, 0x00);
    // Cursor at cell 5 is before the start address, so it is reported as hidden with both
    // coordinates FFFFh.
    crtc(0x0F, 5);
    // Byte 160 is cell 80, the first cell shown, hence cells[0].
    write(0xB8000 + 160, 'Z');
    vga->update();
    ASSERT_EQ(screen.texts.size(), 1u);
    EXPECT_EQ(screen.texts[0].cursor_x, 0xFFFFu);
    EXPECT_EQ(screen.texts[0].cursor_y, 0xFFFFu);
    EXPECT_EQ(screen.texts[0].cells[0], 'Z');
}

TEST_F(VgaTextTest, OneLineCharactersSkipTheUpdateEachTime) {
    crtc(0x09, 0x00);
    write(0xB8000, 'x');
    vga->update();
    vga->update();
    EXPECT_TRUE(screen.texts.empty());
    int skipped = 0;
    for (const auto& line : rig.vdbg.log) skipped += line == "character height = 1, skipping text update\n";
    EXPECT_EQ(skipped, 2);
    // A skipped update leaves the memory-changed flag set.
    EXPECT_TRUE(vga->memory_changed());
}

TEST_F(VgaTextTest, CodeFetchedFromTheWindowSeesPlaneZeroThenPlaneOne) {
    seq(2, 0x03);
    seq(4, 0x06);
    // A0000h-AFFFFh with odd/even disabled at the sequencer, so host offsets map straight onto
    // plane offsets.
    gc(6, 0x04);  // A0000h-AFFFFh, planes addressed directly
    // Map mask 3 stores 90h in both plane 0 and plane 1 at offset 10h.
    write(0xA0010, 0x90);
    unsigned char* p = vga->get_bus_fetch_ptr(0xA0010);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0x90);
    EXPECT_EQ(vga->get_bus_fetch_ptr(0xB0010)[0], 0x90);  // plane 1, offset 10h
    // D0000h is outside any mapped region, so no fetch pointer is returned.
    EXPECT_EQ(vga->get_bus_fetch_ptr(0xD0000), nullptr);
}

}  // namespace
