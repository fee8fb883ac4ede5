// The protected-mode and system-management test ROMs, each run from the reset vector
// by the headless driver until POST AAh (pass) or a halt after EEh (fail).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/firmware_run.h"

namespace {

// rom is an image name under tests/, and pass_line is the exact text the output must contain,
// trailing newline included.
struct RomCase {
    const char* rom;
    const char* pass_line;
};

// The fixture adds nothing; each test instance gets its RomCase through GetParam.
class PmRom : public ::testing::TestWithParam<RomCase> {};

}  // namespace

TEST_P(PmRom, ReachesPostAA) {
    const RomCase& c = GetParam();
    firmware_run::Scratch scratch;
    const std::string rom = firmware_run::image(std::string("tests/") + c.rom);
    const firmware_run::Result r = firmware_run::run_until_pass(scratch, rom);
    std::filesystem::remove(rom + ".modified");

    // A pass needs both results: the driver's exit code must be EXIT_REACHED and the ROM's own
    // pass line must be printed.
    EXPECT_EQ(r.code, EXIT_REACHED) << r.out << r.err;
    EXPECT_NE(r.out.find(c.pass_line), std::string::npos) << r.out << r.err;
}

// The name generator returns the rom field, so each instance is named after its image, as in
// Roms/PmRom.ReachesPostAA/pm_v86. Rom names must therefore be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Roms, PmRom,
                         ::testing::Values(RomCase{"pm_switch", "pm switch: pass\n"},
                                           RomCase{"pm_faults", "pm faults: pass\n"},
                                           RomCase{"pm_rings", "pm rings: pass\n"},
                                           RomCase{"smm_apm", "smm apm: pass\n"},
                                           RomCase{"pm_bios_flow", "bios flow: pass\n"},
                                           RomCase{"pm_tasks", "pm tasks: pass\n"},
                                           RomCase{"pm_v86", "pm v86: pass\n"},
                                           RomCase{"pm_v86_tasks", "pm v86 tasks: pass\n"}),
                         [](const ::testing::TestParamInfo<RomCase>& info) { return std::string(info.param.rom); });
