// The headless driver's off-screen display: code page 437 to Unicode, text cells drawn
// with the guest's font and the screen window's colours and cursor rules, graphics
// tiles through the palette, and the PNG and text files it writes.
#include <gtest/gtest.h>
#include <iconv.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/headless/screen_capture.h"

namespace {

// Encodes one code point into an empty string, so the result is exactly its UTF-8 bytes.
std::string utf8(char32_t c) {
    std::string s;
    append_utf8(s, c);
    return s;
}

// Control codes 01h and 03h and the code 7Fh map to printable symbols, 00h maps to a space, and
// ASCII maps to itself.
TEST(Cp437, KnownGlyphs) {
    struct Case {
        uint8_t code;
        char32_t unicode;
    } cases[] = {{0xB0, 0x2591}, {0xC9, 0x2554}, {0xCD, 0x2550}, {0xC4, 0x2500}, {0xDB, 0x2588}, {0x01, 0x263A},
                 {0x03, 0x2665}, {0x7F, 0x2302}, {0xE1, 0x00DF}, {0xFF, 0x00A0}, {0x41, U'A'},   {0x00, U' '}};
    for (const Case& c : cases) EXPECT_EQ(cp437_to_unicode(c.code), c.unicode) << std::hex << int(c.code);
}

// Checks codes 20h to FFh against the host's IBM437 converter, and skips on a host without one.
TEST(Cp437, UpperHalfAgreesWithTheHostConverter) {
    iconv_t cd = iconv_open("UTF-8", "IBM437");
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "the host has no IBM437 converter";
    for (unsigned code = 0x20; code <= 0xFF; ++code) {
        if (code == 0x7F) continue;  // the host maps the control code, the screen shows a glyph
        char in[1] = {static_cast<char>(code)};
        char out[8] = {};
        char* pin = in;
        char* pout = out;
        // One byte goes in, and the eight bytes out hold any UTF-8 sequence.
        size_t in_left = 1, out_left = sizeof out;
        ASSERT_NE(iconv(cd, &pin, &in_left, &pout, &out_left), static_cast<size_t>(-1)) << code;
        EXPECT_EQ(std::string(out, pout), utf8(cp437_to_unicode(static_cast<uint8_t>(code)))) << std::hex << code;
    }
    iconv_close(cd);
}

// One case for each UTF-8 length. For 00DFh, the bits 00011 011111 split into C3h and 9Fh.
TEST(Cp437, Utf8Encoding) {
    EXPECT_EQ(utf8(U'A'), "A");
    EXPECT_EQ(utf8(0x00DF), "\xC3\x9F");
    EXPECT_EQ(utf8(0x2591), "\xE2\x96\x91");
    EXPECT_EQ(utf8(0x1F600), "\xF0\x9F\x98\x80");
}

// gtest makes a new fixture for each test, so each test starts with only the glyphs SetUp writes,
// and the files named by temp_path are removed afterwards.
class ScreenCaptureTest : public ::testing::Test {
protected:
    // A glyph for 'A' in map 0 and for 'B' in map 1, 16 rows each.
    void SetUp() override {
        // Glyph slots are 32 bytes apart and map 1 starts at 4000h. 'A' in map 0 lights only the
        // top bit of row 2, which the tests read back as pixel (0, 2). 'B' is solid, but only in
        // map 1.
        for (unsigned row = 0; row < 16; ++row) {
            screen->set_text_charbyte(static_cast<unsigned short>('A' * 32 + row), row == 2 ? 0x80 : 0x00);
            screen->set_text_charbyte(static_cast<unsigned short>(0x4000 + 'B' * 32 + row), 0xFF);
        }
    }
    // Cells are character and attribute pairs on a screen of columns*8 by rows*16 pixels. The
    // default cursor at FFFFh with shape 2000h stays out of the picture.
    void text(const std::vector<uint8_t>& cells, unsigned columns, unsigned rows, unsigned long cx = 0xFFFF,
              unsigned long cy = 0xFFFF, unsigned short shape = 0x2000, int map_b = 0) {
        std::vector<uint8_t> copy = cells, old(cells.size());
        screen->dimension_update(columns * 8, rows * 16);
        screen->text_update(old.data(), copy.data(), cx, cy, shape, columns, 8, rows, 16, 0, map_b);
    }
    // mkstemp only finds an unused name: the file is removed at once, and the path with the suffix
    // is recorded for TearDown.
    std::string temp_path(const char* suffix) {
        char tmpl[] = "/tmp/zel-screen-XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        unlink(tmpl);
        paths.push_back(std::string(tmpl) + suffix);
        return paths.back();
    }
    void TearDown() override {
        for (const auto& p : paths) unlink(p.c_str());
    }

