/*
 * Turns argv into HeadlessOptions and supplies the usage text. The parser fills a local copy and
 * writes *out only at the end, so on any error the caller's options are left as they were. Every
 * option that takes a value accepts it either after '=' in the same argument or as the next
 * argument, through is_opt and need_value. A positional argument becomes the single configuration
 * path. Whole numbers go through parse_u64, which refuses signs, trailing text and values that
 * overflow.
 */
#include "app/headless/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Returns a string literal, valid for the whole program; the exit statuses listed at its end match
// ExitCode in options.h.
const char* usage_text() {
    return "usage: zel-headless CONFIG.vm [options]\n"
           "\n"
           "Opens the machine described by CONFIG.vm, runs it from the reset vector without\n"
           "a display, and prints every new POST code (port 80h), every BIOS message line\n"
           "(port FFF0h) and the debug console (ports E9h and 402h) on standard output.\n"
           "\n"
           "Stop conditions (the run also stops on a panic and when the processor halts\n"
           "with interrupts disabled):\n"
           "  --max-instructions N   stop after N instructions\n"
           "  --until-post HH        stop when POST code HH (hexadecimal) is written to port 80h\n"
           "  --until-halt           stop when the processor halts with interrupts disabled\n"
           "  --timeout SECONDS      stop after this much host time\n"
           "Panics:\n"
           "  --panic=abort          (default) a panic stops the run and says why\n"
           "  --panic=ignore         panics are logged and the machine carries on\n"
           "  --panic=break          the machine finishes the instruction, then the run stops\n"
           "Display:\n"
           "  --screen FILE          give the machine a display and, when the run stops, write\n"
           "                         what it shows to FILE as a PNG; in text modes also write\n"
           "                         the characters to FILE.txt as UTF-8\n"
           "Debugger (address expressions such as 0xF000:0xE05B, 0xFFFF0 or cs:ip+5, taken\n"
           "at reset; breakpoints in the configuration's [breakpoints] section act too):\n"
           "  --break EXPR           stop before the instruction at that linear address\n"
           "                         (repeatable): prints 'break at LINEAR CS:EIP  <instruction>'\n"
           "                         and the registers\n"
           "  --watch EXPR[:r|:w|:rw] stop after the instruction that reads and/or writes the\n"
           "                         byte at that linear address (default :w; repeatable):\n"
           "                         prints 'watch LINEAR read|write by LINEAR CS:EIP  <instruction>'\n"
           "  --trace FILE           write every executed instruction to FILE (zel-trace prints it)\n"
           "  --listing FILE[@BASE] (repeatable) an IDA, TASM, MASM or nasm listing; every stop\n"
           "                         prints the current instruction and, when a listing covers\n"
           "                         it, 'listing FILE:LINE  source'. BASE is added to the\n"
           "                         listing's addresses (nasm/TASM offsets: @0xF0000 for F000)\n"
           "Remote debugging (GDB remote serial protocol; see README \"Attach gdb\"):\n"
           "  --gdb [HOST:]PORT      listen for gdb on PORT (127.0.0.1 unless HOST is given;\n"
           "                         port 0 picks a free one); the machine waits at the\n"
           "                         reset vector until gdb continues\n"
           "  --gdb-no-wait          with --gdb: run at once; gdb may attach later\n"
           "Serial port:\n"
           "  --serial FILE          append what the guest transmits on COM1 to FILE; with\n"
           "                         \"-\" print it on standard output as \"COM1: \" lines\n"
           "  -h, --help             this text\n"
           "\n"
           "The last line of output is machine-readable:\n"
           "  summary reason=<until-post|until-halt|max-instructions|timeout|panic|error|breakpoint|watch|killed>"
           " instructions=<N> post=<HH> mips=<M>\n"
           "\n"
           "Exit status: 0 the wanted stop condition was reached (with no condition given,\n"
           "any halt); 2 bad command line; 3 configuration missing or invalid, or machine\n"
           "not built; 4 a panic stopped the run; 5 timeout (counted from start-up);\n"
           "6 instruction limit reached first; 7 processor halted first; 8 a breakpoint or\n"
           "watch stopped the run; 9 the screen could not be written; 10 the flash\n"
           "contents could not be written beside the ROM image; 11 the machine stopped\n"
           "on an error of the guest.\n";
}

