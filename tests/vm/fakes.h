// Small stand-ins shared by the machine-core tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "vm/host.h"
#include "vm/vdbg.h"
#include "support/host_ui.h"
#include "support/temp_dir.h"

namespace vmtest {

// A virtual debugger that records what reaches it.
class RecordingDebugger final : public IVDebugger {
public:
    // The journal is optional. With null, init and destroy leave no trace; otherwise the caller
    // must keep the vector alive as long as the debugger.
    explicit RecordingDebugger(const GUID& id, std::vector<std::string>* journal = nullptr)
        : m_id(id), m_journal(journal) {}
    // Each event is stored with the first 32-bit word of its data, or with 0 when there is no data
    // or the event number is below 2.
    std::vector<std::pair<int, uint32_t>> events;
    int breaks = 0, continues = 0, stops = 0, panics = 0, idles = 0;
    bool destroyed_flag = false;
    void init(IVirtualMachine*, IVDbgManager*, IUserInterface*, IOptionsStorage*) override { note("init"); }
    void destroy() override { note("destroy"); }
    void receive_event(int event, void* data) override {
        // For events 2 and up, a non-null data pointer must address at least four readable bytes.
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
        // Data1 is written in decimal, so a GUID whose Data1 is 1 gives "init:1", and the CPU
        // debugger's 6EB7E569 gives "init:1857545577".
        if (m_journal) m_journal->push_back(std::string(what) + ":" + std::to_string(m_id.Data1));
    }
    GUID m_id;
    std::vector<std::string>* m_journal;
};

// A file that cannot be opened and an empty file both return an empty string. Binary mode keeps
// the bytes exactly as written.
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

}  // namespace vmtest
