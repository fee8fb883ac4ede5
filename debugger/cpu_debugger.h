// The CPU debugger: always handle 0. It follows the processor's decode events so that
// every log line carries the address of the instruction being executed, and it is the
// place where breakpoints, stepping and tracing hook into the run loop.
#pragma once

#include <cstdint>

#include "vm/vdbg.h"

class CCpu;
class CInstrument;

class CCpuDebugger final : public IVDebugger {
public:
    void init(IVirtualMachine* machine, IVDbgManager* manager, IUserInterface* ui,
              IOptionsStorage* storage) override;
    void destroy() override { delete this; }
    void receive_event(int event, void* data) override;
    void on_start_execution() override {}
    void on_break_execution() override {}
    void on_continue_execution(ExecutionMode) override {}
    void on_stop_execution() override {}
    void on_panic() override {}
    void on_idle_update() override {}
    const char* get_name() const override { return "CPU Virtual Debugger"; }
    const GUID& get_id() const override { return _IDVD_CpuVirtualDebugger; }

    // Linear address of the most recently decoded instruction.
    uint32_t current_address = 0;
    CCpu* cpu = nullptr;
    uint64_t decoded_events = 0;

private:
    IVirtualMachine* m_machine = nullptr;
};
