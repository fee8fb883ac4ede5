/*
 * Implements the shell that holds one machine, one session on a configuration file, a debugger
 * adapter and a speed sampler. A session opens only after the file passes a syntax check; the
 * debugger attaches once it has opened and detaches before it closes. go builds the machine
 * through the session and resets the sampler when a machine appears, as stop does. The event loop
 * calls run_for or step_slice to execute, and state and take_disasm_request read the machine's
 * mode to decide which commands are allowed.
 */
#include "ui/shell.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "config/ini_file.h"
#include "cpu/cpu.h"
#include "vm/instrument.h"

CShell::CShell() : m_session(m_machine), m_debugger(m_machine) { m_debugger.set_ui(&m_disasm_link); }

CShell::~CShell() { close_session(); }

std::string CShell::check_config_file(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return strerror(errno);
    if (S_ISDIR(st.st_mode)) return strerror(EISDIR);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return strerror(errno);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (4u << 20)) text.append(buf, n);
    const bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) return strerror(EIO);
    if (text.find('\0') != std::string::npos) return "not a text file (it contains NUL bytes)";
    // Every line is blank, a ";" comment, a [section] or a key=value entry.
    unsigned line_no = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        ++line_no;
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Blank lines and surrounding spaces, tabs and carriage returns are skipped, so CRLF files
        // pass.
        const size_t b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos) continue;
        const size_t e = line.find_last_not_of(" \t\r");
        line = line.substr(b, e - b + 1);
        if (line[0] == ';') continue;
        if (line[0] == '[') {
            if (line.back() != ']') return "line " + std::to_string(line_no) + ": a section name without its closing ']'";
            continue;
        }
        // A key needs an '=' after at least one character: "name" and "=x" both fail.
        if (line.find('=') == std::string::npos || line[0] == '=')
            return "line " + std::to_string(line_no) + ": neither a [section] nor a key=value entry";
    }
    return {};
}

bool CShell::open_session(const std::string& path, std::string* reason) {
    // Closing first means a failed open leaves the shell without a session.
    close_session();
    std::string why = check_config_file(path);
    if (why.empty() && !m_session.open(path)) why = "the configuration could not be opened";
    if (!why.empty()) {
        if (reason) *reason = why;
        return false;
    }
    m_debugger.attach();
    return true;
}

bool CShell::new_session(const std::string& path, std::string* reason) {
    close_session();
    // "wx" creates the file exclusively, so an existing file makes this fail rather than be
    // overwritten.
    FILE* f = fopen(path.c_str(), "wx");
    if (!f) {
        if (reason) *reason = strerror(errno);
        return false;
    }
    const int ok = fprintf(f, "[misc]\nlogfilename=%s.log\n", path.c_str());
    if (fclose(f) != 0 || ok < 0) {
        if (reason) *reason = strerror(errno);
        return false;
    }
    return open_session(path, reason);
}

void CShell::close_session() {
    // The debugger detaches before the session closes and destroys the machine.
    m_debugger.detach();
    m_session.close();
    m_sampler.reset();
}

CreateResult CShell::go(bool run, IScreenUI* screen, std::string* error) {
    if (!m_session.is_open()) {
        if (error) *error = "no configuration is open";
        return CreateResult::Failed;
    }
    const bool built = has_machine();
    CreateResult r = m_session.go(run, screen, error);
    // The speed sampler starts again only for a freshly built machine, not when one is resumed.
    if (r == CreateResult::Created && !built) m_sampler.reset();
    return r;
}

void CShell::break_execution() {
    if (has_machine()) m_machine.break_execution();
}

void CShell::stop() {
    m_session.stop();
    m_sampler.reset();
}

bool CShell::run_for(unsigned budget_ms) {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::milliseconds(budget_ms);
    // After a break the processor gets one more slice in single-step mode: it decodes
    // the next instruction and holds there, which is where the debugger shows it.
    while (has_machine() && m_machine.cpu->cpu_mode != EXEC_STOP) {
        const bool was_running = running();
        m_machine.do_execute_loop();
        // Time is checked only after a slice that began and ended running; once a slice breaks,
        // further slices follow whatever the time until the processor reaches EXEC_STOP.
        if (was_running && running() && clock::now() >= until) break;
    }
    return running();
}

void CShell::step_slice() {
    // Only in single-step mode; otherwise nothing executes.
    if (has_machine() && m_machine.get_execution_mode() == EXEC_STEP) m_machine.do_execute_loop();
}

std::string CShell::machine_name() const {
    if (!m_session.is_open()) return {};
    CIniFile ini;
    // The file is read anew on each call; the name is cut to 255 characters.
    ini.open_storage(m_session.path().c_str());
    char name[256] = {};
    ini.get_str("general", "name", "<Unnamed VM>", name, sizeof name);
    return name;
}

std::string CShell::title(const std::string& app_title) const {
    return compose_title(session_open(), machine_name(), app_title);
}

bool CShell::sample_speed(uint32_t tick_ms, uint64_t* speed) {
    return m_sampler.sample(m_debugger.executed_op_count(), tick_ms, speed);
}

bool CShell::events_disabled() const { return m_machine.instrument->debug_events_disabled(); }

void CShell::toggle_events_disabled() {
    m_machine.instrument->disable_debug_events(!m_machine.instrument->debug_events_disabled());
}

ShellState CShell::state(bool screen_exists) const {
    ShellState s;
    s.session_open = session_open();
    s.running = running();
    s.screen_exists = screen_exists;
    s.events_disabled = events_disabled();
    s.step_over_available = m_debugger.can_step_over();
    s.trace_available = m_debugger.can_trace();
    return s;
}

CDisasmLink::Request CShell::take_disasm_request() {
    // The request is polled before the checks, so one arriving while the machine runs is consumed
    // and lost.
    const CDisasmLink::Request r = m_disasm_link.poll();
    if (!session_open() || !m_debugger.attached() || running()) return CDisasmLink::Request::None;
    return r;
}
