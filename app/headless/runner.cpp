#include "app/headless/runner.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/headless/gdb_attach.h"
#include "app/headless/screen_capture.h"
#include "config/vm_options.h"
#include "cpu/cpu.h"
#include "debugger/cpu_debugger.h"
#include "debugger/disassemble.h"
#include "debugger/expr_eval.h"
#include "debugger/listing/listing.h"
#include "devices/vga/vga.h"
#include "vm/devices.h"
#include "vm/host.h"
#include "vm/instrument.h"
#include "vm/pc_system.h"
#include "vm/session.h"

namespace {

class HeadlessHost final : public IHostUI {
public:
    HeadlessHost(const HeadlessOptions& o, FILE* out, FILE* err)
        : m_opt(o),
          m_out(out),
          m_err(err),
          m_terminal(isatty(fileno(out)) == 1),
          m_until_post(o.until_post ? *o.until_post : ~0u) {}

    // A terminal sees every line at once. A file or pipe gets its lines from our own
    // buffer, handed on when it is full, by the run loop at most every 100 ms of host
    // time (flush_due), and at every stop (flush_now): firmware that writes port 80h in
    // a delay loop is then not slowed down by a library call, let alone a system call,
    // per write. Order is kept: every line of standard output goes through the buffer.
    void emit(const char* data, size_t len) {
        if (m_used + len > sizeof m_buf) write_buffer();
        if (len > sizeof m_buf) {
            fwrite(data, 1, len, m_out);
        } else {
            memcpy(m_buf + m_used, data, len);
            m_used += len;
        }
        if (m_terminal) flush_now();
    }
    void flush_due(std::chrono::steady_clock::time_point now) {
        if (now - m_last_flush >= std::chrono::milliseconds(100)) flush_now(now);
    }
    void flush_now(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
        write_buffer();
        fflush(m_out);
        m_last_flush = now;
    }
    // Formatted output (the summary line) in its place among the lines.
    void printf_out(const char* format, ...) ZEL_PRINTF(2, 3) {
        char text[512];
        va_list args;
        va_start(args, format);
        int n = vsnprintf(text, sizeof text, format, args);
        va_end(args);
        if (n > 0) emit(text, std::min(static_cast<size_t>(n), sizeof text - 1));
    }

    int panic_dialog(const char* message) override {
        end_console_line();
        flush_now();
        fprintf(m_err, "panic: %s%s", message, ends_with_newline(message) ? "" : "\n");
        switch (m_opt.panic) {
        case PanicPolicy::Ignore:
            return PANIC_IGNORE;
        case PanicPolicy::Break:
            panicked = true;
            return PANIC_DEBUG;
        case PanicPolicy::Abort:
        default:
            panicked = true;
            return PANIC_ABORT;
        }
    }

    void message_box(const char* text, MessageIcon icon) override {
        end_console_line();
        flush_now();
        fprintf(m_err, "%s%s", text, ends_with_newline(text) ? "" : "\n");
        if (machine_running && icon == MSG_ERROR) error_shown = true;
        // The only errors of closing are the session's data that could not be kept.
        if (closing && icon == MSG_ERROR) data_lost = true;
    }

