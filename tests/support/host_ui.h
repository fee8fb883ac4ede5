// A host user interface for tests: answers every panic with a scripted result and
// remembers what the machine showed (panic texts, message boxes, POST codes, BIOS
// lines, debug-console output). HostGuard installs one for a scope.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vm/host.h"

class ScriptedHost final : public IHostUI {
public:
    int answer = PANIC_IGNORE;
    std::vector<std::string> panics, boxes, bios_lines;
    std::vector<unsigned> post_codes;
    std::string console;
    int panic_dialog(const char* message) override {
        panics.push_back(message);
        return answer;
    }
    void message_box(const char* text, MessageIcon) override { boxes.push_back(text); }
    void on_post_code(unsigned code) override { post_codes.push_back(code); }
    void on_bios_message(const char* line) override { bios_lines.push_back(line); }
    void on_debug_console(const char* data, size_t len) override { console.append(data, len); }
};

struct HostGuard {
    explicit HostGuard(IHostUI* h) : prev(g_host_ui) { g_host_ui = h; }
    ~HostGuard() { g_host_ui = prev; }
    HostGuard(const HostGuard&) = delete;
    HostGuard& operator=(const HostGuard&) = delete;
    IHostUI* prev;
};