    std::unique_ptr<CScreenCapture> screen = std::make_unique<CScreenCapture>();
    std::vector<std::string> paths;
};

// 1Fh is white on blue. 9Fh sets bit 7, which brightens the background to 0000FFh instead of
// blinking. The second cell starts at x = 8.
TEST_F(ScreenCaptureTest, CellsUseTheGuestFontAndTheTextColours) {
    text({'A', 0x1F, 'A', 0x9F}, 2, 1);
    EXPECT_TRUE(screen->is_text());
    EXPECT_EQ(screen->width(), 16u);
    EXPECT_EQ(screen->height(), 16u);
    EXPECT_EQ(screen->pixel(0, 2), 0xFFFFFFu);  // the glyph's one pixel: white
    EXPECT_EQ(screen->pixel(1, 2), 0x000080u);  // blue background
    EXPECT_EQ(screen->pixel(0, 0), 0x000080u);
    EXPECT_EQ(screen->pixel(9, 2), 0x0000FFu);  // attribute bit 7: bright blue, no blinking
    EXPECT_EQ(screen->pixel(8, 2), 0xFFFFFFu);
}

// 'B' exists only in map 1. Attribute 07h has bit 3 clear and draws from the empty map 0, while
// 0Fh has bit 3 set and draws from map 1, as map_b selects.
TEST_F(ScreenCaptureTest, AttributeBitThreeSelectsTheSecondMap) {
    text({'B', 0x07, 'B', 0x0F}, 2, 1, 0xFFFF, 0xFFFF, 0x2000, 1);
    EXPECT_EQ(screen->pixel(0, 5), 0x000000u);  // map 0 has no 'B'
    EXPECT_EQ(screen->pixel(8, 5), 0xFFFFFFu);  // map 1 draws it in bright white
}

TEST_F(ScreenCaptureTest, CursorLines) {
    struct Case {
        unsigned short shape;
        std::vector<unsigned> inverted;
    } cases[] = {{0x0E0F, {14}}, {0x0E00, {14, 15}}, {0x2000, {}}, {0x0002, {0, 1}}};
    for (const Case& c : cases) {
        text({' ', 0x07}, 1, 1, 0, 0, c.shape);
        for (unsigned row = 0; row < 16; ++row) {
            bool inverted = std::find(c.inverted.begin(), c.inverted.end(), row) != c.inverted.end();
            EXPECT_EQ(screen->pixel(3, row), inverted ? 0xC0C0C0u : 0x000000u) << std::hex << c.shape << " row " << row;
        }
    }
}

// Row 0 is C9h, 'O', 'K', and C9h becomes U+2554, encoded E2 95 94. Row 1 holds spaces and a 00h
// that reads as blank, so it becomes an empty line.
TEST_F(ScreenCaptureTest, TextAsUtf8Lines) {
    text({0xC9, 0x07, 'O', 0x07, 'K', 0x07, ' ', 0x07, 0x00, 0x07, ' ', 0x07}, 3, 2);
    EXPECT_EQ(screen->text_utf8(), "\xE2\x95\x94OK\n\n");
    std::string path = temp_path(".txt");
    std::string why;
    ASSERT_TRUE(screen->write_text(path, &why)) << why;
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    EXPECT_EQ(std::string(buf, n), "\xE2\x95\x94OK\n\n");
}

// Palette bytes are used as 8-bit values. The tile at (2, 1) covers pixels 32..47 by 16..31, so
// tile[17], at row 1 column 1, lands on (33, 17).
TEST_F(ScreenCaptureTest, TilesGoThroughThePalette) {
    screen->palette_change(3, 0xFC, 0x80, 0x04);
    screen->dimension_update(320, 200);
    std::vector<uint8_t> tile(256, 0);
    tile[17] = 3;
    screen->graphics_tile_update(tile.data(), 2, 1, 16, 16);
    EXPECT_FALSE(screen->is_text());
    EXPECT_EQ(screen->text_utf8(), "");
    EXPECT_EQ(screen->pixel(33, 17), 0xFC8004u);
    EXPECT_EQ(screen->pixel(32, 16), 0x000000u);
    // A palette change does not recolour what is already drawn.
    screen->palette_change(3, 0, 0, 0);
    EXPECT_EQ(screen->pixel(33, 17), 0xFC8004u);
    screen->clear_screen();
    EXPECT_EQ(screen->pixel(33, 17), 0x000000u);
}

// Entry 0 was never set and reads black, both at tile[0] on (32, 16) and outside the tile at (0,
// 0). libpng converts the file to 3-byte RGB rows of 48 pixels.
TEST_F(ScreenCaptureTest, PngReadsBackWithLibpng) {
    screen->palette_change(1, 0x10, 0x20, 0x30);
    screen->dimension_update(48, 32);
    std::vector<uint8_t> tile(256, 1);
    tile[0] = 0;
    screen->graphics_tile_update(tile.data(), 2, 1, 16, 16);
    std::string path = temp_path(".png");
    std::string why;
    ASSERT_TRUE(screen->write_png(path, &why)) << why;

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    EXPECT_EQ(image.width, 48u);
    EXPECT_EQ(image.height, 32u);
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    auto at = [&](unsigned x, unsigned y) {
        const png_byte* p = &rgb[(y * 48 + x) * 3];
        return static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
    };
    EXPECT_EQ(at(32, 16), 0x000000u);
    EXPECT_EQ(at(33, 16), 0x102030u);
    EXPECT_EQ(at(47, 31), 0x102030u);
    EXPECT_EQ(at(0, 0), 0x000000u);
}

// A missing directory makes write_png return false and give a reason.
TEST_F(ScreenCaptureTest, UnwritablePathIsReported) {
    std::string why;
    EXPECT_FALSE(screen->write_png("/nonexistent-dir/zel/shot.png", &why));
    EXPECT_FALSE(why.empty());
}

}  // namespace
