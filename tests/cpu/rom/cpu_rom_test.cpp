// The processor test ROM run from the reset vector by the headless driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/firmware_run.h"

TEST(CpuRom, BasicInstructionsProtectedModeAndPagingFromTheResetVector) {
    firmware_run::Scratch scratch;
    const std::string rom = firmware_run::image("tests/cpu_basic");
    const firmware_run::Result r = firmware_run::run_until_pass(scratch, rom);
    // The leftover .modified file beside the image is deleted right after the run, before any
    // expectation is checked, so it is gone whether the test passes or fails.
    std::filesystem::remove(rom + ".modified");

    EXPECT_EQ(r.code, EXIT_REACHED) << r.out << r.err;
    EXPECT_NE(r.out.find("cpu basic: pass\n"), std::string::npos) << r.out << r.err;
    // Each POST code only has to appear somewhere in the output, because find searches the whole
    // text and the order of the steps is not checked.
    for (const char* step : {"POST 31h", "POST 34h", "POST 35h", "POST 36h", "POST 37h"})
        EXPECT_NE(r.out.find(step), std::string::npos) << step << "\n" << r.out;
}
