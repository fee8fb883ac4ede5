// Firmware that drives the chipset the way a BIOS does, executed from the reset vector
// out of the flash chip by the headless driver.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/headless/runner.h"

namespace {

std::string slurp(FILE* f) {
    std::string s;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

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
    char tmpl[] = "/tmp/zel-chipset-rom-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(ZEL_SOURCE_DIR);  // the shipped ./flashdb.ini

    const std::string rom = std::string(ZEL_BINARY_DIR) + "/firmware/tests/chipset_flash.bin";
    const std::string vm = dir + "/m.vm";
    FILE* f = fopen(vm.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "[memory]\nmegs=16\n[sysboard]\nrom=%s\nflash=SST49LF002A\n[misc]\nlogfilename=%s/m.log\n", rom.c_str(),
            dir.c_str());
    fclose(f);

    HeadlessOptions o;
    o.config = vm;
    o.until_post = 0xAA;
    o.timeout_seconds = 60;
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    const int code = run_headless(o, out, err);
    const std::string out_text = slurp(out), err_text = slurp(err);
    fclose(out);
    fclose(err);
    std::filesystem::current_path(old_cwd);

    EXPECT_EQ(code, EXIT_REACHED) << out_text << err_text;
    EXPECT_NE(out_text.find("chipset test: pass\n"), std::string::npos) << out_text;
    for (const char* step : {"POST 21h", "POST 23h", "POST 25h", "POST 26h"}) {
        EXPECT_NE(out_text.find(step), std::string::npos) << step;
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
    std::filesystem::remove_all(dir);
}

}  // namespace
