// The debug manager: debugger registry and events, broadcasts, the log and panics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "config/vm_options.h"
#include "fakes.h"
#include "vm/instrument.h"

namespace {
using namespace vmtest;

// break_execution counts calls and switches to EXEC_STEP, so the panic test can tell which answers
// break into the machine.
struct FakeMachine final : IVirtualMachine {
    ExecutionMode mode = EXEC_RUN;
    int breaks = 0;
    void start_execution() override {}
    void break_execution() override {
        ++breaks;
        mode = EXEC_STEP;
    }
    void continue_execution(bool) override {}
    void stop_execution() override {}
    ExecutionMode get_execution_mode() const override { return mode; }
    void reset(int) override {}
};

// Data1 is 1, so the journal records this debugger as "init:1" and "destroy:1".
constexpr GUID kOther = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

class Instrument : public ::testing::Test {
protected:
    // The machine is declared before instr, which takes its address, so the machine is built first
    // and destroyed last.
    FakeMachine machine;
    CInstrument instr{&machine};
    ScriptedHost host;
    HostGuard guard{&host};
    TempDir dir;
};

// Handles are indices in registration order, starting at 0. A null debugger gets -1 and is not
// counted. An unregistered identifier gives -1 or nullptr.
TEST_F(Instrument, HandlesAreRegistrationOrderAndLookupsByIdentifier) {
    RecordingDebugger cpu(IDVD_CpuVirtualDebugger), other(kOther);
    EXPECT_EQ(instr.register_vdebugger(nullptr), -1);
    EXPECT_EQ(instr.vdebugger_count(), 0u);
    EXPECT_EQ(instr.register_vdebugger(&cpu), 0);
    EXPECT_EQ(instr.register_vdebugger(&other), 1);
    EXPECT_EQ(instr.get_vdebugger_handle(kOther), 1);
    EXPECT_EQ(instr.get_vdebugger_by_id(IDVD_CpuVirtualDebugger), &cpu);
    EXPECT_EQ(instr.get_vdebugger_handle(IDVD_VgaVirtualDebugger), -1);
    EXPECT_EQ(instr.get_vdebugger_by_id(IDVD_VgaVirtualDebugger), nullptr);
}

// send_event drops handles that are negative or not below the count. The disable switch blocks
// send_event but not send_event_u. Continuing in EXEC_RUN keeps events disabled, while continuing
// in EXEC_STEP or breaking turns them back on. Breaks and continues are also forwarded to the
// debugger.
TEST_F(Instrument, EventsReachOnlyValidHandlesAndRespectTheDisableSwitch) {
    RecordingDebugger cpu(IDVD_CpuVirtualDebugger);
    instr.register_vdebugger(&cpu);
    uint32_t addr = 0x1234;
    instr.send_event(1, 2, &addr);   // equal to the count
    instr.send_event(-1, 2, &addr);  // negative
    EXPECT_TRUE(cpu.events.empty());
    instr.disable_debug_events(true);
    instr.send_event(0, 2, &addr);
    EXPECT_TRUE(cpu.events.empty());
    instr.send_event_u(0, 3, &addr);
    ASSERT_EQ(cpu.events.size(), 1u);
    instr.on_continue_execution(EXEC_RUN);
    EXPECT_TRUE(instr.debug_events_disabled());
    instr.on_continue_execution(EXEC_STEP);
    EXPECT_FALSE(instr.debug_events_disabled());
    instr.disable_debug_events(true);
    instr.on_break_execution();
    EXPECT_FALSE(instr.debug_events_disabled());
    instr.send_event(0, 2, &addr);
    EXPECT_EQ(cpu.events.size(), 2u);
    EXPECT_EQ(cpu.breaks, 1);
    EXPECT_EQ(cpu.continues, 2);
}

// Each call starts with the current address as eight lowercase hex digits, even when the previous
// call left no newline, as "a" followed by "b" shows. clogf with 2 and 3 is dropped, while 3 and 3
// is written. log_if_printf writes for 1 and not for 0.
TEST_F(Instrument, LogLinesCarryTheCurrentAddressAndLevelsGateThem) {
    std::string path = dir.file("session.log");
    ASSERT_EQ(instr.open_log(path.c_str()), path);
    uint32_t current = 0xFFFFFFF0;
    instr.set_current_address_source(&current);
    instr.clogf(2, 3, "hidden\n");
    instr.clogf(3, 3, "shown %d\n", 3);
    instr.log_if_printf(0, "hidden\n");
    instr.log_if_printf(1, "flag\n");
    current = 0x000F0000;
    instr.ulogf("a");
    instr.log_printf("b\n");
    EXPECT_EQ(read_file(path), "fffffff0 shown 3\nfffffff0 flag\n000f0000 a000f0000 b\n");
}

// With no log open, every logging call returns quietly and log_open stays false.
TEST_F(Instrument, LoggingWithoutAFileDoesNothing) {
    instr.log_printf("nowhere %s\n", "at all");
    instr.clogf(5, 1, "x");
    EXPECT_FALSE(instr.log_open());
}

// The fallbacks are where the user looks: beside the configuration, then the state
// folder; never the current directory.
TEST_F(Instrument, UnopenableLogGoesBesideTheConfigurationOrToTheStateFolder) {
    // The message box names the refused path, the system error and the fallback path.
    const std::string config = dir.file("board.vm");
    std::string got = instr.open_log("/nonexistent-dir/x.log", {}, config);
    EXPECT_EQ(got, config + ".log");
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0], "Не открывается файл '/nonexistent-dir/x.log'\ncannot use the log file "
                             "'/nonexistent-dir/x.log': No such file or directory; the log is written to '" +
                                 config + ".log'");
    instr.close_log();

    // XDG_STATE_HOME is saved and restored because setenv changes it for the whole process. When
    // the configuration's folder is unusable too, the log goes under zel in the state folder,
    // named after the configuration file, and the folders are created.
    const char* old = getenv("XDG_STATE_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_STATE_HOME", dir.file("state").c_str(), 1);
    got = instr.open_log("/nonexistent-dir/x.log", {}, "/nonexistent-dir/board.vm");
    if (old) setenv("XDG_STATE_HOME", saved.c_str(), 1); else unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(got, dir.file("state") + "/zel/board.vm.log");
    EXPECT_TRUE(std::filesystem::exists(got));
}