    // Firmware writes port 80h in its delay loops, millions of times a second: the
    // common case (a new code, a file or pipe, room in the buffer) stores one line and
    // returns; everything else is out of line so this path saves no registers.
    void on_post_code(unsigned code) override {
        post = code;
        if (code == last_printed && seen_post) {
            if (m_until_post == code) post_code_reached(code);
            return;
        }
        if (code <= 0xFF && !console_mid_line && !m_terminal && m_used + 9 <= sizeof m_buf) {
            static const char hex[] = "0123456789ABCDEF";
            char* p = m_buf + m_used;
            memcpy(p, "POST ", 5);
            p[5] = hex[code >> 4];
            p[6] = hex[code & 15];
            p[7] = 'h';
            p[8] = '\n';
            m_used += 9;
            last_printed = code;
            seen_post = true;
            if (m_until_post == code) post_code_reached(code);
            return;
        }
        post_code_slow(code);
    }
    [[gnu::noinline]] void post_code_slow(unsigned code) {
        end_console_line();
        if (code <= 0xFF) {
            static const char hex[] = "0123456789ABCDEF";
            const char line[9] = {'P', 'O', 'S', 'T', ' ', hex[code >> 4], hex[code & 15], 'h', '\n'};
            emit(line, sizeof line);
        } else {
            printf_out("POST %02Xh\n", code);
        }
        last_printed = code;
        seen_post = true;
        if (m_until_post == code) post_code_reached(code);
    }
    [[gnu::noinline]] void post_code_reached(unsigned) {
        if (post_reached) return;
        post_reached = true;
        if (g_machine) g_machine->break_execution();
    }

    void on_bios_message(const char* line) override {
        end_console_line();
        emit("BIOS: ", 6);
        emit(line, strlen(line));
        if (!ends_with_newline(line)) emit("\n", 1);
    }

    void on_debug_console(const char* data, size_t len) override {
        emit(data, len);
        if (len) console_mid_line = data[len - 1] != '\n';
    }

    const char* serial_output() const override { return m_opt.serial.empty() ? nullptr : m_opt.serial.c_str(); }

    // COM1 on standard output: whole lines, each marked, so they stay apart from the
    // POST codes and the debug console.
    void on_serial_output(const char* data, size_t len) override {
        for (size_t i = 0; i < len; ++i) {
            char c = data[i];
            if (c == '\r') continue;
            if (c == '\n') {
                end_console_line();
                emit_serial_line();
            } else if (serial_line.size() < 4096) {
                serial_line += c;
            }
        }
    }

    // A last line without its line feed is still shown when the run stops.
    void flush_serial_line() {
        if (serial_line.empty()) return;
        emit_serial_line();
    }
    void emit_serial_line() {
        end_console_line();
        emit("COM1: ", 6);
        emit(serial_line.data(), serial_line.size());
        emit("\n", 1);
        serial_line.clear();
    }

    void end_console_line() {
        if (console_mid_line) emit("\n", 1);
        console_mid_line = false;
    }

