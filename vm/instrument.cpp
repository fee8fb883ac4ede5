/*
 * Implements the debug manager: each debugger registers and gets a handle equal to its position in
 * a list, events are routed by that handle, and run-state changes are broadcast to every
 * registered debugger in registration order. One log stream receives every message, each prefixed
 * with the current linear address. open_log opens that stream under an exclusive lock and can fall
 * back to a file beside the configuration or in the state folder. A panic first notifies the
 * debuggers, then writes a banner to the log, then asks the host UI (or stderr) whether to abort,
 * debug or ignore. The disabled-events flag gates send_event and is cleared again by a break or a
 * single step.
 */
#include "vm/instrument.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <cerrno>
#include <cstring>

#include "config/options_storage.h"
#include "config/vm_options.h"
#include "vm/host.h"

// Process-wide debug manager and host UI; loadROM panics and logs through g_vdbg, and with a null
// g_host_ui every message goes to stderr instead of a dialog.
IVDbgManager* g_vdbg = nullptr;
IHostUI* g_host_ui = nullptr;

std::string guid_to_string(const GUID& id) {
    // 8-4-4-4-12 upper-case hex layout: 36 characters plus the terminator fit the 40-byte buffer.
    char buf[40];
    snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", id.Data1,
             id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4],
             id.Data4[5], id.Data4[6], id.Data4[7]);
    return buf;
}

PanicException::PanicException(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // vsnprintf truncates a longer message to fit text_.
    vsnprintf(text_, sizeof text_, format, args);
    va_end(args);
}

CInstrument::CInstrument(IVirtualMachine* machine) : m_machine(machine) {}

CInstrument::~CInstrument() { close_log(); }

int CInstrument::register_vdebugger(IVDebugger* debugger) {
    if (!debugger) return -1;
    m_debuggers.push_back(debugger);
    // Handles are indices into m_debuggers, so the first debugger gets 0; registering the same
    // debugger twice gives it two handles.
    int handle = static_cast<int>(m_debuggers.size() - 1);
    clogf(g_vm_options.dbg.emulator, 3,
          "INSTR::register_vdebugger: virtual debugger \"%s\" {%s} has been registered with handle = %d\n",
          debugger->get_name(), guid_to_string(debugger->get_id()).c_str(), handle);
    return handle;
}

int CInstrument::get_vdebugger_handle(const GUID& id) {
    // Linear search: with duplicate ids the earliest registration wins, and an unknown id gets -1
    // after a level-3 log line.
    for (size_t i = 0; i < m_debuggers.size(); ++i)
        if (m_debuggers[i]->get_id() == id) return static_cast<int>(i);
    // The message keeps its historical layout, "%-02X" and all: log readers grep it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    clogf(g_vm_options.dbg.emulator, 3,
          "INSTR::get_vdebugger_id: debugger {%08X-%04X-%04X-%02X%02X%-02X%02X%02X%02X%02X%02X} not found\n",
          id.Data1, id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3],
          id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
#pragma GCC diagnostic pop
    return -1;
}

IVDebugger* CInstrument::get_vdebugger_by_id(const GUID& id) const {
    for (IVDebugger* d : m_debuggers)
        if (d->get_id() == id) return d;
    return nullptr;
}

void CInstrument::init_vdebuggers() {
    // Without a main window (the headless driver) debuggers get a null interface.
    for (IVDebugger* d : m_debuggers) d->init(m_machine, this, m_ui, m_storage);
}

void CInstrument::destroy_vdebuggers() {
    // A debugger's destroy() deletes it; take the list first so nothing dangles.
    std::vector<IVDebugger*> list;
    list.swap(m_debuggers);
    for (IVDebugger* d : list) d->destroy();
    // Log prefixes read 0 from here on instead of following an address source the destroyed
    // debuggers may have provided.
    m_current_address = nullptr;
}

void CInstrument::send_event(int handle, int event, void* data) {
    // Only disable_debug_events sets the flag; while it is set, send_event drops events, whereas
    // send_event_u always delivers.
    if (m_debug_events_disabled) return;
    send_event_u(handle, event, data);
}

void CInstrument::send_event_u(int handle, int event, void* data) {
    // Out-of-range handles, including the -1 returned for an unknown id, are ignored without a
    // message.
    if (handle < 0 || static_cast<size_t>(handle) >= m_debuggers.size()) return;
    m_debuggers[static_cast<size_t>(handle)]->receive_event(event, data);
}

void CInstrument::on_start_execution() {}

void CInstrument::on_break_execution() {
    // The flag is cleared before the broadcast, so events sent from the debuggers' break handlers
    // are delivered.
    m_debug_events_disabled = false;
    for (size_t i = 0; i < m_debuggers.size(); ++i) m_debuggers[i]->on_break_execution();
}

