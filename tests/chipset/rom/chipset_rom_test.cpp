// Firmware that drives the chipset the way a BIOS does, executed from the reset vector
// out of the flash chip by the headless driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/firmware_run.h"

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> v;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        int c;
        while ((c = fgetc(f)) != EOF) v.push_back(static_cast<uint8_t>(c));
        fclose(f);
    }
    return v;
}

TEST(ChipsetRom, FlashIdentifyProgramAndShadowingFromTheResetVector) {
    firmware_run::Scratch scratch;
    const std::string rom = firmware_run::image("tests/chipset_flash");
    const firmware_run::Result r = firmware_run::run_until_pass(scratch, rom);

    EXPECT_EQ(r.code, EXIT_REACHED) << r.out << r.err;
    EXPECT_NE(r.out.find("chipset test: pass\n"), std::string::npos) << r.out;
    for (const char* step : {"POST 21h", "POST 23h", "POST 25h", "POST 26h"}) {
        EXPECT_NE(r.out.find(step), std::string::npos) << step;
    }
    // The firmware's byte program reached the chip: the side file differs from the
    // untouched image in exactly that byte, programmed from FFh to 5Ah.
    const std::vector<uint8_t> image = read_file(rom), side = read_file(rom + ".modified");
    ASSERT_EQ(side.size(), image.size());
    int differences = 0;
    for (size_t i = 0; i < image.size(); ++i) {
        if (image[i] == side[i]) continue;
        ++differences;
        EXPECT_EQ(image[i], 0xFF);
        EXPECT_EQ(side[i], 0x5A);
    }
    EXPECT_EQ(differences, 1);
    std::filesystem::remove(rom + ".modified");
}

}  // namespace
