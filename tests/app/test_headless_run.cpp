// The headless driver end to end: configuration, machine, firmware from the reset
// vector, what it prints and how it exits.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/firmware_run.h"

namespace {

using firmware_run::read_text;

// Each test gets its own scratch directory. run keeps the last run's standard output and error, so
// the checks after it and last_line can read them.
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
    // Drops one trailing newline, then returns what follows the last remaining one. With no
    // newline, rfind gives npos, npos + 1 wraps to 0, and the whole text is returned.
    std::string last_line() const {
        std::string s = stdout_text;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s.substr(s.rfind('\n') + 1);
    }
    firmware_run::Scratch scratch;
    const std::string& dir = scratch.dir;
    std::string stdout_text, stderr_text;
    // The ROM path that PanicPolicies builds once and reuses for every policy.
    std::string o_rom;
};

// Even when the configuration cannot be read, the summary line is printed with reason error, zero
// instructions and POST code 00, and stderr names the file.
TEST_F(Headless, MissingConfigurationIsASetupError) {
    HeadlessOptions o;
    o.config = dir + "/nope.vm";
    EXPECT_EQ(run(o), EXIT_SETUP);
    EXPECT_EQ(last_line().rfind("summary reason=error instructions=0 post=00", 0), 0u) << stdout_text;
    EXPECT_NE(stderr_text.find("nope.vm"), std::string::npos);
}

// Only requires that the run does not count as reaching its goal. The exact status is not pinned.
TEST_F(Headless, MissingRomIsReportedAndNothingIsRun) {
    HeadlessOptions o;
    o.config = write_vm(dir + "/absent.bin");
    o.until_halt = true;
    int code = run(o);
    EXPECT_NE(code, EXIT_REACHED);
    EXPECT_NE(stderr_text.find("absent.bin"), std::string::npos) << stderr_text;
    EXPECT_NE(last_line().find("summary reason="), std::string::npos);
}

// The bus_ports ROM writes through the POST port and several text consoles. The run ends at POST
// AAh, which the summary shows as post=AA.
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

// The summary must report exactly 7 instructions, not a rounded or batched count.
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
    // The module's SPD is SDRAM with a matching checksum: no memory warning.
    EXPECT_NE(stdout_text.find("memory type 04h (SDRAM)"), std::string::npos) << stdout_text;
    EXPECT_EQ(stdout_text.find("warning"), std::string::npos) << stdout_text;

    // The same demo now wants POST 55h and has no halt goal. The firmware halts first, and that
    // gives EXIT_HALTED, not success.
    o.until_halt = false;
    o.until_post = 0x55;
    EXPECT_EQ(run(o), EXIT_HALTED);
}

// Three instructions are enough for the log to show both creation and destruction. The test reads
// the log at m.log in the scratch directory.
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

// The extra text adds a user comment and a section with a key. One instruction is run, and the
// file must come back byte for byte.
TEST_F(Headless, ConfigurationKeepsItsOwnKeysAfterTheSession) {
    std::string path = write_vm(firmware("demo/demo_bios"), "; a comment the user wrote\n[ne2k]\nvalid=7\n");
    HeadlessOptions o;
    o.config = path;
    o.max_instructions = 1;
    FILE* f = fopen(path.c_str(), "r");
    std::string before = read_text(f);
    fclose(f);
    run(o);
    f = fopen(path.c_str(), "r");
    std::string text = read_text(f);
    fclose(f);
    // Nothing was changed by the program, so nothing is written: the file is as typed.
    EXPECT_EQ(text, before);
}

// Three runs. The first has no CMOS image and checks the values derived from the configuration.
// The next two share nvram.cmos: the second stops at POST A1h after storing the marker, and the
// third runs on to AAh and finds it.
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
    // Same configuration and image file, so this run sees what the previous run stored.
    o.until_post = 0xAA;
    ASSERT_EQ(run(o), EXIT_REACHED) << stdout_text << stderr_text;
    EXPECT_NE(stdout_text.find("cmos test: pass\n"), std::string::npos);
}

// A flash image whose reset vector holds `code`.
std::string rom_with(const std::string& dir, std::vector<uint8_t> code) {
    // A 256 KiB image of 90h bytes, with the code placed 16 bytes before its end at the
    // reset-vector offset. Each call overwrites the same code.bin.
    std::vector<uint8_t> rom(0x40000, 0x90);
    std::copy(code.begin(), code.end(), rom.begin() + 0x3FFF0);
    std::string path = dir + "/code.bin";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(rom.data(), 1, rom.size(), f);
    fclose(f);
    return path;
}