void CInstrument::on_continue_execution(ExecutionMode mode) {
    // Only a single step re-enables events; a plain continue keeps whatever disable_debug_events
    // set.
    if (mode == EXEC_STEP) m_debug_events_disabled = false;
    for (size_t i = 0; i < m_debuggers.size(); ++i) m_debuggers[i]->on_continue_execution(mode);
}

void CInstrument::on_stop_execution() {
    for (size_t i = 0; i < m_debuggers.size(); ++i) m_debuggers[i]->on_stop_execution();
}

void CInstrument::on_idle_update() {
    for (size_t i = 0; i < m_debuggers.size(); ++i) m_debuggers[i]->on_idle_update();
}

void CInstrument::panic_notify() {
    for (size_t i = 0; i < m_debuggers.size(); ++i) m_debuggers[i]->on_panic();
}

void CInstrument::write_raw(const char* text) {
    // Without an open log every logging call does nothing; each write is flushed, so the file is
    // complete up to the last message.
    if (!m_log) return;
    fputs(text, m_log);
    fflush(m_log);
}

void CInstrument::vlogf(const char* format, va_list args) {
    if (!m_log) return;
    // Eight lowercase hex digits and a space, e.g. address F000h gives "0000f000 ";
    // looks_like_our_log recognises the program's logs by this prefix.
    fprintf(m_log, "%08x ", get_current_linear_addr());
    vfprintf(m_log, format, args);
    fflush(m_log);
}

void CInstrument::clogf(int level, int min_level, const char* format, ...) {
    // Logs when level reaches min_level: with min_level 3, level 3 logs and level 2 does not.
    if (level < min_level || !m_log) return;
    va_list args;
    va_start(args, format);
    vlogf(format, args);
    va_end(args);
}

void CInstrument::ulogf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Unconditional, like log_printf: it writes whenever the log is open.
    vlogf(format, args);
    va_end(args);
}

void CInstrument::log_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlogf(format, args);
    va_end(args);
}

void CInstrument::log_if_printf(int flag, const char* format, ...) {
    // A zero flag suppresses the message.
    if (!flag || !m_log) return;
    va_list args;
    va_start(args, format);
    vlogf(format, args);
    va_end(args);
}

void CInstrument::tell_operator(const char* text, MessageIcon icon) {
    if (g_host_ui) {
        g_host_ui->message_box(text, icon);
        return;
    }
    const size_t len = std::strlen(text);
    // A newline is added only when the text lacks one; an empty text prints just a newline.
    std::fprintf(stderr, len && text[len - 1] == '\n' ? "%s" : "%s\n", text);
}

int CInstrument::get_log_level(const char* name) const {
    // Levels come from the "dbg" section of the session storage, defaulting to 0; with no storage
    // every level is 0.
    if (!m_storage) return 0;
    return static_cast<int>(m_storage->get_int("dbg", name, 0, nullptr));
}

bool CInstrument::panic(const char* format, ...) {
    // Debuggers hear of the panic before the log banner is written and before the operator is
    // asked.
    panic_notify();
    if (m_log) {
        // looks_like_our_log also accepts a file that starts with this banner.
        write_raw("*** ZEL panic ***\n");
        va_list args;
        va_start(args, format);
        vlogf(format, args);
        va_end(args);
    }
    char message[1024];
    va_list args;
    // The format is expanded again from a fresh va_list, since vlogf used up the first one; the
    // dialog text is cut at 1023 characters.
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);

    int result;
    if (g_host_ui) {
        result = g_host_ui->panic_dialog(message);
    } else {
        fprintf(stderr, "panic: %s\n", message);
        // Without a host UI the panic only goes to stderr and counts as Ignore, so a headless run
        // carries on.
        result = PANIC_IGNORE;
    }
    if (m_log) {
        char tail[64];
        snprintf(tail, sizeof tail, "\n*** panic end *** [result = %d]\n", result);
        write_raw(tail);
    }
    // Abort breaks execution and unwinds through PanicException; Debug breaks and returns true;
    // any other answer returns false and execution goes on.
    if (result == PANIC_ABORT) {
        if (m_machine) m_machine->break_execution();
        throw PanicException();
    }
    if (result == PANIC_DEBUG) {
        if (m_machine) m_machine->break_execution();
        return true;
    }
    return false;
}

