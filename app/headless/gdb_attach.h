// The headless driver's side of --gdb: the server polled between execution slices,
// and the wait for the client's commands while the machine is stopped.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>

#include "app/headless/options.h"
#include "debugger/gdb/gdb_server.h"
#include "debugger/gdb/gdb_stub.h"

class CPcSystem;
class CCpuVDebugger;

class HeadlessGdb {
public:
    HeadlessGdb(CPcSystem* machine, CCpuVDebugger* debugger, const unsigned* post_code);
    // The client's breakpoints never outlive the run (the configuration would keep them).
    ~HeadlessGdb() { m_stub.forget_client(); }
    // Listens as the options say and prints "zel-headless: gdb server listening on
    // HOST:PORT" on `err` (with a warning for an address other than the loopback).
    bool start(const HeadlessOptions& options, FILE* err);

    enum Outcome { RUN, KILL, TIMEOUT };
    // The machine is stopped: answers the client until it resumes the machine (RUN),
    // kills it or the deadline passes. `stop_signal` > 0: the stop to report first.
    Outcome stopped(int stop_signal, std::chrono::steady_clock::time_point deadline);
    // Between slices while running: at most every few milliseconds, reads what the
    // client sent (a Ctrl-C stops the machine: stopped() follows).
    Outcome between_slices(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point deadline);
    bool attached() const { return m_server.has_client(); }

private:
    CPcSystem* m_machine;
    CGdbStub m_stub;
    CGdbServer m_server;
    std::chrono::steady_clock::time_point m_last_poll{};
};
