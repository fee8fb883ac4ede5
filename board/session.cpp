#include "vm/session.h"

#include <sys/stat.h>

#include "config/ini_file.h"
#include "config/vm_options.h"
#include "devices/flash/flash_db.h"
#include "vm/instrument.h"

CSession::CSession(CPcSystem& machine) : m_machine(machine) {}

CSession::~CSession() { close(); }

bool CSession::open(const std::string& path) {
    if (m_open) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    m_storage = std::make_unique<CIniFile>(m_flash_db.empty() ? nullptr : m_flash_db.c_str());
    m_flash_database = std::make_unique<CFlashDB>(m_storage->flash_db_path());
    m_storage->attach_flash_db(m_flash_database.get());
    m_storage->open_storage(path.c_str());
    m_path = path;
    g_vm_options.load_vm_configuration(m_storage.get());
    m_machine.instrument->set_options_storage(m_storage.get());
    m_log_path = m_machine.instrument->open_log(g_vm_options.logfilename);
    m_machine.create_vdebuggers();
    m_open = true;
    return true;
}

CreateResult CSession::go(bool run, IScreenUI* screen, std::string* error) {
    try {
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
    g_vm_options.save_vm_configuration();
    m_machine.instrument->set_options_storage(nullptr);
    g_vm_options.storage = nullptr;
    m_storage.reset();
    m_flash_database.reset();
    m_machine.instrument->close_log();
    m_path.clear();
    m_open = false;
}
