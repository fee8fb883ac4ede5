// The protected-mode and system-management test ROMs, each run from the reset vector
// by the headless driver until POST AAh (pass) or a halt after EEh (fail).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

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

struct RomCase {
    const char* rom;
    const char* pass_line;
};

class PmRom : public ::testing::TestWithParam<RomCase> {};

}  // namespace

TEST_P(PmRom, ReachesPostAA) {
    const RomCase& c = GetParam();
    char tmpl[] = "/tmp/zel-pm-rom-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(ZEL_SOURCE_DIR);  // the shipped ./flashdb.ini

    const std::string rom = std::string(ZEL_BINARY_DIR) + "/firmware/tests/" + c.rom + ".bin";
    const std::string vm = dir + "/m.vm";
    FILE* f = fopen(vm.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "[memory]\nmegs=16\n[sysboard]\nrom=%s\nflash=SST49LF002A\n[misc]\nlogfilename=%s/m.log\n",
            rom.c_str(), dir.c_str());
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
    std::filesystem::remove(rom + ".modified");
    std::filesystem::remove_all(dir);

    EXPECT_EQ(code, EXIT_REACHED) << out_text << err_text;
    EXPECT_NE(out_text.find(c.pass_line), std::string::npos) << out_text << err_text;
}

INSTANTIATE_TEST_SUITE_P(Roms, PmRom,
                         ::testing::Values(RomCase{"pm_switch", "pm switch: pass\n"},
                                           RomCase{"pm_faults", "pm faults: pass\n"},
                                           RomCase{"pm_rings", "pm rings: pass\n"},
                                           RomCase{"smm_apm", "smm apm: pass\n"},
                                           RomCase{"pm_bios_flow", "bios flow: pass\n"}),
                         [](const ::testing::TestParamInfo<RomCase>& info) { return std::string(info.param.rom); });
