// The CPU debugger: always handle 0. It keeps the address of the instruction being
// executed for the log's prefix, stops the machine at execution breakpoints and at
// the run-to target, and tells the processor which decodes it needs to hear of, so
// that a running machine pays for the debugger only where a breakpoint lies.
#pragma once

#include <cstdint>
#include <memory>

#include "cpu/debug_watch.h"
#include "debugger/breakpoints.h"
#include "vm/vdbg.h"

class CCpu;
class CInstrument;

class CCpuDebugger final : public IVDebugger {
public:
    CCpuDebugger();

    void init(IVirtualMachine* machine, IVDbgManager* manager, IUserInterface* ui,
              IOptionsStorage* storage) override;
    void destroy() override { delete this; }
    void receive_event(int event, void* data) override;
    void on_start_execution() override {}
    void on_break_execution() override;
    void on_continue_execution(ExecutionMode) override {}
    void on_stop_execution() override {}
    void on_panic() override {}
    void on_idle_update() override {}
    const char* get_name() const override { return "CPU Virtual Debugger"; }
    const GUID& get_id() const override { return IDVD_CpuVirtualDebugger; }

    // Execution breakpoints by linear address (inserted with flags 3).
    void add_exec_breakpoint(uint32_t linear);
    void remove_exec_breakpoint(uint32_t linear);
    const BreakPointHash& exec_breakpoints() const { return m_exec_breakpoints; }
    // Step Over and Run To Cursor: stop when `linear` is next decoded while running.
    void arm_run_to(uint32_t linear);
    // A trace or a listing window follows every instruction: the processor then
    // reports every decode, not only those at breakpoints.
    void set_follow_every_decode(bool on);

    // Linear address of the most recently decoded instruction: updated by every
    // decode the processor reports, and from the processor at a break.
    uint32_t current_address = 0;
    CCpu* cpu = nullptr;
    uint64_t decoded_events = 0;
    bool run_to_armed = false;
    uint32_t run_to_address = 0;

private:
    void opcode_begin(uint32_t address);
    // Marks the breakpoints and the run-to target for the processor and hands them
    // over with the events this debugger acts on.
    void update_cpu_watch();

    IVirtualMachine* m_machine = nullptr;
    CInstrument* m_instrument = nullptr;
    BreakPointHash m_exec_breakpoints;
    std::unique_ptr<CpuDecodeWatch> m_watch;
    bool m_follow_every_decode = false;
};