// The explicit '-' test is needed because strtoull accepts a minus sign and wraps the value. errno
// catches overflow and *end catches trailing text: "12x" fails, "18446744073709551616" fails with
// ERANGE, and "" fails at once.
static bool parse_u64(const char* text, int base, uint64_t* out) {
    if (!text || !*text || *text == '-') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(text, &end, base);
    if (errno || *end) return false;
    *out = v;
    return true;
}

bool parse_headless_options(int argc, const char* const* argv, HeadlessOptions* out, std::string* error) {
    HeadlessOptions o;
    // Runs only after is_opt has matched `name`, so arg[n] is either '=' or the end of the string.
    // '--timeout=5' takes "5" from the same argument; '--timeout 5' advances i past the value, so
    // the main loop does not read it again.
    auto need_value = [&](int& i, const char* name, const char** value) {
        const char* arg = argv[i];
        size_t n = strlen(name);
        if (arg[n] == '=') {
            *value = arg + n + 1;
            return true;
        }
        if (i + 1 >= argc) {
            *error = std::string("option ") + name + " needs a value";
            return false;
        }
        *value = argv[++i];
        return true;
    };
    // Takes the exact name or the name followed by '=', so '--gdb' does not match '--gdb-no-wait'
    // (its character after "--gdb" is '-').
    auto is_opt = [](const char* arg, const char* name) {
        size_t n = strlen(name);
        return strncmp(arg, name, n) == 0 && (arg[n] == 0 || arg[n] == '=');
    };
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = nullptr;
        // Help does not end the loop: later arguments are still checked, and a bad one still fails
        // the whole parse.
        if (!strcmp(arg, "-h") || !strcmp(arg, "--help")) {
            o.help = true;
        } else if (is_opt(arg, "--max-instructions")) {
            uint64_t v;
            if (!need_value(i, "--max-instructions", &value)) return false;
            // Zero is refused, so a set max_instructions is always at least 1.
            if (!parse_u64(value, 10, &v) || v == 0) {
                *error = std::string("--max-instructions: not a positive number: ") + value;
                return false;
            }
            o.max_instructions = v;
        } else if (is_opt(arg, "--until-post")) {
            uint64_t v;
            if (!need_value(i, "--until-post", &value)) return false;
            // Accepts bare hex ('3F'), a 0x prefix ('0x3F') or an h suffix ('3Fh'); '80h' strips
            // the h and parses 0x80. A lone '0x' leaves no digits, so parse_u64 fails.
            const char* digits = value;
            if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
            size_t len = strlen(digits);
            if (len && (digits[len - 1] == 'h' || digits[len - 1] == 'H')) {
                std::string trimmed(digits, len - 1);
                if (!parse_u64(trimmed.c_str(), 16, &v) || v > 0xFFFF) v = 0x10000;
            } else if (!parse_u64(digits, 16, &v)) {
                v = 0x10000;
            }
            // Every failure above sets v to 0x10000, so this one test covers both a bad parse and
            // a code wider than 16 bits, such as '10000h'.
            if (v > 0xFFFF) {
                *error = std::string("--until-post: not a hexadecimal POST code: ") + value;
                return false;
            }
            o.until_post = static_cast<unsigned>(v);
        } else if (!strcmp(arg, "--until-halt")) {
            o.until_halt = true;
        } else if (is_opt(arg, "--timeout")) {
            if (!need_value(i, "--timeout", &value)) return false;
            char* end = nullptr;
            errno = 0;
            double s = strtod(value, &end);
            // !(s > 0) refuses zero, negative values and NaN alike, because NaN compares false;
            // !*value refuses an empty value, which strtod would leave unparsed.
            if (errno || !*value || *end || !(s > 0)) {
                *error = std::string("--timeout: not a positive number of seconds: ") + value;
                return false;
            }
            o.timeout_seconds = s;
        } else if (is_opt(arg, "--panic")) {
            if (!need_value(i, "--panic", &value)) return false;
            // Matching is exact and case-sensitive: 'Abort' is refused.
            if (!strcmp(value, "abort"))
                o.panic = PanicPolicy::Abort;
            else if (!strcmp(value, "ignore"))
                o.panic = PanicPolicy::Ignore;
            else if (!strcmp(value, "break"))
                o.panic = PanicPolicy::Break;
            else {
                *error = std::string("--panic: expected abort, ignore or break, not: ") + value;
                return false;
            }
        } else if (is_opt(arg, "--screen")) {
            if (!need_value(i, "--screen", &value)) return false;
            // An empty value comes from '--screen=' or from an empty separate argument; both are
            // refused here.
            if (!*value) {
                *error = "--screen: needs a file name";
                return false;
            }
            o.screen = value;
        } else if (is_opt(arg, "--gdb")) {
            if (!need_value(i, "--gdb", &value)) return false;
            std::string text = value;
            // Splitting at the last colon turns 'host:1234' into host 'host' and port 1234, while
            // a bare '1234' keeps the default loopback host. ':1234' leaves an empty host and is
            // refused below. Port 0 is accepted and 65536 is refused.
            const size_t colon = text.rfind(':');
            uint64_t port;
            if (colon != std::string::npos) {
                o.gdb_host = text.substr(0, colon);
                // Records that a host was given even when it equals the default.
                o.gdb_host_given = true;
                text = text.substr(colon + 1);
            }
            if (o.gdb_host.empty() || !parse_u64(text.c_str(), 10, &port) || port > 65535) {
                *error = std::string("--gdb: expected [HOST:]PORT, not: ") + value;
                return false;
            }
            o.gdb = true;
            o.gdb_port = static_cast<unsigned>(port);
        } else if (!strcmp(arg, "--gdb-no-wait")) {
            o.gdb_no_wait = true;
        } else if (is_opt(arg, "--break")) {
            if (!need_value(i, "--break", &value)) return false;
            if (!*value) {
                *error = "--break: needs an address expression";
                return false;
            }
            o.breaks.push_back(value);
        } else if (is_opt(arg, "--watch")) {
            if (!need_value(i, "--watch", &value)) return false;
            std::string text = value;
            // With no suffix, the watch is on writes (flags 2).
            int flags = 2;
            static const struct {
                const char* suffix;
                int flags;
            } kinds[] = {{":rw", 3}, {":r", 1}, {":w", 2}};
            for (const auto& k : kinds) {
                const size_t n = strlen(k.suffix);
                // The comparison ignores case, so ':RW' works. The size test keeps at least one
                // character of expression: '0xFFFF0:r' gives expression '0xFFFF0' with flags 1.
                if (text.size() > n && strcasecmp(text.c_str() + text.size() - n, k.suffix) == 0) {
                    text.resize(text.size() - n);
                    flags = k.flags;
                    break;
                }
            }
            // Reached only for an empty value, because the size test above never strips a suffix
            // down to nothing.
            if (text.empty()) {
                *error = std::string("--watch: needs an address expression: ") + value;
                return false;
            }
            o.watches.push_back({text, flags});
        } else if (is_opt(arg, "--trace")) {
            if (!need_value(i, "--trace", &value)) return false;
            if (!*value) {
                *error = "--trace: needs a file name";
                return false;
            }
            o.trace = value;
        } else if (is_opt(arg, "--listing")) {
            if (!need_value(i, "--listing", &value)) return false;
            if (!*value) {
                *error = "--listing: needs a file name";
                return false;
            }
            o.listings.push_back(value);
        } else if (is_opt(arg, "--serial")) {
            if (!need_value(i, "--serial", &value)) return false;
            if (!*value) {
                *error = "--serial: needs a file name or -";
                return false;
            }
            o.serial = value;
        } else if (arg[0] == '-' && arg[1] != 0) {
            *error = std::string("unknown option: ") + arg;
            return false;
        } else if (o.config.empty()) {
            // A lone '-' is not treated as an option and lands here as the configuration name; a
            // second positional argument is an error.
            o.config = arg;
        } else {
            *error = std::string("more than one configuration given: ") + arg;
            return false;
        }
    }
    // --help alone needs no configuration; every other run does.
    if (o.config.empty() && !o.help) {
        *error = "no configuration file given";
        return false;
    }
    *out = o;
    return true;
}
