// The desktop's one door to the CPU debugger: everything the windows ask of it goes
// through here, so that a richer debugger changes this class and nothing else.
#pragma once

#include <cstdint>

#include "debugger/cpu_debugger.h"

class CPcSystem;

// The debugger tells one user interface of steps and stops; the desktop has several
// listeners (the external disassembler's link, the listing windows), so the adapter
// is that interface and passes each call on to every listener it holds.
class CDebugAdapter final : public ICpuDebuggerUi {
public:
    explicit CDebugAdapter(CPcSystem& machine) : m_machine(machine) {}

    // The session's CPU debugger, looked up after the debuggers are registered;
    // null again when the session closes.
    void attach();
    void detach();
    // What the CPU debugger tells of stops and steps for the external disassembler's
    // link; kept across sessions and handed to each session's debugger.
    void set_ui(ICpuDebuggerUi* ui) { m_link_ui = ui; }
    bool attached() const { return m_debugger != nullptr; }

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
    // The listing windows: the debugger's notifications go to `ui`, and with
    // `every_decode` it reports every instruction (execution counts, following the
    // current line); both survive sessions.
    void set_listing_ui(ICpuDebuggerUi* ui, bool every_decode);
    // The CPU debugger for the windows' questions (the memory windows read through its
    // neutral accessors), or null between sessions.
    CCpuVDebugger* cpu_debugger() const { return m_debugger; }

    // The trace is written by the headless driver and the debugger's API; the desktop
    // has no trace dialog yet.
    bool can_trace() const { return false; }

    // ---- ICpuDebuggerUi: passed on to every listener ----
    void update_registers(const CCpu* cpu) override;
    void invalidate_listings() override;
    void listing_opcode_begin(uint32_t linear, unsigned length) override;
    void send_to_external_disassembler(int command, int argument, uint32_t linear) override;

private:
    CPcSystem& m_machine;
    CCpuVDebugger* m_debugger = nullptr;
    ICpuDebuggerUi* m_link_ui = nullptr;
    ICpuDebuggerUi* m_listing_ui = nullptr;
    bool m_every_decode = false;
};
