#include "vm/instrument.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/options_storage.h"
#include "config/vm_options.h"
#include "vm/host.h"

IVDbgManager* g_vdbg = nullptr;
IHostUI* g_host_ui = nullptr;

std::string guid_to_string(const GUID& id) {
    char buf[40];
    snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", id.Data1,
             id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4],
             id.Data4[5], id.Data4[6], id.Data4[7]);
    return buf;
}

PanicException::PanicException(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(text_, sizeof text_, format, args);
    va_end(args);
}

CInstrument::CInstrument(IVirtualMachine* machine) : m_machine(machine) {}

CInstrument::~CInstrument() { close_log(); }

int CInstrument::register_vdebugger(IVDebugger* debugger) {
    if (!debugger) return -1;
    m_debuggers.push_back(debugger);
    int handle = static_cast<int>(m_debuggers.size() - 1);
    clogf(g_vm_options.dbg.emulator, 3,
          "INSTR::register_vdebugger: virtual debugger \"%s\" {%s} has been registered with handle = %d\n",
          debugger->get_name(), guid_to_string(debugger->get_id()).c_str(), handle);
    return handle;
}

int CInstrument::get_vdebugger_handle(const GUID& id) {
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
    m_current_address = nullptr;
}

void CInstrument::send_event(int handle, int event, void* data) {
    if (m_debug_events_disabled) return;
    send_event_u(handle, event, data);
}

void CInstrument::send_event_u(int handle, int event, void* data) {
    if (handle < 0 || static_cast<size_t>(handle) >= m_debuggers.size()) return;
    m_debuggers[static_cast<size_t>(handle)]->receive_event(event, data);
}

void CInstrument::on_start_execution() {}

void CInstrument::on_break_execution() {
    m_debug_events_disabled = false;
    for (size_t i = 0; i < m_debuggers.size(); ++i) m_debuggers[i]->on_break_execution();
}

void CInstrument::on_continue_execution(ExecutionMode mode) {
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
    if (!m_log) return;
    fputs(text, m_log);
    fflush(m_log);
}

void CInstrument::vlogf(const char* format, va_list args) {
    if (!m_log) return;
    fprintf(m_log, "%08x ", get_current_linear_addr());
    vfprintf(m_log, format, args);
    fflush(m_log);
}

void CInstrument::clogf(int level, int min_level, const char* format, ...) {
    if (level < min_level || !m_log) return;
    va_list args;
    va_start(args, format);
    vlogf(format, args);
    va_end(args);
}

void CInstrument::ulogf(const char* format, ...) {
    va_list args;
    va_start(args, format);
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
    if (!flag || !m_log) return;
    va_list args;
    va_start(args, format);
    vlogf(format, args);
    va_end(args);
}

int CInstrument::get_log_level(const char* name) const {
    if (!m_storage) return 0;
    return static_cast<int>(m_storage->get_int("dbg", name, 0, nullptr));
}

bool CInstrument::panic(const char* format, ...) {
    panic_notify();
    if (m_log) {
        write_raw("*** ZEL panic ***\n");
        va_list args;
        va_start(args, format);
        vlogf(format, args);
        va_end(args);
    }
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);

    int result;
    if (g_host_ui) {
        result = g_host_ui->panic_dialog(message);
    } else {
        fprintf(stderr, "panic: %s\n", message);
        result = PANIC_IGNORE;
    }
    if (m_log) {
        char tail[64];
        snprintf(tail, sizeof tail, "\n*** panic end *** [result = %d]\n", result);
        write_raw(tail);
    }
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

// Opens one log file for writing with other writers kept out. Windows denies them
// through the share mode; here an exclusive advisory lock taken before truncating
// does the same for every other instance of this program.
static FILE* open_exclusive(const char* path, int* fd_out) {
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        return nullptr;
    }
    *fd_out = fd;
    return f;
}

std::string CInstrument::open_log(const char* path) {
    close_log();
    const char* name = (path && *path) ? path : "./zel.log";
    m_log = open_exclusive(name, &m_log_fd);
    if (m_log) return name;
    char text[700];
    snprintf(text, sizeof text, "Не открывается файл '%s'", name);
    if (g_host_ui)
        g_host_ui->message_box(text, MSG_ERROR);
    else
        fprintf(stderr, "%s\n", text);
    m_log = open_exclusive("zel.log", &m_log_fd);
    return m_log ? "zel.log" : "";
}

void CInstrument::close_log() {
    if (m_log) fclose(m_log);
    m_log = nullptr;
    m_log_fd = -1;
}
