// The CPU debugger: always handle 0 of the debug manager. It stops the machine at
// execution breakpoints and at the run-to target of Step Over and Run To Cursor, at
// data breakpoints (read and/or write), writes the execution trace, answers the step
// commands' and listing windows' questions about the current instruction, and keeps
// the breakpoints in the configuration ("breakpoints" section, keys "cpu.exec" and
// "cpu.data"). It tells the processor which decodes and data accesses it needs to
// hear of, so that a running machine pays for the debugger only where a breakpoint
// lies (nothing at all with no breakpoint, no data breakpoint and no trace).
//
// Front ends (desktop windows, the headless driver, a GDB stub) drive it through its
// public operations; the four notifications towards a user interface go to an
// optional ICpuDebuggerUi and are no-ops without one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cpu/debug_watch.h"
#include "debugger/breakpoints.h"
#include "vm/vdbg.h"

class CCpu;
class CInstrument;

// What the debugger tells the user interface. Every operation may be left as is.
class ICpuDebuggerUi {
public:
    // Refresh the register display.
    virtual void update_registers(const CCpu*) {}
    // Repaint every listing window.
    virtual void invalidate_listings() {}
    // An instruction of `length` bytes at `linear` is about to execute.
    virtual void listing_opcode_begin(uint32_t linear, unsigned length) {}
    // Move the external disassembler's cursor to `linear`.
    virtual void send_to_external_disassembler(int command, int argument, uint32_t linear) {}

protected:
    ~ICpuDebuggerUi() = default;
};

// Why the debugger last stopped the machine, with the instruction concerned: the one
// about to execute (breakpoint, run-to target) or the one that made the access.
struct CpuDebugStop {
    enum Kind { NONE, BREAKPOINT, RUN_TO, DATA_READ, DATA_WRITE } kind = NONE;
    uint32_t address = 0;       // the breakpoint's linear address (the access's first byte)
    uint32_t instruction = 0;   // linear address of the instruction
    uint16_t cs = 0;
    uint32_t eip = 0;
    bool code32 = false;        // CS.D of the instruction
    uint8_t bytes[16] = {};
    unsigned length = 0;
};

class CCpuVDebugger final : public IVDebugger {
public:
    explicit CCpuVDebugger(ICpuDebuggerUi* ui = nullptr);
    ~CCpuVDebugger() override;
    // The user interface told of stops and steps (null: nobody).
    void set_ui(ICpuDebuggerUi* ui) { m_ui = ui; }

    // ---- IVDebugger ----
    // Stores the machine, the debug manager and the options, then loads the breakpoints.
    void init(IVirtualMachine* machine, IVDbgManager* manager, IUserInterface* ui,
              IOptionsStorage* storage) override;
    // Saves the breakpoints, then deletes the debugger.
    void destroy() override;
    void receive_event(int event, void* data) override;
    void on_start_execution() override {}
    void on_break_execution() override;
    void on_continue_execution(ExecutionMode) override {}
    // Stopping the machine ends a trace.
    void on_stop_execution() override;
    void on_panic() override;
    void on_idle_update() override;
    const char* get_name() const override { return "CPU Virtual Debugger"; }
    const GUID& get_id() const override { return IDVD_CpuVirtualDebugger; }

    // ---- breakpoints (linear addresses) ----
    void add_exec_breakpoint(uint32_t linear);
    void remove_exec_breakpoint(uint32_t linear);
    // Removes the breakpoint when one is set there, else sets one; true when set now.
    bool toggle_exec_breakpoint(uint32_t linear);
    bool has_exec_breakpoint(uint32_t linear) const;
    // `flags`: BP_READ and/or BP_WRITE; re-adding an address replaces its flags.
    void add_data_breakpoint(uint32_t linear, int flags);
    void remove_data_breakpoint(uint32_t linear);
    const BreakPointHash& exec_breakpoints() const { return m_exec_breakpoints; }
    const BreakPointHash& data_breakpoints() const { return m_data_breakpoints; }
    // A data breakpoint reports through the debug manager's panic (the operator then
    // chooses Abort, Debug or Ignore), or, with `on` false, breaks the machine after
    // the instruction that made the access (the headless driver's choice).
    void set_data_break_panics(bool on) { m_data_break_panics = on; }
    // "breakpoints"/"cpu.exec" and "cpu.data" of the options given to init. Entries that
    // do not parse are logged and skipped; saving leaves an unchanged value alone.
    bool load_breakpoints();
    bool save_breakpoints();

