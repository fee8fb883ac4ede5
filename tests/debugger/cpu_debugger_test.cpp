// The CPU debugger on a machine running code from the reset vector: execution
// breakpoints and the run-to target stop before the instruction executes, the
// processor reports decodes only where the debugger needs them, and the log's
// address prefix stays the executing instruction's either way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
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
    // Reset vector: JMP F000:0000; `body` at F000:0000 (the top of the flash image).
    void open_body(const std::vector<uint8_t>& body, const std::string& extra_config = "") {
        std::vector<uint8_t> rom(0x40000, 0x90);
        const uint8_t jmp[] = {0xEA, 0x00, 0x00, 0x00, 0xF0};
        std::copy(std::begin(jmp), std::end(jmp), rom.begin() + 0x3FFF0);
        std::copy(body.begin(), body.end(), rom.begin() + 0x30000);
        vm_path = firmware_run::write_vm(dir, dir.write_bytes("rom.bin", rom), extra_config, 8);
        ASSERT_TRUE(session.open(vm_path));
    }
    std::string vm_path;
    CCpuVDebugger& debugger() {
        return *static_cast<CCpuVDebugger*>(machine.instrument->get_vdebugger_by_id(IDVD_CpuVirtualDebugger));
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

// F000:0000 (linear F0000h): a vector for INT 50h, a CALL, the INT, then a spin; the
// handler and the routine follow.
const std::vector<uint8_t> kCallsAndInt = [] {
    std::vector<uint8_t> b(0x40, 0x90);
    const uint8_t code[] = {0xC7, 0x06, 0x40, 0x01, 0x20, 0x00,   // 0000 mov word [0140h], 0020h
                            0xC7, 0x06, 0x42, 0x01, 0x00, 0xF0,   // 0006 mov word [0142h], F000h
                            0xE8, 0x21, 0x00,                     // 000C call 0030h
                            0xCD, 0x50,                           // 000F int 50h
                            0x40,                                 // 0011 inc ax
                            0xEB, 0xFE};                          // 0012 jmp $
    std::copy(std::begin(code), std::end(code), b.begin());
    b[0x20] = 0x43;  // inc bx
    b[0x21] = 0xCF;  // iret
    b[0x30] = 0x41;  // inc cx
    b[0x31] = 0x42;  // inc dx
    b[0x32] = 0xC3;  // ret
    return b;
}();
constexpr uint32_t kCall = 0xF000C, kInt = 0xF000F, kAfterInt = 0xF0011, kSpinF = 0xF0012, kRoutine = 0xF0031;

TEST_F(CpuDebuggerRun, StepOverRunsCallsAndInterruptsToTheNextInstruction) {
    open_body(kCallsAndInt);
    debugger().add_exec_breakpoint(kCall);
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    run();
    ASSERT_EQ(debugger().current_address, kCall);
    EXPECT_EQ(debugger().get_current_instr_type(), INSTR_CALL);
    EXPECT_EQ(debugger().get_current_instr_len(), 3u);
    EXPECT_TRUE(debugger().is_addr_current_jump_target(0xF0030));
    EXPECT_EQ(debugger().get_current_instr_direction(), 2);

    const uint16_t dx = machine.cpu->DX();  // the processor's signature at reset
    EXPECT_TRUE(debugger().step_over());
    run();
    EXPECT_EQ(debugger().current_address, kInt);
    EXPECT_EQ(machine.cpu->CX(), 1);
    EXPECT_EQ(machine.cpu->DX(), dx + 1);
    EXPECT_EQ(debugger().get_current_instr_type(), INSTR_SOFTINT);

    EXPECT_TRUE(debugger().step_over());
    run();
    EXPECT_EQ(debugger().current_address, kAfterInt);
    EXPECT_EQ(machine.cpu->BX(), 1);

    // INC AX: one instruction.
    EXPECT_FALSE(debugger().step_over());
    machine.do_execute_loop();
    EXPECT_EQ(debugger().current_address, kSpinF);
    EXPECT_EQ(machine.cpu->AX(), 1);
    EXPECT_EQ(debugger().get_current_instr_type(), INSTR_JMP);
    EXPECT_EQ(debugger().get_current_instr_direction(), 1);  // JMP $ goes backwards
}

TEST_F(CpuDebuggerRun, StepOverStopsAtABreakpointInsideTheCallAndForgetsTheTarget) {
    open_body(kCallsAndInt);
    debugger().add_exec_breakpoint(kCall);
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    run();
    debugger().add_exec_breakpoint(kRoutine);
    debugger().step_over();
    run();
    EXPECT_EQ(debugger().current_address, kRoutine);
    EXPECT_EQ(debugger().last_stop().kind, CpuDebugStop::BREAKPOINT);
    EXPECT_FALSE(debugger().run_to_armed);
}

TEST_F(CpuDebuggerRun, QueriesWithoutAProcessor) {
    open(kCode);
    uint8_t b[4];
    EXPECT_EQ(debugger().get_current_instr_type(), INSTR_OTHER);
    EXPECT_EQ(debugger().get_current_instr_direction(), 0);
    EXPECT_EQ(debugger().get_current_instr_len(), 0u);
    EXPECT_EQ(debugger().get_executed_op_count(), 0u);
    EXPECT_FALSE(debugger().dbg_read_memory(0, b, 4));
}

TEST_F(CpuDebuggerRun, DebugEventsDisabledMeansBreakpointsDoNotStop) {
    open(kCode);
    debugger().add_exec_breakpoint(kSpin);
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    machine.instrument->disable_debug_events(true);
    for (int i = 0; i < 3; ++i) machine.do_execute_loop();
    EXPECT_EQ(machine.get_execution_mode(), EXEC_RUN);
}

// F000:0000: word write at 0500h, byte write at 05FFh, word read at 0600h, word write
// at 06FFh (covering 0700h without starting there), RMW add at 0800h, then a spin.
const std::vector<uint8_t> kDataAccesses = {
    0xB8, 0x34, 0x12,        // 0000 mov ax, 1234h
    0xA3, 0x00, 0x05,        // 0003 mov [0500h], ax
    0xA2, 0xFF, 0x05,        // 0006 mov [05FFh], al
    0x8B, 0x1E, 0x00, 0x06,  // 0009 mov bx, [0600h]
    0x89, 0x1E, 0xFF, 0x06,  // 000D mov [06FFh], bx
    0x00, 0x06, 0x00, 0x08,  // 0011 add [0800h], al
    0xEB, 0xFE};             // 0015 jmp $

TEST_F(CpuDebuggerRun, DataBreakpointsStopAfterTheAccessingInstruction) {
    struct Case {
        uint32_t address;
        int flags;
        bool stops;
        CpuDebugStop::Kind kind;
        uint32_t instruction;
    };
    const Case cases[] = {
        {0x500, BP_WRITE, true, CpuDebugStop::DATA_WRITE, 0xF0003},
        {0x5FF, BP_READ | BP_WRITE, true, CpuDebugStop::DATA_WRITE, 0xF0006},
        {0x600, BP_READ, true, CpuDebugStop::DATA_READ, 0xF0009},
        {0x600, BP_WRITE, false, CpuDebugStop::NONE, 0},      // only reads there
        {0x500, BP_READ, false, CpuDebugStop::NONE, 0},       // only writes there
        {0x500, 0, false, CpuDebugStop::NONE, 0},             // neither box checked
        {0x700, BP_WRITE, false, CpuDebugStop::NONE, 0},      // covered, not started at
        {0x800, BP_WRITE, true, CpuDebugStop::DATA_WRITE, 0xF0011},  // read-modify-write
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        session.close();
        open_body(kDataAccesses);
        debugger().set_data_break_panics(false);
        debugger().add_data_breakpoint(c.address, c.flags);
        ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
        run(5);
        EXPECT_EQ(machine.get_execution_mode() == EXEC_RUN, !c.stops);
        EXPECT_EQ(debugger().last_stop().kind, c.kind);
        if (c.stops) {
            EXPECT_EQ(debugger().last_stop().address, c.address);
            EXPECT_EQ(debugger().last_stop().instruction, c.instruction);
            EXPECT_EQ(debugger().last_stop().cs, 0xF000);
            EXPECT_EQ(debugger().last_stop().eip, c.instruction - 0xF0000);
            // The access completed; the machine waits before the next instruction.
            EXPECT_EQ(machine.cpu->EIP, c.instruction - 0xF0000 + debugger().last_stop().length);
        }
        session.stop();
    }
}

TEST_F(CpuDebuggerRun, DataBreakpointReportsThroughThePanicByDefault) {
    open_body(kDataAccesses);
    debugger().add_data_breakpoint(0x500, BP_WRITE);
    host.answer = PANIC_IGNORE;
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    run(3);
    ASSERT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(host.panics[0], "VDCPU::lin_write: data write breakpoint at address 00000500 encountered!");
    EXPECT_EQ(machine.get_execution_mode(), EXEC_RUN);  // Ignore: the machine runs on
}

TEST_F(CpuDebuggerRun, BreakpointsPersistInTheConfiguration) {
    open_body(kDataAccesses,
              "[breakpoints]\ncpu.exec=000F0009|zz|0001000F00|\ncpu.data=00000500:R:W|00000600:R|junk:X|\n");
    EXPECT_TRUE(debugger().has_exec_breakpoint(0xF0009));
    EXPECT_EQ(debugger().exec_breakpoints().lookup_breakpoint(0x10000F00), nullptr);
    const BPoint* rw = debugger().data_breakpoints().lookup_breakpoint(0x500);
    ASSERT_NE(rw, nullptr);
    EXPECT_EQ(rw->flags, BP_READ | BP_WRITE);
    ASSERT_NE(debugger().data_breakpoints().lookup_breakpoint(0x600), nullptr);
    std::vector<BPoint*> list;
    debugger().data_breakpoints().get_bp_list(list);
    EXPECT_EQ(list.size(), 2u);
    // The run stops at the loaded execution breakpoint.
    debugger().remove_data_breakpoint(0x500);
    debugger().remove_data_breakpoint(0x600);
    debugger().add_data_breakpoint(0x500, BP_READ | BP_WRITE);
    debugger().add_exec_breakpoint(0xFFFF0000u);
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    run();
    session.close();
    std::ifstream in(vm_path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("cpu.data=00000500:R:W|\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("cpu.exec=FFFF0000|000F0009|\n"), std::string::npos) << text.str();
}

TEST_F(CpuDebuggerRun, AConfigurationWithoutBreakpointsIsLeftUnchanged) {
    open(kCode);
    session.close();
    std::ifstream in(dir.file("m.vm"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("breakpoints"), std::string::npos);
}

TEST_F(CpuDebuggerRun, TraceRecordsEveryDecodedInstruction) {
    open(kCode);
    const std::string trace = dir.file("t.trc");
    {
        FILE* f = fopen(trace.c_str(), "wb");  // an older, longer trace is replaced
        std::vector<char> junk(1000, 'x');
        fwrite(junk.data(), 1, junk.size(), f);
        fclose(f);
    }
    ASSERT_TRUE(debugger().start_tracing(trace.c_str(), "first steps"));
    debugger().add_exec_breakpoint(kSpin);
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    run();
    ASSERT_EQ(debugger().current_address, kSpin);
    session.stop();  // stopping the machine ends the trace
    EXPECT_FALSE(debugger().tracing());
    std::ifstream in(trace, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 60u);  // MOV AX,1; INC AX; JMP $ (recorded when decoded)
    const uint8_t inc[20] = {0xF3, 0xFF, 0xFF, 0xFF, 0x40};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 20, bytes.begin() + 40), std::vector<uint8_t>(inc, inc + 20));
    const uint8_t mov[20] = {0xF0, 0xFF, 0xFF, 0xFF, 0xB8, 0x01, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20), std::vector<uint8_t>(mov, mov + 20));
    std::ifstream info(trace + ".info");
    std::stringstream itext;
    itext << info.rdbuf();
    EXPECT_EQ(itext.str(), "File:\n" + trace + "\nDescription:\nfirst steps\n\n<< OTHER INFO HERE... >>\n");
    EXPECT_FALSE(debugger().start_tracing((dir.file("no/such/dir") + "/t.trc").c_str(), ""));
}

TEST(BreakPointHash, SharedBucketsAndReinsertion) {
    BreakPointHash h;
    h.insert_breakpoint(0x00012345, BP_READ);
    h.insert_breakpoint(0xABCD2345, BP_WRITE);  // same bucket (low 16 bits)
    h.insert_breakpoint(0x00012345, BP_WRITE);  // re-inserted: new flags, one node
    ASSERT_NE(h.lookup_breakpoint(0x00012345), nullptr);
    ASSERT_NE(h.lookup_breakpoint(0xABCD2345), nullptr);
    EXPECT_EQ(h.lookup_breakpoint(0x00012345)->flags, BP_WRITE);
    std::vector<BPoint*> list;
    h.get_bp_list(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->address, 0xABCD2345u);  // most recently inserted first
    h.remove_breakpoint(0x00012345);
    EXPECT_EQ(h.lookup_breakpoint(0x00012345), nullptr);
    EXPECT_NE(h.lookup_breakpoint(0xABCD2345), nullptr);
}