namespace {

// A file we may truncate: a new one, an empty one, or one of our own logs, whose
// lines start with an eight-digit hexadecimal address or with a panic banner.
bool looks_like_our_log(int fd) {
    char head[16] = {};
    ssize_t n = pread(fd, head, sizeof head, 0);
    // A read error refuses the file; zero bytes read means a new or empty file, which may be
    // truncated.
    if (n <= 0) return n == 0;
    // The address prefix vlogf writes: "0000f000 " passes, while "0000F000 " fails on the
    // uppercase digit.
    if (n >= 9) {
        bool hex = head[8] == ' ';
        for (int i = 0; i < 8 && hex; ++i)
            hex = (head[i] >= '0' && head[i] <= '9') || (head[i] >= 'a' && head[i] <= 'f');
        if (hex) return true;
    }
    // Otherwise only a file starting with the 13-character panic banner counts.
    return n >= 13 && std::memcmp(head, "*** ZEL panic", 13) == 0;
}

// Opens one log file for writing with other writers kept out. Windows denies them
// through the share mode; here an exclusive advisory lock taken before truncating
// does the same for every other instance of this program. The file must be a regular
// file that is none of the machine's inputs and either new or a log of ours; `why`
// says otherwise.
FILE* open_exclusive(const char* path, const std::vector<std::string>& inputs, int* fd_out, std::string* why) {
    // Non-blocking, so that a FIFO standing there cannot hang the session.
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        *why = strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // Each refusal closes the descriptor and leaves the reason in `why`.
    auto refuse = [&](std::string reason) -> FILE* {
        *why = std::move(reason);
        close(fd);
        return nullptr;
    };
    if (fstat(fd, &st) != 0) return refuse(strerror(errno));
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    // Inputs are compared by device and inode, so another path to the same file, such as a hard
    // link, is still caught; an input that cannot be stat'ed is skipped.
    for (const std::string& input : inputs) {
        struct stat in {};
        if (!input.empty() && stat(input.c_str(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino)
            return refuse("it is the machine's input '" + input + "'");
    }
    // The lock is taken before the content check and truncation, so a second instance cannot
    // truncate the file this one is about to write.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse("another session writes it");
    if (!looks_like_our_log(fd)) return refuse("it holds something other than a log of this program");
    // Truncation comes only after every check has passed, so a refused file is left untouched.
    if (ftruncate(fd, 0) != 0) return refuse(strerror(errno));
    // Blocking mode is restored for the ordinary writes through the stream.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From here the stream owns fd: fclose in close_log releases the descriptor and its lock.
    FILE* f = fdopen(fd, "w");
    if (!f) return refuse(strerror(errno));
    *fd_out = fd;
    return f;
}

// Where a user looks for state files: $XDG_STATE_HOME/zel, else ~/.local/state/zel
// (freedesktop.org XDG base directories); created as needed. Empty when there is none.
std::string state_folder() {
    std::string base;
    // XDG_STATE_HOME is used only when it is absolute; a relative or empty value falls back to
    // HOME.
    if (const char* x = getenv("XDG_STATE_HOME"); x && *x == '/') {
        base = x;
    } else if (const char* home = getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/state";
    } else {
        return "";
    }
    std::string dir = base + "/zel";
    // Creates each prefix in turn (/home, /home/u, ... up to .../zel) with mode 0700; mkdir
    // failures, such as an existing folder, are ignored and only the final stat decides.
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0700);
    }
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : "";
}

}  // namespace

std::string CInstrument::open_log(const char* path, const std::vector<std::string>& inputs,
                                  const std::string& config_path) {
    // Closing first releases the previous file's lock before any new file is tried.
    close_log();
    const std::string name = (path && *path) ? path : "./zel.log";
    std::string why;
    m_log = open_exclusive(name.c_str(), inputs, &m_log_fd, &why);
    if (m_log) return name;

    // The places the user looks next: beside the configuration, then the state folder.
    std::vector<std::string> fallbacks;
    std::string base = "zel";
    if (!config_path.empty()) {
        fallbacks.push_back(config_path + ".log");
        size_t slash = config_path.rfind('/');
        // base is the configuration's file name without folders: /etc/vm/board.ini gives a
        // state-folder log named board.ini.log.
        base = slash == std::string::npos ? config_path : config_path.substr(slash + 1);
    }
    if (std::string dir = state_folder(); !dir.empty()) fallbacks.push_back(dir + "/" + base + ".log");
    std::string opened;
    for (const std::string& candidate : fallbacks) {
        std::string ignored;
        // A fallback equal to the requested path is skipped, since that path was just refused.
        if (candidate == name) continue;
        // Fallback failures go unreported; only the first reason reaches the operator.
        m_log = open_exclusive(candidate.c_str(), inputs, &m_log_fd, &ignored);
        if (m_log) {
            opened = candidate;
            break;
        }
    }
    // The operator is warned whenever the requested file was refused, whether or not a fallback
    // opened.
    std::string text = "Не открывается файл '" + name + "'\ncannot use the log file '" + name + "': " + why +
                       (opened.empty() ? "; the session runs without a log" : "; the log is written to '" + opened + "'");
    if (g_host_ui)
        g_host_ui->message_box(text.c_str(), MSG_WARNING);
    else
        fprintf(stderr, "%s\n", text.c_str());
    return opened;
}

void CInstrument::close_log() {
    // fclose also closes m_log_fd, so the descriptor is only reset here, not closed a second time.
    if (m_log) fclose(m_log);
    m_log = nullptr;
    m_log_fd = -1;
}
