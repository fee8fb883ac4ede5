// The machine object: creation, the session order, and execution slices in the three
// modes, run on real code from the reset vector.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "config/vm_options.h"
#include "cpu/cpu.h"
#include "debugger/cpu_debugger.h"
#include "fakes.h"
#include "support/firmware_run.h"
#include "vm/instrument.h"
#include "vm/pc_system.h"
#include "vm/session.h"

namespace {
using namespace vmtest;

// A 256 KiB flash image whose reset vector holds `code`; the rest is NOP.
std::string make_rom(const TempDir& dir, const std::vector<uint8_t>& code) {
    return dir.write_bytes("rom.bin", firmware_run::reset_image(code));
}

class Machine : public ::testing::Test {
protected:
    void SetUp() override { session.set_flash_db(firmware_run::shipped_flash_db()); }
    void TearDown() override { session.close(); }
    void open(const std::vector<uint8_t>& code) {
        ASSERT_TRUE(session.open(firmware_run::write_vm(dir, make_rom(dir, code), "", 8)));
    }
    CCpuVDebugger& cpu_debugger() {
        return *static_cast<CCpuVDebugger*>(machine.instrument->get_vdebugger_by_id(IDVD_CpuVirtualDebugger));
    }
    uint64_t slice() {
        uint64_t before = machine.cpu->instr_count;
        machine.do_execute_loop();
        return machine.cpu->instr_count - before;
    }
    ScriptedHost host;
    HostGuard guard{&host};
    TempDir dir;
    CPcSystem machine;
    CSession session{machine};
};

const std::vector<uint8_t> kSpin = {0xEB, 0xFE};  // JMP $

TEST_F(Machine, NoProcessorMeansStoppedWhateverTheModeField) {
    machine.execution_mode = EXEC_RUN;
    EXPECT_EQ(machine.get_execution_mode(), EXEC_STOP);
    machine.do_execute_loop();  // without a processor: nothing
}

TEST_F(Machine, CreateOnABuiltMachineChangesNothing) {
    open(kSpin);
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    CCpu* cpu = machine.cpu;
    EXPECT_TRUE(machine.create(nullptr));
    EXPECT_EQ(machine.cpu, cpu);
    EXPECT_EQ(machine.get_execution_mode(), EXEC_RUN);
}

TEST_F(Machine, SliceBudgetsByMode) {
    open(kSpin);
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    for (int i = 0; i < 20; ++i) {
        uint64_t n = slice();
        EXPECT_GT(n, 0u);
        EXPECT_LE(n, 2000u);
    }
    machine.cpu->cpu_mode = EXEC_STOP;
    EXPECT_EQ(slice(), 0u);
}

TEST_F(Machine, BreakThenEachStepExecutesExactlyOneInstruction) {
    open({0x90, 0x90, 0x90, 0x90, 0xEB, 0xFE});
    ASSERT_EQ(session.go(false, nullptr, nullptr), CreateResult::Created);  // Step Into
    // The first slice after building only decodes the instruction at the reset vector.
    EXPECT_EQ(slice(), 0u);
    EXPECT_EQ(cpu_debugger().current_address, 0xFFFFFFF0u);
    EXPECT_EQ(machine.cpu->cpu_mode, EXEC_STOP);
    EXPECT_EQ(slice(), 0u);  // holds until the next continue
    for (uint32_t i = 1; i <= 4; ++i) {
        machine.continue_execution(false);
        EXPECT_EQ(slice(), 1u);
        EXPECT_EQ(cpu_debugger().current_address, 0xFFFFFFF0u + i);
    }
    machine.continue_execution(true);
    slice();
    machine.break_execution();
    EXPECT_EQ(machine.get_execution_mode(), EXEC_STEP);
    EXPECT_EQ(slice(), 0u);
    machine.continue_execution(false);
    EXPECT_EQ(slice(), 1u);
}

TEST_F(Machine, PanicAnsweredWithAbortLeavesTheMachineInBreak) {
    // MOV DX, FFF1h; OUT DX, AL (the firmware asks for single-step mode); JMP $
    open({0xBA, 0xF1, 0xFF, 0xEE, 0xEB, 0xFE});
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    host.answer = PANIC_ABORT;
    slice();
    ASSERT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(machine.get_execution_mode(), EXEC_STEP);
    EXPECT_EQ(machine.cpu->cpu_mode, EXEC_STOP);  // holding until the operator steps
    EXPECT_NE(machine.cpu, nullptr);
}

TEST_F(Machine, PanicAnsweredWithIgnoreLeavesTheModeUnchanged) {
    open({0xBA, 0xF1, 0xFF, 0xEE, 0xEB, 0xFE});
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    host.answer = PANIC_IGNORE;
    slice();
    ASSERT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(machine.get_execution_mode(), EXEC_RUN);
    EXPECT_EQ(machine.cpu->cpu_mode, EXEC_RUN);
}

TEST_F(Machine, StopDestroysTheMachineAndCloseSavesTheConfiguration) {
    open(kSpin);
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    session.stop();
    EXPECT_EQ(machine.cpu, nullptr);
    EXPECT_EQ(machine.devices, nullptr);
    EXPECT_EQ(machine.get_execution_mode(), EXEC_STOP);
    // The next Go builds a fresh machine.
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    EXPECT_EQ(machine.cpu->instr_count, 0u);
    const std::string before = read_file(dir.file("m.vm"));
    g_vm_options.ips = 2000000;  // as the options dialog would
    session.close();
    EXPECT_EQ(machine.instrument->vdebugger_count(), 0u);
    // Close writes back what the program changed, and only that.
    const std::string after = read_file(dir.file("m.vm"));
    EXPECT_NE(after.find("ips=2000000"), std::string::npos) << after;
    EXPECT_EQ(after.find("apic_enabled"), std::string::npos) << after;
}

TEST_F(Machine, OneTickPerInstruction) {
    open(kSpin);
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    uint64_t t0 = machine.time_ticks();
    uint64_t n = slice();
    EXPECT_EQ(machine.time_ticks() - t0, n);
}

}  // namespace
