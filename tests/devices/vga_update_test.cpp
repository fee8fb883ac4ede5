// The update pass: which tiles are dirty, what a redrawn tile holds in the planar,
// CGA and 256-colour layouts, what text updates carry, and the reported failures.
#include "vga_fixture.h"

namespace {

class VgaPlanarUpdateTest : public VgaTest {
protected:
    void SetUp() override {
        VgaTest::SetUp();
        set_mode(kMode12);
        vga->update();  // the whole screen after the mode set
        screen.tiles.clear();
    }
    // One pixel of colour `colour` through set/reset and the bit mask.
    void put_pixel(unsigned x, unsigned y, unsigned colour) {
        gc(0, colour);
        gc(1, 0x0F);
        gc(8, 0x80 >> (x % 8));
        const unsigned addr = 0xA0000 + y * 80 + x / 8;
        read(addr);  // latches keep the other pixels of the byte
        write(addr, 0xFF);
    }
};

TEST_F(VgaPlanarUpdateTest, ModeSetDrawsTheWholeScreen) {
    ASSERT_FALSE(screen.dims.empty());
    EXPECT_EQ(screen.dims.back(), std::make_pair(640u, 480u));
    vga->update();
    EXPECT_TRUE(screen.tiles.empty());  // nothing changed since
}

TEST_F(VgaPlanarUpdateTest, OnlyTheTileUnderAWriteIsRedrawn) {
    put_pixel(37, 20, 0x0C);  // tile (2, 1)
    for (unsigned r = 0; r < 30; ++r)
        for (unsigned c = 0; c < 40; ++c) EXPECT_EQ(vga->tile_dirty(c, r), c == 2 && r == 1) << c << "," << r;
    vga->update();
    ASSERT_EQ(screen.tiles.size(), 1u);
    const auto& t = screen.tiles[0];
    EXPECT_EQ(t.x, 2u);
    EXPECT_EQ(t.y, 1u);
    // Colour 0Ch through attribute palette register 0Ch (3Ch in mode 12h).
    EXPECT_EQ(t.pixels[4 * 16 + 5], 0x3C);
    EXPECT_EQ(t.pixels[4 * 16 + 4], 0x00);
    EXPECT_FALSE(vga->tile_dirty(2, 1));
    screen.tiles.clear();
    vga->update();
    EXPECT_TRUE(screen.tiles.empty());
}

TEST_F(VgaPlanarUpdateTest, AttributePaletteAndColourSelectMakeTheIndex) {
    put_pixel(0, 0, 0x0C);
    struct Case {
        uint8_t mode_control, colour_select, plane_enable;
        uint8_t expected;
    } cases[] = {
        {0x01, 0x0, 0xF, 0x3C},        // palette register as it is (6 bits)
        {0x01, 0xC, 0xF, 0xC0 | 0x3C}, // colour select bits 3-2 give index bits 7-6
        {0x81, 0x5, 0xF, 0x5C},        // internal palette size: colour select bits 3-0 above 4 bits
        {0x01, 0x0, 0x3, 0x00},        // colour plane enable masks the planes first
    };
    for (const Case& c : cases) {
        in(0x3DA);
        out(0x3C0, 0x10), out(0x3C0, c.mode_control);
        out(0x3C0, 0x14), out(0x3C0, c.colour_select);
        out(0x3C0, 0x12), out(0x3C0, c.plane_enable);
        out(0x3C0, 0x20);
        // Re-enabling the video marks every tile.
        in(0x3DA);
        out(0x3C0, 0x00);
        out(0x3C0, 0x00);
        out(0x3C0, 0x20);
        screen.tiles.clear();
        vga->update();
        ASSERT_FALSE(screen.tiles.empty());
        EXPECT_EQ(screen.tiles[0].pixels[0], c.expected) << std::hex << int(c.mode_control) << "/"
                                                         << int(c.colour_select);
    }
}

TEST_F(VgaPlanarUpdateTest, GraphicsModeHasNoTextSnapshot) {
    unsigned char* cells = reinterpret_cast<unsigned char*>(this);
    unsigned rows = 7, columns = 7;
    vga->get_text_snapshot(&cells, &rows, &columns);
    EXPECT_EQ(rows, 0u);
    EXPECT_EQ(columns, 0u);
    EXPECT_EQ(cells, reinterpret_cast<unsigned char*>(this));
}

TEST_F(VgaPlanarUpdateTest, ShiftRegisterModeThreeIsReported) {
    gc(5, 0x60);
    put_pixel(0, 0, 1);
    vga->update();
    ASSERT_EQ(rig.vdbg.panics.size(), 1u);
    EXPECT_EQ(rig.vdbg.panics[0], "update: shift_reg == 3");
    EXPECT_FALSE(vga->memory_changed());
}

// Mode 04h, CGA 320 x 200 in four colours (IBM VGA Technical Reference parameter table).
inline constexpr VgaModeTable kMode04 = {
    0x63,
    {0x03, 0x09, 0x03, 0x00, 0x02},
    {0x2D, 0x27, 0x28, 0x90, 0x2B, 0x80, 0xBF, 0x1F, 0x00, 0xC1, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x14, 0x00, 0x96, 0xB9, 0xA2, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x0F, 0x00, 0xFF},
    {0x00, 0x13, 0x15, 0x17, 0x02, 0x04, 0x06, 0x07, 0x10, 0x11, 0x12,
     0x13, 0x14, 0x15, 0x16, 0x17, 0x01, 0x00, 0x03, 0x00, 0x00},
};

TEST_F(VgaTest, CgaLayoutInterleavesScanLines) {
    set_mode(kMode04);
    vga->update();
    screen.tiles.clear();
    EXPECT_EQ(screen.dims.back(), std::make_pair(320u, 200u));
    write(0xB8000, 0xE4);                  // line 0, pixels 0-3: colours 3, 2, 1, 0
    write(0xB8000 + 0x2000 + 80 * 8, 0x40); // line 17, pixel 0: colour 1
    EXPECT_TRUE(vga->tile_dirty(0, 0));
    EXPECT_TRUE(vga->tile_dirty(0, 1));
    vga->update();
    ASSERT_EQ(screen.tiles.size(), 2u);
    const uint8_t* p = screen.tiles[0].pixels.data();
    EXPECT_EQ(p[0], 0x17);
    EXPECT_EQ(p[1], 0x15);
    EXPECT_EQ(p[2], 0x13);
    EXPECT_EQ(p[3], 0x00);
    EXPECT_EQ(screen.tiles[1].pixels[1 * 16 + 0], 0x13);
}

TEST_F(VgaTest, ChainFourNeedsTheHighPage) {
    set_mode(kMode13);
    out(0x3C2, 0x43);  // odd/even page bit clear
    write(0xA0000, 1);
    vga->update();
    write(0xA0000, 2);
    vga->update();
    ASSERT_EQ(rig.vdbg.panics.size(), 2u);
    EXPECT_EQ(rig.vdbg.panics[1], "update: select_high_bank != 1");
}

TEST_F(VgaTest, UnchainedTwoFiftySixColours) {
    set_mode(kMode13);
    seq(4, 0x06);  // chain 4 off: pixel x in plane x mod 4, 80 bytes a line
    vga->update();
    screen.tiles.clear();
    seq(2, 1u << (21 % 4));
    write(0xA0000 + 3 * 80 + 21 / 4, 0x77);  // pixel (21, 3)
    vga->update();
    ASSERT_EQ(screen.tiles.size(), 1u);
    EXPECT_EQ(screen.tiles[0].x, 1u);
    EXPECT_EQ(screen.tiles[0].y, 0u);
    EXPECT_EQ(screen.tiles[0].pixels[3 * 16 + 5], 0x77);
}

TEST_F(VgaPlanarUpdateTest, StartAddressMovesThePicture) {
    put_pixel(0, 1, 0x0C);  // byte 80: line 1
    crtc(0x0C, 0x00);
    crtc(0x0D, 80);  // the display starts at line 1
    vga->update();
    ASSERT_FALSE(screen.tiles.empty());
    EXPECT_EQ(screen.tiles[0].pixels[0], 0x3C);
    screen.tiles.clear();
    put_pixel(17, 2, 0x0C);  // memory line 2 is screen line 1, tile (1, 0)
    for (unsigned r = 0; r < 30; ++r)
        for (unsigned c = 0; c < 40; ++c) EXPECT_EQ(vga->tile_dirty(c, r), c == 1 && r == 0) << c << "," << r;
}

TEST_F(VgaTest, TextUpdatesCarryThePreviousCells) {
    set_mode(kMode03);
    write(0xB8000, 'A');
    vga->update();
    write(0xB8000, 'B');
    vga->update();
    ASSERT_EQ(screen.texts.size(), 2u);
    EXPECT_EQ(screen.texts[1].old_cells[0], 'A');
    EXPECT_EQ(screen.texts[1].cells[0], 'B');
    // The size went to the screen once.
    EXPECT_EQ(std::count(screen.dims.begin(), screen.dims.end(), std::make_pair(640u, 400u)), 1);
}

TEST_F(VgaTest, TextMapSelectAndCursorShapeReachTheScreen) {
    set_mode(kMode03);
    seq(3, 0x04);  // map A 0, map B 1
    crtc(0x0A, 0x20);
    crtc(0x0B, 0x0F);
    vga->update();
    ASSERT_EQ(screen.texts.size(), 1u);
    EXPECT_EQ(screen.texts[0].map_a, 0);
    EXPECT_EQ(screen.texts[0].map_b, 1);
    EXPECT_EQ(screen.texts[0].cursor_state, 0x200F);
}

TEST_F(VgaTest, TooManyTextRowsAreReportedAndCut) {
    set_mode(kMode03);
    crtc(0x09, 0x01);  // two lines a character
    crtc(0x07, 0x5F);  // VDE bits 8 and 9
    crtc(0x12, 0xFF);  // VDE 1023: 512 rows
    vga->update();
    ASSERT_EQ(rig.vdbg.panics.size(), 1u);
    EXPECT_EQ(rig.vdbg.panics[0].rfind("VGA::update: text rows > 400\n\tVDE = 1023\n", 0), 0u);
    ASSERT_EQ(screen.texts.size(), 1u);
    EXPECT_EQ(screen.texts[0].rows * screen.texts[0].columns * 2, 64000u);
    unsigned char* cells = nullptr;
    unsigned rows = 0, columns = 0;
    vga->get_text_snapshot(&cells, &rows, &columns);
    EXPECT_EQ(rows, screen.texts[0].rows);
    EXPECT_EQ(columns, 80u);
}

class VgaWithoutScreenTest : public VgaTest {
protected:
    void SetUp() override {
        with_screen = false;
        VgaTest::SetUp();
    }
};

TEST_F(VgaWithoutScreenTest, WorksTheSame) {
    set_mode(kMode03);
    write(0xB8000, 'Q');
    out(0x3C8, 0);
    for (int i = 0; i < 3; ++i) out(0x3C9, 0x10);
    vga->update();
    vga->timer(vga->update_timer_index());
    unsigned char* cells = nullptr;
    unsigned rows = 0, columns = 0;
    vga->get_text_snapshot(&cells, &rows, &columns);
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cells[0], 'Q');
    set_mode(kMode13);
    write(0xA0000, 1);
    vga->update();
    EXPECT_FALSE(vga->memory_changed());
}

}  // namespace
