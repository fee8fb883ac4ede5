// Firmware that reads the memory module's SPD and the hardware monitor over the SMBus
// the way a BIOS sizes memory, executed from the reset vector by the headless driver.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/headless/runner.h"

namespace {

std::string slurp_file(FILE* f) {
    std::string s;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

TEST(SmbusRom, SpdAndHardwareMonitorFromTheResetVector) {
    char tmpl[] = "/tmp/zel-smbus-rom-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(ZEL_SOURCE_DIR);  // the shipped ./flashdb.ini

    const std::string rom = std::string(ZEL_BINARY_DIR) + "/firmware/tests/smbus_spd.bin";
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
    const std::string out_text = slurp_file(out), err_text = slurp_file(err);
    fclose(out);
    fclose(err);
    std::filesystem::current_path(old_cwd);
    std::filesystem::remove(rom + ".modified");
    std::filesystem::remove_all(dir);

    EXPECT_EQ(code, EXIT_REACHED) << out_text << err_text;
    EXPECT_NE(out_text.find("smbus test: pass\n"), std::string::npos) << out_text;
    for (const char* step : {"POST 33h", "POST 35h", "POST 36h", "POST 37h"}) {
        EXPECT_NE(out_text.find(step), std::string::npos) << step;
    }
}

}  // namespace
