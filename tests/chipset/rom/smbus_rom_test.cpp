// Firmware that reads the memory module's SPD and the hardware monitor over the SMBus
// the way a BIOS sizes memory, executed from the reset vector by the headless driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/firmware_run.h"

namespace {

TEST(SmbusRom, SpdAndHardwareMonitorFromTheResetVector) {
    firmware_run::Scratch scratch;
    const std::string rom = firmware_run::image("tests/smbus_spd");
    const firmware_run::Result r = firmware_run::run_until_pass(scratch, rom);
    std::filesystem::remove(rom + ".modified");

    EXPECT_EQ(r.code, EXIT_REACHED) << r.out << r.err;
    EXPECT_NE(r.out.find("smbus test: pass\n"), std::string::npos) << r.out;
    for (const char* step : {"POST 33h", "POST 35h", "POST 36h", "POST 37h"}) {
        EXPECT_NE(r.out.find(step), std::string::npos) << step;
    }
}

}  // namespace
