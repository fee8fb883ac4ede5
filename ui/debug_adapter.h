// The desktop's one door to the CPU debugger: everything the windows ask of it goes
// through here, so that a richer debugger changes this class and nothing else.
#pragma once

#include <cstdint>

class CCpuVDebugger;
class CPcSystem;

class CDebugAdapter {
public:
    explicit CDebugAdapter(CPcSystem& machine) : m_machine(machine) {}

    // The session's CPU debugger, looked up after the debuggers are registered;
    // null again when the session closes.
    void attach();
    void detach() { m_debugger = nullptr; }
    bool attached() const { return m_debugger != nullptr; }
    // For the memory windows, which read through the debugger's neutral accessors.
    const CCpuVDebugger* cpu_debugger() const { return m_debugger; }

    // Instructions executed by the current machine (0 without one).
    uint64_t executed_op_count() const;
    // Linear address of the instruction the processor executes next.
    uint32_t current_address() const;

    void toggle_breakpoint(uint32_t linear);
    bool has_breakpoint(uint32_t linear) const;
    // Stops the running machine when `linear` is about to execute.
    void run_to(uint32_t linear);

    // Step Over: a call or a software interrupt at the current address runs until the
    // instruction after it; true when such a target was armed (the caller then runs the
    // machine), false when a plain single step is what is wanted.
    bool arm_step_over();
    bool can_step_over() const { return attached(); }
    // The trace is written by the headless driver and the debugger's API; the desktop
    // has no trace dialog yet.
    bool can_trace() const { return false; }

private:
    CPcSystem& m_machine;
    CCpuVDebugger* m_debugger = nullptr;
};
