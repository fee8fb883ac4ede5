/*
 * Owns a listening socket and at most one client socket, both non-blocking, and turns the client's
 * bytes into stub calls. listen must succeed before poll does anything. Each poll accepts pending
 * connections, reads one batch of up to 4096 bytes and feeds it byte by byte to m_reader. Every
 * frame is answered with '+' or '-', and the stub's answer is sent back framed. A packet that
 * resumes or ends the session stops the batch early and is reported in the returned Request.
 * drop_client both closes the socket and resets the reader, so a new client never inherits a
 * half-read packet.
 */
#include "debugger/gdb/gdb_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Dropping the client also resets the reader; the listener is closed only if listen opened it.
CGdbServer::~CGdbServer() {
    drop_client();
    if (m_listen >= 0) close(m_listen);
}

bool CGdbServer::listen(const std::string& host, unsigned port, std::string* error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton takes only dotted IPv4 text, so the one host name accepted is mapped here; any
    // other name fails the check below.
    const std::string name = host == "localhost" ? "127.0.0.1" : host;
    // The range check matters because of the uint16_t cast above: 70000 would become 4464, so it
    // is rejected rather than bound to the wrong port.
    if (port > 65535 || inet_pton(AF_INET, name.c_str(), &address.sin_addr) != 1) {
        *error = "not an IPv4 address and port: " + host + ":" + std::to_string(port);
        return false;
    }
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listen < 0) {
        *error = std::string("socket: ") + strerror(errno);
        return false;
    }
    int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || ::listen(m_listen, 2) < 0) {
        *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + strerror(errno);
        close(m_listen);
        m_listen = -1;
        return false;
    }
    socklen_t length = sizeof address;
    // With port 0 the kernel chose the port; reading it back is what lets port() report the real
    // number.
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    return true;
}

void CGdbServer::accept_waiting() {
    for (;;) {
        // The listener is non-blocking, so accept4 fails once no connection is pending, and that
        // ends the loop.
        int fd = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (m_client >= 0) {
            // One client at a time: the newcomer hears why and is closed.
            static const char busy[] = "zel: a debugger is already attached\n";
            [[maybe_unused]] ssize_t n = write(fd, busy, sizeof busy - 1);
            close(fd);
            continue;
        }
        int one = 1;
        // Disables Nagle's algorithm so single-byte acknowledgements and short replies leave at
        // once instead of waiting to coalesce.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_client = fd;
        m_reader.reset();
    }
}

void CGdbServer::drop_client() {
    if (m_client >= 0) close(m_client);
    m_client = -1;
    m_reader.reset();
}

void CGdbServer::send_raw(const std::string& bytes) {
    size_t done = 0;
    // A drop inside the loop sets m_client to -1, which ends it with the rest of the bytes unsent.
    while (m_client >= 0 && done < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE in
        // the process.
        ssize_t n = send(m_client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{m_client, POLLOUT, 0};
            // A client that reads nothing for a second is given up.
            if (::poll(&p, 1, 1000) <= 0) drop_client();
        } else {
            drop_client();
        }
    }
}

void CGdbServer::send_packet(const std::string& payload) { send_raw(gdb_frame(payload)); }

CGdbServer::Request CGdbServer::poll(int timeout_ms) {
    Request request;
    if (m_listen < 0) return request;
    // Without a client fds[1] holds -1 and count is 1, so only the listener is polled.
    pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_client, POLLIN, 0}};
    const int count = m_client >= 0 ? 2 : 1;
    if (::poll(fds, count, timeout_ms) <= 0) return request;
    if (fds[0].revents & POLLIN) accept_waiting();
    // POLLHUP and POLLERR also lead to recv, which then returns 0 or an error and takes the
    // disconnect path below.
    if (count < 2 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return request;
    uint8_t buffer[4096];
    ssize_t n = recv(m_client, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        // A client gone without "D" takes its breakpoints with it, as a detach would;
        // the machine stays as it is and the next client may attach.
        m_stub->forget_client();
        drop_client();
        request.disconnected = true;
        return request;
    }
    // The loop also stops if a send inside it dropped the client.
    for (ssize_t i = 0; i < n && m_client >= 0; ++i) {
        switch (m_reader.feed(buffer[i])) {
        case CGdbPacketReader::NONE:
            break;
        case CGdbPacketReader::BAD:
            // A frame the reader rejects gets a NAK so gdb sends it again.
            send_raw("-");
            break;
        case CGdbPacketReader::INTERRUPT:
            request.interrupt = true;
            break;
        case CGdbPacketReader::PACKET: {
            // The acknowledgement goes out before the stub's reply.
            send_raw("+");
            const CGdbStub::Answer answer = m_stub->handle(m_reader.payload());
            if (answer.send) send_packet(answer.reply);
            // The reply ("OK" for D) was already sent above, so the socket can be closed at once.
            if (answer.resume == CGdbStub::DETACH || answer.resume == CGdbStub::KILL) {
                request.resume = answer.resume;
                drop_client();
                request.disconnected = true;
                return request;
            }
            if (answer.resume != CGdbStub::STAY) {
                // The machine runs from here: later bytes (a Ctrl-C) wait for the next poll.
                request.resume = answer.resume;
                // The remaining bytes still go through the reader to keep its state in step with
                // the stream; only an interrupt among them is recorded.
                for (ssize_t j = i + 1; j < n; ++j)
                    if (m_reader.feed(buffer[j]) == CGdbPacketReader::INTERRUPT) request.interrupt = true;
                return request;
            }
            break;
        }
        }
    }
    return request;
}
