// A debug manager for tests that drive components without a machine: it keeps every
// log line and panic text, answers panics with Ignore (or Abort, by throwing), and
// hands debugger events to an overridable hook.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vm/vdbg.h"

class RecordingDbgManager : public IVDbgManager {
public:
    std::vector<std::string> panics;
    std::vector<std::string> log;
    std::vector<std::string> told;        // texts meant for the operator
    std::vector<MessageIcon> told_icons;  // and how each was meant
    std::map<std::string, int> levels;    // what get_log_level answers (default 0)
    bool abort_panics = false;            // answer Abort: throw PanicException
    std::function<void()> during_panic;   // runs while the "dialog" is open

    // The handle a component gets when it looks up its debugger; -1: none registered.
    virtual int handle_for(const GUID&) { return -1; }
    // A debugger event sent with send_event or send_event_u.
    virtual void on_event(int handle, int event, void* data) {}

    int register_vdebugger(IVDebugger*) override { return -1; }
    int get_vdebugger_handle(const GUID& id) override { return handle_for(id); }
    IVDebugger* get_vdebugger_by_id(const GUID&) const override { return nullptr; }
    void init_vdebuggers() override {}
    void destroy_vdebuggers() override {}
    void send_event(int handle, int event, void* data) override { on_event(handle, event, data); }
    void send_event_u(int handle, int event, void* data) override { on_event(handle, event, data); }
    void on_start_execution() override {}
    void on_break_execution() override {}
    void on_continue_execution(ExecutionMode) override {}
    void on_stop_execution() override {}
    void on_idle_update() override {}
    void clogf(int level, int min_level, const char* format, ...) override {
        if (level < min_level) return;
        va_list a;
        va_start(a, format);
        vlogf(format, a);
        va_end(a);
    }
    void ulogf(const char* format, ...) override {
        va_list a;
        va_start(a, format);
        vlogf(format, a);
        va_end(a);
    }
    void vlogf(const char* format, va_list args) override {
        char buf[2048];
        vsnprintf(buf, sizeof buf, format, args);
        log.emplace_back(buf);
    }
    bool panic(const char* format, ...) override {
        char buf[2048];
        va_list a;
        va_start(a, format);
        vsnprintf(buf, sizeof buf, format, a);
        va_end(a);
        panics.emplace_back(buf);
        if (during_panic) during_panic();
        if (abort_panics) throw PanicException();
        return false;
    }
    int get_log_level(const char* name) const override {
        auto it = levels.find(name);
        return it == levels.end() ? 0 : it->second;
    }
    void tell_operator(const char* text, MessageIcon icon) override {
        told.emplace_back(text);
        told_icons.push_back(icon);
    }
    void log_printf(const char* format, ...) override {
        va_list a;
        va_start(a, format);
        vlogf(format, a);
        va_end(a);
    }
    void log_if_printf(int flag, const char* format, ...) override {
        if (!flag) return;
        va_list a;
        va_start(a, format);
        vlogf(format, a);
        va_end(a);
    }
    bool logged(const std::string& text) const {
        for (const auto& l : log)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};
