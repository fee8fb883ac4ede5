// The CPU debugger on a machine running code from the reset vector: execution
// breakpoints and the run-to target stop before the instruction executes, the
// processor reports decodes only where the debugger needs them, and the log's
// address prefix stays the executing instruction's either way.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "cpu/cpu.h"
#include "debugger/cpu_debugger.h"
#include "support/firmware_run.h"
#include "tests/vm/fakes.h"
#include "vm/instrument.h"
#include "vm/pc_system.h"
#include "vm/session.h"

namespace {
using namespace vmtest;

// At FFFFFFF0h: MOV AX, 1; INC AX; JMP $ (the loop at FFFFFFF4h).
const std::vector<uint8_t> kCode = {0xB8, 0x01, 0x00, 0x40, 0xEB, 0xFE};
constexpr uint32_t kInc = 0xFFFFFFF3u, kSpin = 0xFFFFFFF4u;

class CpuDebuggerRun : public ::testing::Test {
protected:
    void SetUp() override { session.set_flash_db(firmware_run::shipped_flash_db()); }
    void TearDown() override { session.close(); }
    // A 256 KiB flash image whose reset vector holds `code`; the rest is NOP.
    void open(const std::vector<uint8_t>& code) {
        const std::string rom = dir.write_bytes("rom.bin", firmware_run::reset_image(code));
        ASSERT_TRUE(session.open(firmware_run::write_vm(dir, rom, "", 8)));
    }
    CCpuDebugger& debugger() {
        return *static_cast<CCpuDebugger*>(machine.instrument->get_vdebugger_by_id(IDVD_CpuVirtualDebugger));
    }
    // Slices while the machine runs, at most `limit`.
    void run(int limit = 20) {
        for (int i = 0; i < limit && machine.get_execution_mode() == EXEC_RUN; ++i) machine.do_execute_loop();
    }
    ScriptedHost host;
    HostGuard guard{&host};
    TempDir dir;
    CPcSystem machine;
    CSession session{machine};
};

TEST_F(CpuDebuggerRun, BreakpointStopsBeforeTheInstructionThenGoExecutesIt) {
    open(kCode);
    debugger().add_exec_breakpoint(kInc);
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    run();
    EXPECT_EQ(machine.get_execution_mode(), EXEC_STEP);
    EXPECT_EQ(debugger().current_address, kInc);
    EXPECT_EQ(machine.cpu->EIP, 0xFFF3u);
    EXPECT_EQ(machine.cpu->AX(), 1);  // INC AX decoded, not executed
    EXPECT_EQ(machine.cpu->instr_count, 1u);

    machine.continue_execution(true);  // Go runs the pending INC and does not stop there again
    machine.do_execute_loop();
    EXPECT_EQ(machine.get_execution_mode(), EXEC_RUN);
    EXPECT_EQ(machine.cpu->AX(), 2);
    EXPECT_GT(machine.cpu->instr_count, 2u);
}

TEST_F(CpuDebuggerRun, BreakpointSetWhileRunningStopsAtTheNextPass) {
    open(kCode);
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    machine.do_execute_loop();
    ASSERT_EQ(machine.get_execution_mode(), EXEC_RUN);
    debugger().add_exec_breakpoint(kSpin);
    run();
    EXPECT_EQ(machine.get_execution_mode(), EXEC_STEP);
    EXPECT_EQ(debugger().current_address, kSpin);
}

TEST_F(CpuDebuggerRun, RemovedBreakpointAndUnreachedAddressesDoNotStop) {
    open(kCode);
    debugger().add_exec_breakpoint(kInc);
    debugger().remove_exec_breakpoint(kInc);
    debugger().add_exec_breakpoint(0xFFFFFFF5u);  // inside JMP $, never an instruction start
    debugger().add_exec_breakpoint(0x00000000u);
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    for (int i = 0; i < 10; ++i) machine.do_execute_loop();
    EXPECT_EQ(machine.get_execution_mode(), EXEC_RUN);
    EXPECT_EQ(machine.cpu->AX(), 2);
    EXPECT_GT(machine.cpu->instr_count, 10000u);
    // Nothing was reported while running: no decode met a marked address.
    EXPECT_EQ(debugger().decoded_events, 0u);
}

TEST_F(CpuDebuggerRun, RunToTargetStopsOnceAndIsForgotten) {
    open(kCode);
    debugger().arm_run_to(kSpin);
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    run();
    EXPECT_EQ(machine.get_execution_mode(), EXEC_STEP);
    EXPECT_EQ(debugger().current_address, kSpin);
    EXPECT_FALSE(debugger().run_to_armed);
    EXPECT_EQ(machine.cpu->AX(), 2);
    machine.continue_execution(true);
    for (int i = 0; i < 5; ++i) machine.do_execute_loop();
    EXPECT_EQ(machine.get_execution_mode(), EXEC_RUN);  // JMP $ comes back to the old target
}

TEST_F(CpuDebuggerRun, FollowingEveryDecodeReportsEachInstruction) {
    open(kCode);
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    debugger().set_follow_every_decode(true);
    const uint64_t before = machine.cpu->instr_count;
    for (int i = 0; i < 3; ++i) machine.do_execute_loop();
    EXPECT_EQ(debugger().decoded_events, machine.cpu->instr_count - before);
    debugger().set_follow_every_decode(false);
    const uint64_t reported = debugger().decoded_events;
    for (int i = 0; i < 3; ++i) machine.do_execute_loop();
    EXPECT_EQ(debugger().decoded_events, reported);
}

TEST_F(CpuDebuggerRun, StepIntoReportsEveryDecodeWithoutStoppingAtBreakpoints) {
    open(kCode);
    debugger().add_exec_breakpoint(kInc);
    ASSERT_EQ(session.go(false, nullptr, nullptr), CreateResult::Created);  // Step Into
    machine.do_execute_loop();
    EXPECT_EQ(debugger().current_address, 0xFFFFFFF0u);
    machine.continue_execution(false);
    machine.do_execute_loop();
    EXPECT_EQ(debugger().current_address, kInc);
    machine.continue_execution(false);
    machine.do_execute_loop();  // a single step never re-breaks
    EXPECT_EQ(debugger().current_address, kSpin);
    EXPECT_EQ(machine.cpu->AX(), 2);
}

// The log prefix is the address of the instruction whose handler logs, also while
// the debugger hears of no decode at all.
TEST_F(CpuDebuggerRun, LogPrefixIsTheExecutingInstructionWithoutDecodeReports) {
    // MOV DX, FFF0h; MOV AL, 0Ah; OUT DX, AL (a BIOS message line ends); JMP $
    open({0xBA, 0xF0, 0xFF, 0xB0, 0x0A, 0xEE, 0xEB, 0xFE});
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    machine.do_execute_loop();
    EXPECT_EQ(debugger().decoded_events, 0u);
    session.close();
    const std::string log = read_file(dir.file("m.log"));
    EXPECT_NE(log.find("fffffff5 BIOS message: \n"), std::string::npos) << log;
}

TEST(BreakPointHash, AddressesSharingABucketAreKeptApart) {
    BreakPointHash table;
    table.insert_breakpoint(0x00012345u, 3);
    table.insert_breakpoint(0xABC12345u, 3);
    ASSERT_NE(table.lookup_breakpoint(0x00012345u), nullptr);
    ASSERT_NE(table.lookup_breakpoint(0xABC12345u), nullptr);
    EXPECT_EQ(table.lookup_breakpoint(0x00022345u), nullptr);
    table.insert_breakpoint(0x00012345u, BP_READ);  // again: one node, the new flags
    std::vector<BPoint*> list;
    table.get_bp_list(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->address, 0xABC12345u);  // most recent first within the bucket
    EXPECT_EQ(table.lookup_breakpoint(0x00012345u)->flags, BP_READ);
    table.remove_breakpoint(0xABC12345u);
    EXPECT_EQ(table.lookup_breakpoint(0xABC12345u), nullptr);
    EXPECT_NE(table.lookup_breakpoint(0x00012345u), nullptr);
}

}  // namespace