    // ---- stepping (the machine must exist) ----
    // Stop when `linear` is next decoded while running (Run To Cursor, Step Over).
    void arm_run_to(uint32_t linear);
    // Step Over: a call or a software interrupt runs until the instruction after it;
    // anything else executes one instruction. Returns true when it ran to a target.
    bool step_over();
    // Run To Cursor: arm the target and Go.
    void run_to_cursor(uint32_t linear);
    // The last stop this debugger caused (cleared by clear_stop).
    const CpuDebugStop& last_stop() const { return m_stop; }
    // For a front end that steps one instruction at a time (where no breakpoint is
    // checked): when an execution breakpoint is set at `linear`, the instruction
    // waiting there, the stop is recorded as a breakpoint's. True when it was.
    bool stop_at_breakpoint(uint32_t linear);
    void clear_stop() { m_stop = {}; }

    // ---- trace ----
    // Opens (creates, truncates) `file_name` and writes `file_name`.info with the
    // description; from then on every decoded instruction is appended as a 20-byte
    // record: linear address (little-endian), the instruction's bytes, zeros.
    bool start_tracing(const char* file_name, const char* description);
    void stop_tracing();
    bool tracing() const { return m_tracing; }

    // A window that follows every instruction: the processor reports every decode.
    void set_follow_every_decode(bool on);

    // ---- queries about the current instruction (the one last reported) ----
    int get_current_instr_type() const;        // INSTR_CALL .. INSTR_OTHER (5 without a processor)
    int get_current_instr_direction() const;   // 0 none, 1 backwards, 2 forwards
    unsigned get_current_instr_len() const;    // 0 without a processor
    bool is_addr_current_jump_target(uint32_t linear) const;
    bool is_32bit_mode() const;
    uint64_t get_executed_op_count() const;
    // Reads guest memory by linear address without side effects; bytes without a
    // physical page read as `absent` ('?' for a display). False without a processor.
    bool dbg_read_memory(uint32_t linear, void* buffer, unsigned count, uint8_t absent = '?') const;

    // Linear address of the most recently decoded instruction.
    uint32_t current_address = 0;
    CCpu* cpu = nullptr;
    uint64_t decoded_events = 0;
    bool run_to_armed = false;
    uint32_t run_to_address = 0;

private:
    void opcode_begin(uint32_t address);
    void data_check(uint32_t linear, int flag);
    void record_stop(CpuDebugStop::Kind kind, uint32_t address, uint32_t instruction);
    // Marks the breakpoints and the run-to target for the processor and hands them
    // over with the events this debugger acts on.
    void update_cpu_watch();

    ICpuDebuggerUi* m_ui;
    IVirtualMachine* m_machine = nullptr;
    IVDbgManager* m_manager = nullptr;
    IOptionsStorage* m_options = nullptr;
    CInstrument* m_instrument = nullptr;
    BreakPointHash m_exec_breakpoints;
    BreakPointHash m_data_breakpoints;
    std::unique_ptr<CpuDecodeWatch> m_watch;
    std::unique_ptr<CpuDataWatch> m_data_watch;
    bool m_follow_every_decode = false;
    bool m_data_break_panics = true;
    bool m_tracing = false;
    int m_trace_fd = -1;
    CpuDebugStop m_stop;
};