    bool panicked = false;
    bool post_reached = false;
    bool error_shown = false;
    bool machine_running = false;
    bool closing = false;
    bool data_lost = false;
    unsigned post = 0;

private:
    static bool ends_with_newline(const char* s) {
        size_t n = strlen(s);
        return n && s[n - 1] == '\n';
    }
    const HeadlessOptions& m_opt;
    FILE* m_out;
    FILE* m_err;
    void write_buffer() {
        if (m_used) fwrite(m_buf, 1, m_used, m_out);
        m_used = 0;
    }
    bool m_terminal;
    unsigned m_until_post;  // ~0: none (POST codes are 16-bit)
    std::chrono::steady_clock::time_point m_last_flush{};
    char m_buf[1 << 16];
    size_t m_used = 0;
    bool console_mid_line = false;
    std::string serial_line;
    bool seen_post = false;
    unsigned last_printed = 0;
};

struct HostScope {
    explicit HostScope(IHostUI* h) : prev(g_host_ui) { g_host_ui = h; }
    ~HostScope() { g_host_ui = prev; }
    IHostUI* prev;
};

// Writes what the display shows when the run stops: the PNG, and in text modes the
// characters beside it (a FILE.txt left from an earlier run in a text mode is removed
// when the display now shows graphics, so the pair always belongs together).
bool write_screen(CPcSystem& machine, CScreenCapture& capture, const std::string& path, FILE* err) {
    // The update timer may not have fired since the last change to video memory.
    if (machine.devices) {
        if (auto* vga = dynamic_cast<CVga*>(machine.devices->vga)) {
            try {
                vga->update();
            } catch (const PanicException&) {
                // Abort during this last redraw: the screen keeps what it had.
            }
        }
    }
    std::string why;
    bool ok = true;
    if (!capture.write_png(path, &why)) {
        fprintf(err, "zel-headless: cannot write the screen to '%s': %s\n", path.c_str(), why.c_str());
        ok = false;
    }
    const std::string text_path = path + ".txt";
    if (!capture.is_text()) {
        unlink(text_path.c_str());
    } else if (!capture.write_text(text_path, &why)) {
        fprintf(err, "zel-headless: cannot write the screen text to '%s': %s\n", text_path.c_str(), why.c_str());
        ok = false;
    }
    return ok;
}

// The breakpoints of --break and --watch, set for this run only: the configuration
// keeps what it had (an address it already held keeps its own entry).
class CommandLineBreakpoints {
public:
    explicit CommandLineBreakpoints(CCpuVDebugger* d) : m_debugger(d) {}
    ~CommandLineBreakpoints() { restore(); }
    void add_exec(uint32_t linear) {
        if (m_debugger->exec_breakpoints().lookup_breakpoint(linear)) return;
        m_debugger->add_exec_breakpoint(linear);
        m_exec.push_back(linear);
    }
    void add_data(uint32_t linear, int flags) {
        const BPoint* old = m_debugger->data_breakpoints().lookup_breakpoint(linear);
        m_data.push_back({linear, old ? old->flags : -1});
        m_debugger->add_data_breakpoint(linear, (old ? old->flags : 0) | flags);
    }
    void restore() {
        for (uint32_t a : m_exec) m_debugger->remove_exec_breakpoint(a);
        for (auto it = m_data.rbegin(); it != m_data.rend(); ++it) {
            if (it->second < 0)
                m_debugger->remove_data_breakpoint(it->first);
            else
                m_debugger->add_data_breakpoint(it->first, it->second);
        }
        m_exec.clear();
        m_data.clear();
    }

private:
    CCpuVDebugger* m_debugger;
    std::vector<uint32_t> m_exec;
    std::vector<std::pair<uint32_t, int>> m_data;
};

// "break at LINEAR CS:EIP  instruction" or "watch LINEAR read|write by LINEAR CS:EIP
// instruction", then the registers.
std::string stop_text(const CpuDebugStop& s, CCpu* cpu) {
    const std::string text = CDisassemble::instruction_text(s.bytes, s.code32, s.instruction);
    char eip[16];
    snprintf(eip, sizeof eip, s.code32 ? "%08X" : "%04X", s.eip);
    char line[512];
    if (s.kind == CpuDebugStop::DATA_READ || s.kind == CpuDebugStop::DATA_WRITE)
        snprintf(line, sizeof line, "watch %08X %s by %08X %04X:%s  %s\n", s.address,
                 s.kind == CpuDebugStop::DATA_READ ? "read" : "write", s.instruction, s.cs, eip, text.c_str());
    else
        snprintf(line, sizeof line, "break at %08X %04X:%s  %s\n", s.instruction, s.cs, eip, text.c_str());
    std::string dump;
    dump_cpu_info(cpu, dump);
    return line + dump;
}

// "listing FILE:LINE  source" for the instruction at `linear`, when a listing covers it.
std::string listing_text(const CListingSet& listings, uint32_t linear) {
    const std::string where = listings.describe(linear);
    return where.empty() ? std::string() : "listing " + where + "\n";
}

// "stopped at LINEAR CS:EIP  instruction": where the processor goes on, for the stops
// that are not a breakpoint's (instruction limit, halt, POST code, timeout); after a
// panic "panic at" and the instruction that was executing when it came.
std::string position_text(CCpu* cpu, const CCpuVDebugger* debugger, const CListingSet& listings, bool panic) {
    const uint32_t linear = panic ? cpu->decoded_linear : cpu->cs_base() + cpu->EIP;
    const uint32_t offset = linear - cpu->cs_base();
    const bool code32 = cpu->sregs[SEG_REG_CS].cache.d_b != 0;
    uint8_t bytes[32] = {};
    if (debugger) debugger->dbg_read_memory(linear, bytes, 16);
    const std::string text = CDisassemble::instruction_text(bytes, code32, linear);
    char eip[16];
    snprintf(eip, sizeof eip, code32 ? "%08X" : "%04X", code32 ? offset : offset & 0xFFFF);
    char line[512];
    snprintf(line, sizeof line, "%s at %08X %04X:%s  %s\n", panic ? "panic" : "stopped", linear,
             cpu->sregs[SEG_REG_CS].selector.value, eip, text.c_str());
    return line + listing_text(listings, linear);
}

}  // namespace

