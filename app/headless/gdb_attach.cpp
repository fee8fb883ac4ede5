/*
 * Couples the gdb remote server to the headless run loop. The constructor ties the stub to the
 * machine and debugger and gives it the address of the POST code, and start() opens the listening
 * socket. While the machine runs, the loop calls between_slices(), which reads the socket at most
 * once per POLL_INTERVAL and turns a Ctrl-C into a call to stopped(). While the machine is
 * stopped, stopped() keeps answering the client until the client resumes or kills the machine, or
 * the deadline passes.
 */
#include "app/headless/gdb_attach.h"

#include "cpu/cpu.h"
#include "debugger/cpu_debugger.h"
#include "vm/pc_system.h"

namespace {
// Signals of the stop replies (gdb's numbering).
constexpr int SIGNAL_INT = 2;
constexpr int SIGNAL_TRAP = 5;
// How often a running machine looks for the client's bytes.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(4);
}  // namespace

HeadlessGdb::HeadlessGdb(CPcSystem* machine, CCpuVDebugger* debugger, const unsigned* post_code)
    : m_machine(machine), m_stub(machine, debugger), m_server(&m_stub) {
    m_stub.post_code = post_code;
}

bool HeadlessGdb::start(const HeadlessOptions& options, FILE* err) {
    std::string error;
    if (!m_server.listen(options.gdb_host, options.gdb_port, &error)) {
        fprintf(err, "zel-headless: --gdb: %s\n", error.c_str());
        return false;
    }
    if (options.gdb_host != "127.0.0.1" && options.gdb_host != "localhost")
        fprintf(err,
                "zel-headless: warning: the gdb server listens on %s: anyone who can reach it "
                "controls the machine\n",
                options.gdb_host.c_str());
    fprintf(err, "zel-headless: gdb server listening on %s:%u\n", options.gdb_host.c_str(), m_server.port());
    fflush(err);
    return true;
}

HeadlessGdb::Outcome HeadlessGdb::stopped(int stop_signal, std::chrono::steady_clock::time_point deadline) {
    // Breaking first holds the machine even when stop_signal is 0, as in the wait at the reset
    // vector, where no stop reply is sent first.
    m_machine->break_execution();
    if (stop_signal > 0) m_server.send_packet(m_stub.stop_reply(stop_signal));
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) return TIMEOUT;
        // Each wait is bounded (100 here, against 0 between slices), so the deadline check above
        // runs again even while the client sends nothing.
        const CGdbServer::Request r = m_server.poll(100);
        switch (r.resume) {
        case CGdbStub::STAY:
            break;
        case CGdbStub::KILL:
            return KILL;
        case CGdbStub::DETACH:
        case CGdbStub::CONTINUE:
            m_machine->continue_execution(true);
            // Restarting the poll clock makes between_slices() leave the socket alone for a full
            // interval after a resume.
            m_last_poll = std::chrono::steady_clock::now();
            return RUN;
        case CGdbStub::STEP: {
            // One instruction (Step Into), then the stop reply; data breakpoints of
            // that instruction show in it.
            m_machine->continue_execution(false);
            m_machine->do_execute_loop();
            m_machine->break_execution();
            m_server.send_packet(m_stub.stop_reply(SIGNAL_TRAP));
            break;
        }
        }
        // An interrupt that arrives without a resume request is answered with SIGINT; a step has
        // already sent its own SIGTRAP reply.
        if (r.interrupt && r.resume == CGdbStub::STAY) m_server.send_packet(m_stub.stop_reply(SIGNAL_INT));
    }
}

HeadlessGdb::Outcome HeadlessGdb::between_slices(std::chrono::steady_clock::time_point now,
                                                  std::chrono::steady_clock::time_point deadline) {
    // With a 4 ms interval, a slice that ends 3 ms after the last poll returns RUN without reading
    // the socket.
    if (now - m_last_poll < POLL_INTERVAL) return RUN;
    m_last_poll = now;
    const CGdbServer::Request r = m_server.poll(0);
    if (r.resume == CGdbStub::KILL) return KILL;
    if (r.interrupt) return stopped(SIGNAL_INT, deadline);
    return RUN;
}
