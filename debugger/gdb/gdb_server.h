// The TCP side of the GDB stub: a non-blocking listener for one client at a time
// (a second connection is told so and closed), polled by the emulation thread between
// execution slices. Bytes from the client go through CGdbPacketReader into CGdbStub.
#pragma once

#include <cstdint>
#include <string>

#include "debugger/gdb/gdb_packet.h"
#include "debugger/gdb/gdb_stub.h"

class CGdbServer {
public:
    explicit CGdbServer(CGdbStub* stub) : m_stub(stub) {}
    ~CGdbServer();
    CGdbServer(const CGdbServer&) = delete;
    CGdbServer& operator=(const CGdbServer&) = delete;

    // Listens on `host` (an IPv4 address, or "localhost") and `port` (0: any free
    // one, see port()). False with a message in `error`.
    bool listen(const std::string& host, unsigned port, std::string* error);
    unsigned port() const { return m_port; }
    bool has_client() const { return m_client >= 0; }

    // What the client asked for since the last poll.
    struct Request {
        CGdbStub::Resume resume = CGdbStub::STAY;
        bool interrupt = false;      // Ctrl-C while running
        bool disconnected = false;   // the client went away (or detached)
    };
    // Accepts a waiting connection and handles what arrived, waiting up to
    // `timeout_ms` for something (0: do not wait).
    Request poll(int timeout_ms);
    // Sends a packet (a stop reply, say) to the client, if any.
    void send_packet(const std::string& payload);

private:
    void accept_waiting();
    void drop_client();
    void send_raw(const std::string& bytes);

    CGdbStub* m_stub;
    int m_listen = -1;
    int m_client = -1;
    unsigned m_port = 0;
    CGdbPacketReader m_reader;
};