int run_headless(const HeadlessOptions& opt, FILE* out, FILE* err) {
    HeadlessHost host(opt, out, err);
    HostScope scope(&host);
    // Declared before the machine: the video adapter draws on it until it is destroyed.
    std::unique_ptr<CScreenCapture> capture;
    if (!opt.screen.empty()) capture = std::make_unique<CScreenCapture>();
    CPcSystem machine;
    CSession session(machine);
    session.set_flash_db(opt.flash_db);

    uint64_t instructions = 0;
    // --timeout counts from start-up: every input is opened without blocking, so a slow
    // start is caught by the first check after the build.
    const auto launched = std::chrono::steady_clock::now();
    auto started = launched;
    auto summary = [&](const char* reason, int code) {
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        double mips = secs > 0 ? static_cast<double>(instructions) / secs / 1e6 : 0.0;
        host.end_console_line();
        host.printf_out("summary reason=%s instructions=%llu post=%02X mips=%.2f\n", reason,
                        static_cast<unsigned long long>(instructions), host.post, mips);
        host.flush_now();
        return code;
    };
    // Closing writes back what the program changed; what could not be written is said.
    auto close_session = [&]() {
        host.closing = true;
        session.close();
        host.closing = false;
        for (const std::string& key : session.unsaved())
            fprintf(err, "zel-headless: configuration '%s': the change of %s was not saved (the file cannot be written)\n",
                    opt.config.c_str(), key.c_str());
    };

    std::string open_error;
    if (!session.open(opt.config, &open_error)) {
        fprintf(err, "zel-headless: %s\n", open_error.c_str());
        return summary("error", EXIT_SETUP);
    }
    fprintf(err, "zel-headless: machine '%s' from %s, log %s\n", g_vm_options.name, opt.config.c_str(),
            session.log_path().empty() ? "(none)" : session.log_path().c_str());

    // Listings are read before the machine is built: one that cannot be used is a bad
    // command line; lines of it that cannot be used are only reported.
    CListingSet listings;
    for (const std::string& argument : opt.listings) {
        std::string why;
        if (!listings.add(argument, &why)) {
            fprintf(err, "zel-headless: --listing %s: %s\n", argument.c_str(), why.c_str());
            close_session();
            return summary("error", EXIT_USAGE);
        }
        const CListing& l = *listings.listings().back();
        const auto& problems = l.problems();
        for (size_t i = 0; i < problems.size() && i < 10; ++i)
            fprintf(err, "zel-headless: %s:%u: %s\n", listings.names().back().c_str(), problems[i].line,
                    problems[i].text.c_str());
        if (problems.size() > 10)
            fprintf(err, "zel-headless: %s: %zu more problems\n", listings.names().back().c_str(), problems.size() - 10);
        if (l.load_address() == CListing::NO_ADDRESS)
            fprintf(err, "zel-headless: %s: no line carries an address (not a %s listing?)\n",
                    listings.names().back().c_str(), l.type_name());
    }

    auto* debugger = dynamic_cast<CCpuVDebugger*>(machine.instrument->get_vdebugger_by_id(IDVD_CpuVirtualDebugger));
    // A data breakpoint stops the run (reason watch) instead of asking the operator.
    if (debugger) debugger->set_data_break_panics(false);
    if (debugger && !opt.trace.empty()) {
        const std::string description = "zel-headless run of " + opt.config;
        if (!debugger->start_tracing(opt.trace.c_str(), description.c_str()))
            fprintf(err, "zel-headless: cannot create the trace file '%s': %s; running without it\n",
                    opt.trace.c_str(), strerror(errno));
    }

    std::string error;
    if (session.go(true, capture.get(), &error) != CreateResult::Created) {
        fprintf(err, "zel-headless: %s\n", error.c_str());
        close_session();
        // Whatever stopped the build, panic or error, the machine was never built.
        return summary(host.panicked ? "panic" : "error", EXIT_SETUP);
    }

    // Breakpoint expressions are evaluated against the processor at reset.
    CommandLineBreakpoints command_line(debugger);
    if (debugger) {
        std::vector<uint32_t> breaks;
        std::vector<std::pair<uint32_t, int>> watches;
        const char* bad_option = nullptr;
        std::string bad_text;
        for (const std::string& text : opt.breaks) {
            uint32_t linear;
            if (!eval_cpu_address(text.c_str(), &linear, machine.cpu)) {
                bad_option = "--break";
                bad_text = text;
                break;
            }
            breaks.push_back(linear);
        }
        for (const auto& w : opt.watches) {
            uint32_t linear;
            if (bad_option) break;
            if (!eval_cpu_address(w.expression.c_str(), &linear, machine.cpu)) {
                bad_option = "--watch";
                bad_text = w.expression;
                break;
            }
            watches.push_back({linear, w.flags});
        }
        if (bad_option) {
            fprintf(err, "zel-headless: %s: cannot evaluate the address expression '%s'\n", bad_option,
                    bad_text.c_str());
            close_session();
            return summary("error", EXIT_USAGE);
        }
        for (uint32_t a : breaks) command_line.add_exec(a);
        for (const auto& [a, flags] : watches) command_line.add_data(a, flags);
    }

    started = std::chrono::steady_clock::now();
    auto last_idle = started;
    const char* reason = nullptr;
    int code = EXIT_REACHED;
    host.machine_running = true;

    // --gdb: the client drives the machine; it waits at the reset vector for "continue".
    std::unique_ptr<HeadlessGdb> gdb;
    const auto deadline = opt.timeout_seconds
                              ? started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(*opt.timeout_seconds))
                              : std::chrono::steady_clock::time_point::max();
    auto gdb_outcome = [&](HeadlessGdb::Outcome o) {
        if (o == HeadlessGdb::KILL) reason = "killed";
        if (o == HeadlessGdb::TIMEOUT) {
            reason = "timeout";
            code = EXIT_TIMEOUT;
        }
        return o == HeadlessGdb::RUN;
    };
    if (opt.gdb) {
        gdb = std::make_unique<HeadlessGdb>(&machine, debugger, &host.post);
        if (!debugger || !gdb->start(opt, err)) {
            session.close();
            return summary("error", EXIT_SETUP);
        }
        if (!opt.gdb_no_wait && !gdb_outcome(gdb->stopped(0, deadline))) {
            gdb.reset();
            session.close();
            return summary(reason, code);
        }
        // The rate in the summary is the machine's, not the wait for the client's.
        started = std::chrono::steady_clock::now();
    }
    for (;;) {
        CCpu* cpu = machine.cpu;
        uint64_t before = cpu->instr_count;
        // Close to the instruction limit, one instruction per slice (Step Into), so the
        // run stops on exactly the requested count.
        if (opt.max_instructions && *opt.max_instructions - instructions <= 2000)
            machine.continue_execution(false);
        machine.do_execute_loop();
        uint64_t after = machine.cpu->instr_count;
        instructions += after >= before ? after - before : after;  // a reset restarts the count

        // Stepping to an exact instruction count checks no breakpoint; look here.
        if (debugger && machine.cpu->cpu_mode != EXEC_RUN && debugger->last_stop().kind == CpuDebugStop::NONE &&
            !machine.cpu->need_decode && !(opt.max_instructions && instructions >= *opt.max_instructions))
            debugger->stop_at_breakpoint(machine.cpu->decoded_linear);
        if (debugger && debugger->last_stop().kind != CpuDebugStop::NONE) {
            const CpuDebugStop& s = debugger->last_stop();
            const bool data = s.kind == CpuDebugStop::DATA_READ || s.kind == CpuDebugStop::DATA_WRITE;
            host.end_console_line();
            std::string text = stop_text(s, machine.cpu);
            // The source line goes right under the stop line, above the registers.
            text.insert(text.find('\n') + 1, listing_text(listings, s.instruction));
            host.emit(text.data(), text.size());
            if (gdb && gdb->attached()) {
                if (gdb_outcome(gdb->stopped(5, deadline))) continue;
                break;
            }
            reason = data ? "watch" : "breakpoint";
            code = EXIT_BREAK;
            break;
        }
        if (host.panicked) {
            reason = "panic";
            code = EXIT_PANIC;
            break;
        }
        if (host.error_shown) {
            // The guest did something the machine cannot go on from (say, execution
            // from unmapped memory): not a set-up failure.
            reason = "error";
            code = EXIT_GUEST_ERROR;
            break;
        }
        if (host.post_reached) {
            reason = "until-post";
            break;
        }
        if (machine.cpu->halted_for_good() && gdb && gdb->attached()) {
            if (gdb_outcome(gdb->stopped(5, deadline))) continue;
            break;
        }
        if (machine.cpu->halted_for_good()) {
            reason = "until-halt";
            bool wanted = opt.until_halt || (!opt.until_post && !opt.max_instructions);
            code = wanted ? EXIT_REACHED : EXIT_HALTED;
            break;
        }
        if (opt.max_instructions && instructions >= *opt.max_instructions) {
            reason = "max-instructions";
            code = (opt.until_post || opt.until_halt) ? EXIT_MAX_INSTR : EXIT_REACHED;
            break;
        }
        auto now = std::chrono::steady_clock::now();
        host.flush_due(now);
        if (opt.timeout_seconds &&
            std::chrono::duration<double>(now - launched).count() >= *opt.timeout_seconds) {
            reason = "timeout";
            code = EXIT_TIMEOUT;
            break;
        }
        if (gdb && !gdb_outcome(gdb->between_slices(now, deadline))) break;
        // No window messages arrive here; the debuggers refresh a few times a second
        // while running, as they would once per burst of messages on the desktop.
        if (now - last_idle >= std::chrono::milliseconds(200)) {
            last_idle = now;
            if (machine.get_execution_mode() == EXEC_RUN) machine.instrument->on_idle_update();
        }
    }
    host.machine_running = false;
    if (!listings.empty() && reason && code != EXIT_BREAK && machine.cpu) {
        host.end_console_line();
        const std::string text = position_text(machine.cpu, debugger, listings, code == EXIT_PANIC);
        host.emit(text.data(), text.size());
    }
    if (code == EXIT_PANIC || reason == std::string("error")) {
        std::string dump;
        dump_cpu_info(machine.cpu, dump);
        fprintf(err, "CPU state:\n%s", dump.c_str());
    }
    if (capture && !write_screen(machine, *capture, opt.screen, err) && code == EXIT_REACHED) code = EXIT_SCREEN;
    gdb.reset();
    command_line.restore();
    close_session();
    host.flush_serial_line();
    if (host.data_lost && code == EXIT_REACHED) code = EXIT_FLASH_LOST;
    return summary(reason, code);
}
