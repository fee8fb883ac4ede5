// Command line of the headless driver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class PanicPolicy { Abort, Ignore, Break };

// Exit codes, stable for scripts: see usage_text().
enum ExitCode : int {
    EXIT_REACHED = 0,       // the wanted stop condition was reached
    EXIT_USAGE = 2,         // bad command line
    EXIT_SETUP = 3,         // configuration missing or machine could not be built
    EXIT_PANIC = 4,         // a panic stopped the run
    EXIT_TIMEOUT = 5,       // host time ran out first
    EXIT_MAX_INSTR = 6,     // the instruction limit came first
    EXIT_HALTED = 7,        // the processor halted for good first
    EXIT_BREAK = 8,         // a --break or --watch (or a configured breakpoint) stopped the run
    EXIT_GUEST_ERROR = 11,  // the machine stopped on an error of the guest (not a panic)
    EXIT_SCREEN = 9,        // the run ended as wanted but --screen could not be written
    EXIT_FLASH_LOST = 10,   // what the firmware programmed into the flash could not be kept
};

struct HeadlessOptions {
    std::string config;
    std::optional<uint64_t> max_instructions;
    std::optional<unsigned> until_post;
    bool until_halt = false;
    std::optional<double> timeout_seconds;
    PanicPolicy panic = PanicPolicy::Abort;
    // When set, the machine gets an off-screen display and what it shows is written
    // here as a PNG when the run stops (text modes also as FILE.txt).
    std::string screen;
    // When set, what the guest transmits on COM1 is appended to this file, or printed
    // on standard output as "COM1: " lines for "-" (overrides serial/output).
    std::string serial;
    bool help = false;
    // The flash database file; empty: ./flashdb.ini.
    std::string flash_db;
    // Debugger: execution breakpoints and data breakpoints as address expressions
    // (evaluated against the processor at reset), and the trace file.
    std::vector<std::string> breaks;
    struct Watch {
        std::string expression;
        int flags;  // BP_READ 1, BP_WRITE 2
    };
    std::vector<Watch> watches;
    std::string trace;
    // Listing files ("FILE" or "FILE@BASE"): every stop names the source line of the
    // instruction concerned.
    std::vector<std::string> listings;
    // GDB remote debugging: listen on gdb_host:gdb_port (port 0: any free port, printed
    // on standard error); the machine waits at the reset vector unless gdb_no_wait.
    bool gdb = false;
    std::string gdb_host = "127.0.0.1";
    unsigned gdb_port = 0;
    bool gdb_host_given = false;
    bool gdb_no_wait = false;
};

// Parses argv; on error returns false with a message in `error`.
bool parse_headless_options(int argc, const char* const* argv, HeadlessOptions* out, std::string* error);
const char* usage_text();
