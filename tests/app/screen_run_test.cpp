// --screen end to end: firmware from the reset vector programs the VGA itself (text
// mode 3 with its own glyphs, or mode 13h with its own DAC colours), and the files
// the driver writes when the run stops show what the guest drew.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/headless/options.h"
#include "app/headless/runner.h"
#include "support/firmware_run.h"

namespace {

std::string read_file(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "";
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

struct Png {
    unsigned width = 0, height = 0;
    std::vector<png_byte> rgb;
    uint32_t at(unsigned x, unsigned y) const {
        const png_byte* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
    }
};

bool read_png(const std::string& path, Png* out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    out->width = image.width;
    out->height = image.height;
    out->rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr) != 0;
}

class ScreenRun : public ::testing::Test {
protected:
    int run(const std::string& rom, const std::string& shot, const std::string& extra = "") {
        HeadlessOptions o;
        o.config = scratch.write_vm(rom, extra);
        o.until_halt = true;
        o.timeout_seconds = 120;
        o.screen = shot;
        return firmware_run::run(o).code;
    }
    static std::string firmware(const char* name) { return firmware_run::image(name); }
    firmware_run::Scratch scratch;
    const std::string& dir = scratch.dir;
};

TEST(ScreenOption, Parses) {
    HeadlessOptions o;
    std::string error;
    const char* a[] = {"zel-headless", "m.vm", "--screen", "shot.png"};
    ASSERT_TRUE(parse_headless_options(4, a, &o, &error)) << error;
    EXPECT_EQ(o.screen, "shot.png");
    const char* b[] = {"zel-headless", "--screen=x/y.png", "m.vm"};
    ASSERT_TRUE(parse_headless_options(3, b, &o, &error)) << error;
    EXPECT_EQ(o.screen, "x/y.png");
    const char* c[] = {"zel-headless", "m.vm", "--screen"};
    EXPECT_FALSE(parse_headless_options(3, c, &o, &error));
    const char* d[] = {"zel-headless", "m.vm", "--screen="};
    EXPECT_FALSE(parse_headless_options(3, d, &o, &error));
    EXPECT_NE(std::string(usage_text()).find("--screen FILE"), std::string::npos);
}

TEST_F(ScreenRun, TextModeGivesPictureAndCharacters) {
    const std::string shot = dir + "/text.png";
    ASSERT_EQ(run(firmware("tests/vga_text"), shot), EXIT_REACHED);
    std::string expected = "ZZ\n\xE2\x96\x91\n";
    for (int i = 0; i < 23; ++i) expected += "\n";
    EXPECT_EQ(read_file(shot + ".txt"), expected);

    Png png;
    ASSERT_TRUE(read_png(shot, &png));
    EXPECT_EQ(png.width, 640u);
    EXPECT_EQ(png.height, 400u);
    // 'Z', row 2 of the glyph is FEh: seven white pixels on blue.
    for (unsigned x = 0; x < 7; ++x) EXPECT_EQ(png.at(x, 2), 0xFFFFFFu) << x;
    EXPECT_EQ(png.at(7, 2), 0x000080u);
    EXPECT_EQ(png.at(8 + 2, 2), 0xFFFFFFu);
    // The shade glyph in row 1: 22h then 88h, yellow on red.
    EXPECT_EQ(png.at(2, 16), 0xFFFF00u);
    EXPECT_EQ(png.at(0, 16), 0x800000u);
    EXPECT_EQ(png.at(0, 17), 0xFFFF00u);
    // The cursor after the two letters: line 14 of cell (2, 0) inverted.
    EXPECT_EQ(png.at(16, 14), 0xC0C0C0u);
    EXPECT_EQ(png.at(16, 13), 0x000000u);
    EXPECT_EQ(png.at(16, 15), 0x000000u);
}

TEST_F(ScreenRun, GraphicsModeGivesPictureThroughTheDac) {
    const std::string shot = dir + "/m13.png";
    FILE* stale = fopen((shot + ".txt").c_str(), "w");
    ASSERT_NE(stale, nullptr);
    fclose(stale);
    ASSERT_EQ(run(firmware("tests/vga_mode13"), shot), EXIT_REACHED);
    EXPECT_FALSE(exists(shot + ".txt"));

    Png png;
    ASSERT_TRUE(read_png(shot, &png));
    EXPECT_EQ(png.width, 320u);
    EXPECT_EQ(png.height, 200u);
    EXPECT_EQ(png.at(0, 0), 0x0000FCu);      // DAC 3: blue, 63 x 4
    EXPECT_EQ(png.at(319, 199), 0x00FC00u);  // DAC 2: green
    EXPECT_EQ(png.at(10, 20), 0xFC0000u);    // the square, DAC 1
    EXPECT_EQ(png.at(29, 39), 0xFC0000u);
    EXPECT_EQ(png.at(30, 39), 0x000000u);
    EXPECT_EQ(png.at(10, 40), 0x000000u);
    EXPECT_EQ(png.at(5, 5), 0x000000u);
}

TEST_F(ScreenRun, VbeFrameThroughItsBanks) {
    const std::string shot = dir + "/vbe.png";
    ASSERT_EQ(run(firmware("tests/vga_vbe"), shot), EXIT_REACHED);
    Png png;
    ASSERT_TRUE(read_png(shot, &png));
    EXPECT_EQ(png.width, 640u);
    EXPECT_EQ(png.height, 480u);
    EXPECT_EQ(png.at(0, 0), 0xFCFCFCu);
    EXPECT_EQ(png.at(639, 0), 0xFCFCFCu);
    EXPECT_EQ(png.at(0, 1), 0x000000u);
    EXPECT_EQ(png.at(384, 409), 0xFCFC00u);
    EXPECT_EQ(png.at(383, 409), 0x000000u);
    EXPECT_EQ(png.at(639, 479), 0xFCFC00u);
    EXPECT_FALSE(exists(shot + ".txt"));
}

// The demo machine with a real VGA BIOS (Debian's SeaVGABIOS build, installed by
// scripts/setup.sh): the demo firmware shadows and starts it, sets mode 3 through
// INT 10h and writes its POST screen with INT 10h teletype.
TEST_F(ScreenRun, DemoPostScreenThroughARealVideoBios) {
    const char* vgabios = "/usr/share/seabios/vgabios-isavga.bin";
    if (!exists(vgabios)) GTEST_SKIP() << vgabios << " is not installed (scripts/setup.sh installs seabios)";
    const std::string shot = dir + "/demo.png";
    ASSERT_EQ(run(firmware("demo/demo_bios"), shot, std::string("[vga]\nrom=") + vgabios + "\n"), EXIT_REACHED);
    const std::string text = read_file(shot + ".txt");
    EXPECT_EQ(text.rfind("\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90 ZEL demo BIOS ", 0), 0u) << text;
    for (const char* line : {"Host bridge: 8086:1130 (82815EP)\n", "Memory:      16 MB (SPD: 64 MB DIMM, CAS latency 3)\n",
                             " bytes, shadowed\n",
                             "POST codes:  01 02 03 04 05 06 07 08 09 0A 0B 0C\n", "POST complete.\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_NE(text.find("Processor:   GenuineIntel"), std::string::npos) << text;
    EXPECT_NE(text.find("Video BIOS:  C000:0000, "), std::string::npos) << text;
    Png png;
    ASSERT_TRUE(read_png(shot, &png));
    EXPECT_EQ(png.width, 640u);
    EXPECT_EQ(png.height, 400u);
}

}  // namespace
