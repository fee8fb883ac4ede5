/*
 * Ties a configuration file to one machine. open checks the path, loads the options into the
 * global option set, opens the log and registers the debuggers. go builds and starts the machine,
 * and stop destroys it while keeping the session open. close saves the configuration, detaches the
 * storage and closes the log. A session opens once until it is closed, and close does nothing
 * unless open succeeded.
 */
#include "vm/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/ini_file.h"
#include "config/vm_options.h"
#include "devices/flash/flash_db.h"
#include "vm/host.h"
#include "vm/host_clock.h"
#include "vm/instrument.h"

CSession::CSession(CPcSystem& machine) : m_machine(machine) {}

CSession::~CSession() { close(); }

// The files the machine reads: the log must never be one of them.
static std::vector<std::string> machine_inputs(const std::string& config, const CIniFile& storage) {
    const CVMSessionOptions& o = g_vm_options;
    // Every configured input is listed: the configuration, both ROMs, the flash database, the CMOS
    // image only when one is used, and every floppy and IDE image.
    std::vector<std::string> inputs = {config, o.rom, o.vga_rom, storage.flash_db_path()};
    if (o.cmosimg) inputs.push_back(o.cmos);
    for (const floppy_options_t& f : o.floppy) inputs.push_back(f.path);
    for (const ide_options_t& d : o.ide) inputs.push_back(d.path);
    return inputs;
}

bool CSession::open(const std::string& path, std::string* error) {
    // If the session is already open, open returns false and sets no error text.
    if (m_open) return false;
    auto fail = [&](const std::string& why) {
        if (error) *error = "configuration '" + path + "': " + why;
        return false;
    };
    // Non-blocking, so that a FIFO given as the configuration cannot hang the start.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(strerror(errno));
    struct stat st {};
    // Only a regular file passes. The descriptor is closed at once because it serves only for this
    // check.
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return fail("not a regular file");
    // kMaxPath counts the terminator, so at most kMaxPath - 1 characters are accepted.
    if (path.size() >= CIniFile::kMaxPath) return fail("the path is longer than " + std::to_string(CIniFile::kMaxPath - 1) + " characters");
    // An empty flash database path is passed as null.
    auto storage = std::make_unique<CIniFile>(m_flash_db.empty() ? nullptr : m_flash_db.c_str());
    auto flash_database = std::make_unique<CFlashDB>(storage->flash_db_path());
    storage->attach_flash_db(flash_database.get());
    storage->open_storage(path.c_str());
    std::string why;
    // The storage and flash database stay local until the configuration loads. On failure they are
    // freed and the session members are left as they were.
    if (!g_vm_options.load_vm_configuration(storage.get(), &why)) return fail(why);
    m_storage = std::move(storage);
    m_flash_database = std::move(flash_database);
    m_path = path;
    m_unsaved.clear();
    m_machine.instrument->set_options_storage(m_storage.get());
    // open_log receives every input file so that the log can be kept off them.
    m_log_path = m_machine.instrument->open_log(g_vm_options.logfilename, machine_inputs(path, *m_storage), path);
    // Lines that could not be read and a start time that does not parse are said once,
    // here, in the log and to the operator (the clock then runs from the host's time).
    std::vector<std::string> warnings;
    for (const std::string& p : m_storage->problems()) warnings.push_back("configuration '" + path + "': " + p);
    struct tm ignored {};
    if (g_vm_options.rtc_start[0] && !parse_rtc_start(g_vm_options.rtc_start, &ignored)) {
        warnings.push_back("configuration '" + path + "': [misc] rtc_start=" + g_vm_options.rtc_start +
                           ": not a date and time \"YYYY-MM-DD HH:MM:SS\"; the clock starts at the host's local time");
    }
    for (const std::string& text : warnings) {
        m_machine.instrument->log_printf("%s\n", text.c_str());
        if (g_host_ui)
            g_host_ui->message_box(text.c_str(), MSG_WARNING);
        else
            fprintf(stderr, "%s\n", text.c_str());
    }
    // The debuggers are created last, so a failed open leaves none registered.
    m_machine.create_vdebuggers();
    m_open = true;
    return true;
}

CreateResult CSession::go(bool run, IScreenUI* screen, std::string* error) {
    try {
        // A false return has already been cleaned up by create. Each exception path destroys the
        // machine itself and reports its own kind of failure.
        if (!m_machine.create(screen)) {
            if (error) *error = "Virtual Machine has not been created";
            return CreateResult::Failed;
        }
    } catch (const PanicException&) {
        m_machine.destroy();
        if (error) *error = "Virtual Machine has not been created due to PANIC";
        return CreateResult::Panic;
    } catch (const char* text) {
        m_machine.destroy();
        if (error) *error = std::string("Virtual Machine has not been created due to ERROR:\n") + text;
        return CreateResult::Error;
    } catch (...) {
        m_machine.destroy();
        if (error) *error = "Virtual Machine has not been created due to unhandled exception";
        return CreateResult::Error;
    }
    // create has started the machine running; continue_execution then puts it in run or step mode
    // as asked.
    m_machine.continue_execution(run);
    return CreateResult::Created;
}

void CSession::stop() {
    if (m_machine.cpu) m_machine.destroy();
}

void CSession::close() {
    if (!m_open) return;
    if (m_machine.cpu) m_machine.destroy();
    m_machine.destroy_vdebuggers();
    m_unsaved.clear();
    // save_vm_configuration gets m_unsaved, cleared just before, and runs while the storage is
    // still attached; the next lines release it.
    g_vm_options.save_vm_configuration(&m_unsaved);
    m_machine.instrument->set_options_storage(nullptr);
    g_vm_options.storage = nullptr;
    m_storage.reset();
    m_flash_database.reset();
    m_machine.instrument->close_log();
    m_path.clear();
    m_open = false;
}