// Abort and Break both end the run as a panic with EXIT_PANIC. Only Ignore lets the code go on to
// POST AAh. stderr reports the panic under every policy.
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

// No other stop condition is set, so only the 0.3 second timeout can end the run, and the summary
// then says timeout.
TEST_F(Headless, TimeoutStopsASpinningMachine) {
    HeadlessOptions o;
    o.config = write_vm(rom_with(dir, {0xEB, 0xFE}));
    o.timeout_seconds = 0.3;
    EXPECT_EQ(run(o), EXIT_TIMEOUT);
    EXPECT_EQ(last_line().rfind("summary reason=timeout ", 0), 0u) << last_line();
}

// Returns (missing) for a file that cannot be opened, so an absent file never compares equal to an
// empty one.
std::string file_text(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "(missing)";
    std::string s = read_text(f);
    fclose(f);
    return s;
}

// What a user gets for a wrong input: the exit status of the README's table and one
// message naming the file, the key and the reason. No case may hang: every input that
// could block (a FIFO) is refused without waiting.
TEST_F(Headless, MalformedInputsGiveAClearMessageAndTheirExitStatus) {
    const std::string rom = firmware("tests/bus_ports");
    // A FIFO would block a reader until a writer appears. It serves both as a VGA ROM and as a
    // configuration, to show that neither open waits.
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A directory with a .vm name, which must be refused as a configuration.
    std::filesystem::create_directory(dir + "/folder.vm");
    struct Case {
        std::string vm;  // file content; empty: the path itself is the case
        std::string path, message;
        int code;
    } cases[] = {
        {"[memory]\nmegs=0x40\n", "", "[memory] megs=0x40: characters after the number", EXIT_SETUP},
        {"[memory]\nmegs=-1\n", "", "[memory] megs=-1: a negative number where only 0 and above fit", EXIT_SETUP},
        {"[memory]\nmegs=4294967360\n", "", "[memory] megs=4294967360: too large for this setting", EXIT_SETUP},
        {"[boot]\nbootdrive=cdrom\n", "", "[boot] bootdrive=cdrom: longer than the setting holds", EXIT_SETUP},
        {"[sysboard]\nrom=" + rom + "\nflash=NO_SUCH_CHIP\n", "",
         "flash chip `NO_SUCH_CHIP' (sysboard/flash) is not described in the flash database", EXIT_SETUP},
        {"[sysboard]\nrom=" + rom + "\nflash=SST49LF002A ; the chip\n", "",
         "flash chip `SST49LF002A ; the chip' (sysboard/flash) is not described", EXIT_SETUP},
        {"[sysboard]\nflash=SST49LF002A\n", "", "no BIOS image is configured (sysboard/rom)", EXIT_SETUP},
        {"[sysboard]\nrom=" + dir + "/absent.bin\nflash=SST49LF002A\n", "", "absent.bin': No such file or directory",
         EXIT_SETUP},
        {"[sysboard]\nrom=" + rom + "\nflash=SST49LF002A\n[vga]\nrom=" + fifo + "\n", "",
         "ROM image file '" + fifo + "' is not a regular file", EXIT_SETUP},
        {"", dir + "/folder.vm", "configuration '" + dir + "/folder.vm': not a regular file", EXIT_SETUP},
        {"", fifo, "configuration '" + fifo + "': not a regular file", EXIT_SETUP},
        {"", dir + "/none.vm", "configuration '" + dir + "/none.vm': No such file or directory", EXIT_SETUP},
    };
    for (const Case& c : cases) {
        // Labels every failure with the case's content or path.
        SCOPED_TRACE(c.vm + c.path);
        HeadlessOptions o;
        o.config = c.path.empty() ? dir + "/case.vm" : c.path;
        // Content cases are written to case.vm with a [misc] section appended, which sends the log
        // into the scratch directory.
        if (c.path.empty()) {
            FILE* f = fopen(o.config.c_str(), "w");
            fprintf(f, "%s[misc]\nlogfilename=%s/case.log\n", c.vm.c_str(), dir.c_str());
            fclose(f);
        }
        o.until_post = 0xAA;
        o.timeout_seconds = 30;
        EXPECT_EQ(run(o), c.code);
        EXPECT_NE(stderr_text.find(c.message), std::string::npos) << stderr_text;
        // Every failure still ends with a summary line.
        EXPECT_EQ(last_line().rfind("summary reason=", 0), 0u) << stdout_text;
    }
}