// A path listed among the machine's inputs, or a file whose content is not a log, is refused and
// the fallback is used; neither file is changed. A file named after the configuration plus ".log"
// is truncated and reused.
TEST_F(Instrument, LogNeverOpensAnInputOrAFileThatIsNotALog) {
    const std::string rom = dir.file("bios.bin");
    const std::string notes = dir.file("notes.txt");
    FILE* f = fopen(rom.c_str(), "wb");
    fputs("\xEA\x5B\xE0\x01\xF0 not a log", f);
    fclose(f);
    f = fopen(notes.c_str(), "wb");
    fputs("my notes\n", f);
    fclose(f);
    const std::string config = dir.file("board.vm");
    EXPECT_EQ(instr.open_log(rom.c_str(), {config, rom}, config), config + ".log");
    EXPECT_NE(host.boxes.back().find("it is the machine's input '" + rom + "'"), std::string::npos);
    instr.close_log();
    EXPECT_EQ(instr.open_log(notes.c_str(), {config}, config), config + ".log");
    EXPECT_NE(host.boxes.back().find("something other than a log"), std::string::npos);
    instr.close_log();
    EXPECT_EQ(read_file(rom), "\xEA\x5B\xE0\x01\xF0 not a log");
    EXPECT_EQ(read_file(notes), "my notes\n");
    // Our own log, from an earlier session, is truncated and reused.
    EXPECT_EQ(instr.open_log((config + ".log").c_str(), {config}, config), config + ".log");
    instr.log_printf("x\n");
    instr.close_log();
    EXPECT_EQ(read_file(config + ".log"), "00000000 x\n");
}

// Every answer notifies the registered debuggers, so four panics give a count of four. IGNORE and
// DEVELOPER return false, DEBUG breaks and returns true, and ABORT breaks before throwing
// PanicException. The log frames each message between markers and records the result code.
TEST_F(Instrument, PanicAnswers) {
    RecordingDebugger cpu(IDVD_CpuVirtualDebugger);
    instr.register_vdebugger(&cpu);
    std::string path = dir.file("p.log");
    instr.open_log(path.c_str());

    host.answer = PANIC_IGNORE;
    EXPECT_FALSE(instr.panic("bad %s\n", "thing"));
    EXPECT_EQ(machine.breaks, 0);
    EXPECT_EQ(machine.mode, EXEC_RUN);

    host.answer = PANIC_DEBUG;
    EXPECT_TRUE(instr.panic("step"));
    EXPECT_EQ(machine.breaks, 1);

    host.answer = PANIC_ABORT;
    EXPECT_THROW(instr.panic("abort"), PanicException);
    EXPECT_EQ(machine.breaks, 2);

    host.answer = PANIC_DEVELOPER;
    EXPECT_FALSE(instr.panic("dev"));
    EXPECT_EQ(cpu.panics, 4);
    EXPECT_EQ(host.panics[0], "bad thing\n");
    std::string log = read_file(path);
    EXPECT_NE(log.find("*** ZEL panic ***\n00000000 bad thing\n\n*** panic end *** [result = 2]\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[result = 1164]"), std::string::npos);
}

// A 5000-character message reaches the host cut to 1023 characters.
TEST_F(Instrument, PanicMessageIsCutTo1023Characters) {
    std::string longtext(5000, 'x');
    instr.panic("%s", longtext.c_str());
    ASSERT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(host.panics[0].size(), 1023u);
}

// init and destroy each visit the debuggers in registration order, and destroying empties the
// registry.
TEST_F(Instrument, DestroyVdebuggersCallsEachInOrderAndEmptiesTheList) {
    std::vector<std::string> journal;
    RecordingDebugger a(IDVD_CpuVirtualDebugger, &journal), b(kOther, &journal);
    instr.register_vdebugger(&a);
    instr.register_vdebugger(&b);
    instr.init_vdebuggers();
    instr.destroy_vdebuggers();
    EXPECT_EQ(journal, (std::vector<std::string>{"init:1857545577", "init:1", "destroy:1857545577", "destroy:1"}));
    EXPECT_EQ(instr.vdebugger_count(), 0u);
}

// The text form is uppercase hex in 8-4-4-4-12 groups, without braces.
TEST(Guid, StandardTextForm) {
    EXPECT_EQ(guid_to_string(IDVD_CpuVirtualDebugger), "6EB7E569-1D67-4FDE-A734-5E8ACF7D5B2B");
}

}  // namespace
