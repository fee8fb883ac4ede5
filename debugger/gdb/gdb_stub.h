// The commands of the GDB remote serial protocol on the CPU debugger: registers,
// memory by linear address, execution breakpoints (the debugger's, never patched into
// guest memory), data breakpoints as watchpoints, and the "monitor" commands. It
// answers one checked packet at a time; running and stopping the machine is left to
// the caller, which is told what the client asked for.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

class CPcSystem;
class CCpu;
class CCpuVDebugger;

class CGdbStub {
public:
    // `machine` and `debugger` may be null (nothing attached): every command touching
    // the machine then answers an error.
    CGdbStub(CPcSystem* machine, CCpuVDebugger* debugger) : m_machine(machine), m_debugger(debugger) {}

    enum Resume { STAY, CONTINUE, STEP, DETACH, KILL };
    struct Answer {
        std::string reply;      // payload to send (may be empty: the "unsupported" reply)
        bool send = true;       // false: nothing is sent now (the stop reply comes later)
        Resume resume = STAY;
    };
    Answer handle(const std::string& packet);

    // The stop reply after the machine stopped: `signal` 5 (trap) or 2 (interrupt);
    // names the watchpoint when the debugger's last stop was a data breakpoint.
    std::string stop_reply(int signal);
    // Removes what the client set: breakpoints, watchpoints.
    void forget_client();

    // The last POST code, for "monitor post" (may stay null).
    const unsigned* post_code = nullptr;

    // Register numbers of the target description.
    enum {
        REG_EIP = 8, REG_EFLAGS = 9, REG_CS = 10, REG_ST0 = 16, REG_FCTRL = 24, REG_XMM0 = 32,
        REG_MXCSR = 40, REG_CR0 = 41, REG_COUNT = 49
    };
    static const char* target_xml();

private:
    CCpu* cpu() const;
    std::string read_register(unsigned n) const;
    bool write_register(unsigned n, const uint8_t* bytes, size_t size);
    std::string read_memory(const std::string& args) const;
    std::string write_memory(const std::string& args, bool binary);
    std::string breakpoint(const std::string& args, bool insert);
    std::string query(const std::string& packet);
    std::string monitor(const std::string& command);

    CPcSystem* m_machine;
    CCpuVDebugger* m_debugger;
    std::set<uint32_t> m_exec;                 // addresses of Z0/Z1
    std::map<uint32_t, int> m_data;            // byte address -> Z type 2, 3 or 4
    int m_last_signal = 5;
};