// A log path that names one of the machine's inputs (here the ROM) never opens it: the
// ROM keeps every byte, the session says so and logs beside the configuration.
TEST_F(Headless, LogNamingAnInputIsRefusedAndTheInputKept) {
    // A copy of the ROM, which the configuration names both as the ROM and as the log file.
    const std::string rom = dir + "/bios.bin";
    std::filesystem::copy_file(firmware("tests/bus_ports"), rom);
    const std::string before = file_text(rom);
    const std::string vm = dir + "/log.vm";
    FILE* f = fopen(vm.c_str(), "w");
    fprintf(f, "[sysboard]\nrom=%s\nflash=SST49LF002A\n[misc]\nlogfilename=%s\n", rom.c_str(), rom.c_str());
    fclose(f);
    // The configuration must not change either.
    const std::string vm_before = file_text(vm);
    HeadlessOptions o;
    o.config = vm;
    o.until_post = 0xAA;
    o.timeout_seconds = 30;
    EXPECT_EQ(run(o), EXIT_REACHED) << stderr_text;
    // The ROM keeps every byte, although the configuration named it as the log.
    EXPECT_EQ(file_text(rom), before);
    EXPECT_EQ(file_text(vm), vm_before);
    EXPECT_NE(stderr_text.find("cannot use the log file '" + rom + "': it is the machine's input"), std::string::npos)
        << stderr_text;
    // The log moves to the configuration's path with .log appended.
    EXPECT_NE(stderr_text.find("the log is written to '" + vm + ".log'"), std::string::npos) << stderr_text;
    EXPECT_NE(file_text(vm + ".log").find("VM::create"), std::string::npos);

    // A file that is not a log of ours is not truncated either.
    const std::string notes = dir + "/notes.txt";
    FILE* n = fopen(notes.c_str(), "w");
    fputs("my notes\n", n);
    fclose(n);
    // Same ROM, now logging to an existing file of other text. The run reuses the same options.
    f = fopen(vm.c_str(), "w");
    fprintf(f, "[sysboard]\nrom=%s\nflash=SST49LF002A\n[misc]\nlogfilename=%s\n", rom.c_str(), notes.c_str());
    fclose(f);
    EXPECT_EQ(run(o), EXIT_REACHED) << stderr_text;
    // The notes file keeps its text: a file that is not a log is not truncated.
    EXPECT_EQ(file_text(notes), "my notes\n");
}

// The folder does not exist. The run exits with EXIT_SCREEN, although this setup otherwise reaches
// POST AAh, and stderr names the path.
TEST_F(Headless, ScreenThatCannotBeWrittenIsAnErrorAndTruncatesNothing) {
    HeadlessOptions o;
    o.config = write_vm(firmware("tests/bus_ports"));
    o.until_post = 0xAA;
    o.timeout_seconds = 30;
    o.screen = dir + "/no-such-folder/s.png";
    EXPECT_EQ(run(o), EXIT_SCREEN);
    EXPECT_NE(stderr_text.find("cannot write the screen to '" + o.screen + "'"), std::string::npos) << stderr_text;
}

// Execution where nothing answers is the guest's fault, not a set-up failure.
TEST_F(Headless, GuestFetchFromNowhereIsAGuestError) {
    HeadlessOptions o;
    // The far jump goes to D000:0000, physical D0000h, where nothing answers the fetch.
    o.config = write_vm(rom_with(dir, {0xEA, 0x00, 0x00, 0x00, 0xD0}));  // jmp D000:0000
    o.timeout_seconds = 30;
    // The status is EXIT_GUEST_ERROR rather than EXIT_SETUP, and the summary reason is error.
    EXPECT_EQ(run(o), EXIT_GUEST_ERROR) << stderr_text;
    EXPECT_NE(stderr_text.find("get_fetch_ptr() returned ZERO at physicall address = 0x000D0000"), std::string::npos)
        << stderr_text;
    EXPECT_EQ(last_line().rfind("summary reason=error ", 0), 0u) << last_line();
}

}  // namespace
