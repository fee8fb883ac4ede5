// The debug manager: registry of virtual debuggers, event routing, run-state
// broadcasts, the session log and panics.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "vm/vdbg.h"

class CInstrument final : public IVDbgManager {
public:
    explicit CInstrument(IVirtualMachine* machine);
    ~CInstrument() override;

    int register_vdebugger(IVDebugger* debugger) override;
    int get_vdebugger_handle(const GUID& id) override;
    IVDebugger* get_vdebugger_by_id(const GUID& id) const override;
    void init_vdebuggers() override;
    void destroy_vdebuggers() override;
    void send_event(int handle, int event, void* data) override;
    void send_event_u(int handle, int event, void* data) override;
    void on_start_execution() override;
    void on_break_execution() override;
    void on_continue_execution(ExecutionMode mode) override;
    void on_stop_execution() override;
    void on_idle_update() override;
    void clogf(int level, int min_level, const char* format, ...) override ZEL_PRINTF(4, 5);
    void ulogf(const char* format, ...) override ZEL_PRINTF(2, 3);
    void vlogf(const char* format, va_list args) override;
    bool panic(const char* format, ...) override ZEL_PRINTF(2, 3);
    int get_log_level(const char* name) const override;
    void log_printf(const char* format, ...) override ZEL_PRINTF(2, 3);
    void log_if_printf(int flag, const char* format, ...) override ZEL_PRINTF(3, 4);
    void tell_operator(const char* text, MessageIcon icon) override;

    void disable_debug_events(bool disabled) { m_debug_events_disabled = disabled; }
    bool debug_events_disabled() const { return m_debug_events_disabled; }
    size_t vdebugger_count() const { return m_debuggers.size(); }

    // The session's log. Opens `path` for writing (truncated, other writers kept
    // out with an exclusive lock). It is refused when it is not a regular file, when
    // it is one of `inputs` (same device and inode: the configuration, ROM and image
    // files), or when it holds something other than a log of ours. Then the reason
    // is reported after "Не открывается файл '%s'" and the log goes beside the
    // configuration (`config_path`.log) or to $XDG_STATE_HOME/zel/ (~/.local/state/zel/),
    // never into the current directory unasked; if all fail, logging stays off.
    // Returns the path actually opened, or empty.
    std::string open_log(const char* path, const std::vector<std::string>& inputs = {},
                         const std::string& config_path = "");
    void close_log();
    bool log_open() const { return m_log != nullptr; }

    // Where the linear address of the most recently decoded instruction lives (the
    // CPU debugger's current address). Null: the prefix reads 0.
    void set_current_address_source(const uint32_t* address) { m_current_address = address; }
    uint32_t get_current_linear_addr() const { return m_current_address ? *m_current_address : 0; }

    // The desktop's windows offered to debuggers at init (null without a desktop).
    void set_user_interface(IUserInterface* ui) { m_ui = ui; }

    // The session's options storage given to debuggers at init (null outside a session).
    void set_options_storage(IOptionsStorage* storage) { m_storage = storage; }
    IOptionsStorage* options_storage() const { return m_storage; }

private:
    void panic_notify();
    void write_raw(const char* text);

    std::vector<IVDebugger*> m_debuggers;
    IVirtualMachine* m_machine;
    bool m_debug_events_disabled = false;
    FILE* m_log = nullptr;
    int m_log_fd = -1;
    const uint32_t* m_current_address = nullptr;
    IOptionsStorage* m_storage = nullptr;
    IUserInterface* m_ui = nullptr;
};
