// Small stand-ins shared by the machine-core tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "vm/host.h"
#include "vm/vdbg.h"

namespace vmtest {

// Answers every panic with a scripted result and remembers the messages.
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
    IHostUI* prev;
};

// A virtual debugger that records what reaches it.
class RecordingDebugger final : public IVDebugger {
public:
    explicit RecordingDebugger(const GUID& id, std::vector<std::string>* journal = nullptr)
        : m_id(id), m_journal(journal) {}
    std::vector<std::pair<int, uint32_t>> events;
    int breaks = 0, continues = 0, stops = 0, panics = 0, idles = 0;
    bool destroyed_flag = false;
    void init(IVirtualMachine*, IVDbgManager*, IUserInterface*, IOptionsStorage*) override { note("init"); }
    void destroy() override { note("destroy"); }
    void receive_event(int event, void* data) override {
        uint32_t word = (data && event >= 2) ? *static_cast<uint32_t*>(data) : 0;
        events.push_back({event, word});
    }
    void on_start_execution() override {}
    void on_break_execution() override { ++breaks; }
    void on_continue_execution(ExecutionMode) override { ++continues; }
    void on_stop_execution() override { ++stops; }
    void on_panic() override { ++panics; }
    void on_idle_update() override { ++idles; }
    const char* get_name() const override { return "recording"; }
    const GUID& get_id() const override { return m_id; }

private:
    void note(const char* what) {
        if (m_journal) m_journal->push_back(std::string(what) + ":" + std::to_string(m_id.Data1));
    }
    GUID m_id;
    std::vector<std::string>* m_journal;
};

inline std::string read_file(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

// A fresh directory under the build tree's temporary area, removed at scope end.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/zel-test-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

}  // namespace vmtest
