// The desktop shell without its windows: one session on one configuration file, the
// machine built on the first Go or Step Into, the execution slices the event loop
// runs, and the state that decides the commands, the status panes and the title.
#pragma once

#include <memory>
#include <string>

#include "debugger/disasm_link.h"
#include "ui/commands.h"
#include "ui/debug_adapter.h"
#include "ui/status.h"
#include "vm/pc_system.h"
#include "vm/session.h"

class CShell {
public:
    CShell();
    ~CShell();
    CShell(const CShell&) = delete;
    CShell& operator=(const CShell&) = delete;

    // Closes any open session and opens `path`. False with the reason when the file is
    // missing, unreadable or not a configuration; the shell is then without a session.
    bool open_session(const std::string& path, std::string* reason);
    // Writes a new configuration at `path` (its log beside it as PATH.log) and opens it.
    bool new_session(const std::string& path, std::string* reason);
    // Destroys the machine if there is one and saves the configuration.
    void close_session();
    bool session_open() const { return m_session.is_open(); }
    const std::string& path() const { return m_session.path(); }

    // Go (run = true) or Step Into: builds the machine on `screen` when there is none
    // and continues it. On failure the machine is torn down and `error` says why.
    CreateResult go(bool run, IScreenUI* screen, std::string* error);
    void break_execution();
    // Stop: the machine is destroyed, the session stays.
    void stop();
    bool has_machine() const { return m_machine.cpu != nullptr; }
    bool running() const { return m_machine.get_execution_mode() == EXEC_RUN; }

    // Runs execution slices while the machine runs, for at most `budget_ms` of host
    // time, so the event loop gets back in time. Returns whether it still runs.
    bool run_for(unsigned budget_ms);
    // One slice in single-step mode: the pending instruction executes.
    void step_slice();

    // The configuration's "general"/"name" ("<Unnamed VM>" when missing).
    std::string machine_name() const;
    std::string title(const std::string& app_title) const;
    unsigned port80() const { return m_machine.GetPort80Value(); }
    // Reads the instruction counter into the sampler; see CSpeedSampler::sample.
    bool sample_speed(uint32_t tick_ms, uint64_t* speed);
    const CSpeedSampler& sampler() const { return m_sampler; }

    ShellState state(bool screen_exists) const;
    bool events_disabled() const;
    void toggle_events_disabled();

    CPcSystem& machine() { return m_machine; }
    CDebugAdapter& debugger() { return m_debugger; }
    // The link to the external disassembler: told of every stop and step while on.
    CDisasmLink& disasm_link() { return m_disasm_link; }
    // A step the external disassembler asked for, when one may be taken now (a session
    // is open and the machine does not run); None otherwise (the request is dropped).
    CDisasmLink::Request take_disasm_request();

    // Why `path` cannot be opened as a configuration, or empty when it can.
    static std::string check_config_file(const std::string& path);

private:
    CPcSystem m_machine;
    CDisasmLink m_disasm_link;
    CSession m_session;
    CDebugAdapter m_debugger;
    CSpeedSampler m_sampler;
};
