// The headless driver end to end: configuration, machine, firmware from the reset
// vector, what it prints and how it exits.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/firmware_run.h"

namespace {

using firmware_run::read_text;

class Headless : public ::testing::Test {
protected:
    std::string write_vm(const std::string& rom, const std::string& extra = "") {
        return scratch.write_vm(rom, extra);
    }
    int run(const HeadlessOptions& o) {
        firmware_run::Result r = firmware_run::run(o);
        stdout_text = r.out;
        stderr_text = r.err;
        return r.code;
    }
    static std::string firmware(const char* name) { return firmware_run::image(name); }
    std::string last_line() const {
        std::string s = stdout_text;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s.substr(s.rfind('\n') + 1);
    }
    firmware_run::Scratch scratch;
    const std::string& dir = scratch.dir;
    std::string stdout_text, stderr_text;
    std::string o_rom;
};

TEST_F(Headless, MissingConfigurationIsASetupError) {
    HeadlessOptions o;
    o.config = dir + "/nope.vm";
    EXPECT_EQ(run(o), EXIT_SETUP);
    EXPECT_EQ(last_line().rfind("summary reason=error instructions=0 post=00", 0), 0u) << stdout_text;
    EXPECT_NE(stderr_text.find("nope.vm"), std::string::npos);
}

TEST_F(Headless, MissingRomIsReportedAndNothingIsRun) {
    HeadlessOptions o;
    o.config = write_vm(dir + "/absent.bin");
    o.until_halt = true;
    int code = run(o);
    EXPECT_NE(code, EXIT_REACHED);
    EXPECT_NE(stderr_text.find("absent.bin"), std::string::npos) << stderr_text;
    EXPECT_NE(last_line().find("summary reason="), std::string::npos);
}

TEST_F(Headless, BusTestRomReportsThroughEveryConsole) {
    HeadlessOptions o;
    o.config = write_vm(firmware("tests/bus_ports"));
    o.until_post = 0xAA;
    o.timeout_seconds = 60;
    ASSERT_EQ(run(o), EXIT_REACHED) << stdout_text << stderr_text;
    EXPECT_NE(stdout_text.find("POST 11h\n"), std::string::npos);
    EXPECT_NE(stdout_text.find("BIOS: bus test: BIOS message line\n"), std::string::npos);
    EXPECT_NE(stdout_text.find("bus test: debug console\n"), std::string::npos);
    EXPECT_NE(stdout_text.find("bus test: pass\n"), std::string::npos);
    EXPECT_EQ(last_line().rfind("summary reason=until-post instructions=", 0), 0u) << last_line();
    EXPECT_NE(last_line().find(" post=AA "), std::string::npos);
}

TEST_F(Headless, InstructionLimitStopsOnTheExactCount) {
    HeadlessOptions o;
    o.config = write_vm(firmware("demo/demo_bios"));
    o.max_instructions = 7;
    EXPECT_EQ(run(o), EXIT_REACHED) << stdout_text << stderr_text;
    EXPECT_EQ(last_line().rfind("summary reason=max-instructions instructions=7 ", 0), 0u) << last_line();
}

TEST_F(Headless, DemoHaltsAndAWantedPostThatNeverComesIsNotSuccess) {
    HeadlessOptions o;
    o.config = write_vm(firmware("demo/demo_bios"));
    o.until_halt = true;
    o.timeout_seconds = 60;
    EXPECT_EQ(run(o), EXIT_REACHED) << stdout_text << stderr_text;
    EXPECT_NE(stdout_text.find("ZEL demo BIOS"), std::string::npos);
    EXPECT_EQ(last_line().rfind("summary reason=until-halt ", 0), 0u);

    o.until_halt = false;
    o.until_post = 0x55;
    EXPECT_EQ(run(o), EXIT_HALTED);
}

TEST_F(Headless, LogFileGetsTheMachinesLifecycle) {
    HeadlessOptions o;
    o.config = write_vm(firmware("demo/demo_bios"));
    o.max_instructions = 3;
    run(o);
    FILE* f = fopen((dir + "/m.log").c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string log = read_text(f);
    fclose(f);
    EXPECT_NE(log.find("VM::create: *** creating new Virtual Machine, local time = "), std::string::npos);
    EXPECT_NE(log.find("VM::create: *** Virtual Machine created successfuly\n"), std::string::npos);
    EXPECT_NE(log.find("VM::destroy: *** Virtual Machine destroyed successfuly"), std::string::npos);
}

TEST_F(Headless, ConfigurationKeepsItsOwnKeysAfterTheSession) {
    std::string path = write_vm(firmware("demo/demo_bios"), "; a comment the user wrote\n[ne2k]\nvalid=7\n");
    HeadlessOptions o;
    o.config = path;
    o.max_instructions = 1;
    run(o);
    FILE* f = fopen(path.c_str(), "r");
    std::string text = read_text(f);
    fclose(f);
    EXPECT_NE(text.find("; a comment the user wrote\n[ne2k]\nvalid=7\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ips=1000000"), std::string::npos);
}

TEST_F(Headless, CmosValuesNvramAcrossRecreationAndA20ThroughTheKeyboardController) {
    HeadlessOptions o;
    o.until_post = 0xA1;
    o.timeout_seconds = 60;
    // Without an image: the values generated from the configuration are checked.
    o.config = write_vm(firmware("tests/cmos_nvram_a20"));
    ASSERT_EQ(run(o), EXIT_REACHED) << stdout_text << stderr_text;
    EXPECT_NE(stdout_text.find("cmos test: configuration values ok\n"), std::string::npos) << stdout_text;

    // With an image file: the first machine stores the marker, the next one finds it.
    std::string image = dir + "/nvram.cmos";
    o.config = write_vm(firmware("tests/cmos_nvram_a20"),
                        "[sysboard]\ncmos=" + image + "\ncmosimg=1\n");
    ASSERT_EQ(run(o), EXIT_REACHED) << stdout_text << stderr_text;
    EXPECT_NE(stdout_text.find("first run, NVRAM marker stored"), std::string::npos);
    o.until_post = 0xAA;
    ASSERT_EQ(run(o), EXIT_REACHED) << stdout_text << stderr_text;
    EXPECT_NE(stdout_text.find("cmos test: pass\n"), std::string::npos);
}

// A flash image whose reset vector holds `code`.
std::string rom_with(const std::string& dir, std::vector<uint8_t> code) {
    std::vector<uint8_t> rom(0x40000, 0x90);
    std::copy(code.begin(), code.end(), rom.begin() + 0x3FFF0);
    std::string path = dir + "/code.bin";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(rom.data(), 1, rom.size(), f);
    fclose(f);
    return path;
}

TEST_F(Headless, PanicPolicies) {
    // MOV DX,FFF1h; OUT DX,AL (asks for single-step mode: a panic); MOV AL,AAh;
    // OUT 80h,AL; CLI; HLT
    o_rom = rom_with(dir, {0xBA, 0xF1, 0xFF, 0xEE, 0xB0, 0xAA, 0xE6, 0x80, 0xFA, 0xF4});
    struct Case {
        PanicPolicy policy;
        int code;
        const char* reason;
    } cases[] = {{PanicPolicy::Abort, EXIT_PANIC, "panic"},
                 {PanicPolicy::Break, EXIT_PANIC, "panic"},
                 {PanicPolicy::Ignore, EXIT_REACHED, "until-post"}};
    for (const Case& c : cases) {
        HeadlessOptions o;
        o.config = write_vm(o_rom);
        o.until_post = 0xAA;
        o.panic = c.policy;
        o.timeout_seconds = 60;
        EXPECT_EQ(run(o), c.code) << stdout_text << stderr_text;
        EXPECT_EQ(last_line().rfind(std::string("summary reason=") + c.reason + " ", 0), 0u) << last_line();
        EXPECT_NE(stderr_text.find("panic: DEBUGGER:"), std::string::npos);
    }
}

TEST_F(Headless, TimeoutStopsASpinningMachine) {
    HeadlessOptions o;
    o.config = write_vm(rom_with(dir, {0xEB, 0xFE}));
    o.timeout_seconds = 0.3;
    EXPECT_EQ(run(o), EXIT_TIMEOUT);
    EXPECT_EQ(last_line().rfind("summary reason=timeout ", 0), 0u) << last_line();
}

}  // namespace
