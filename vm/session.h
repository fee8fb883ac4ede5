// A debugging session on one configuration file, in the order every front end (the
// desktop shell, the headless driver) follows: open the configuration, open the log,
// register the virtual debuggers; build the machine lazily on the first Go or Step
// Into; stop destroys it; close tears everything down and saves the configuration.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vm/pc_system.h"

class CFlashDB;
class CIniFile;
class IScreenUI;

enum class CreateResult { Created, Panic, Error, Failed };

class CSession {
public:
    explicit CSession(CPcSystem& machine);
    ~CSession();

    // False when a session is already open, when the file is missing, unreadable or
    // not a regular file, or when a value in it cannot be held; `error` (when given)
    // then names the file and the reason.
    bool open(const std::string& path, std::string* error = nullptr);
    bool is_open() const { return m_open; }
    // The flash database file the next open uses instead of ./flashdb.ini.
    void set_flash_db(const std::string& path) { m_flash_db = path; }
    const std::string& path() const { return m_path; }
    const std::string& log_path() const { return m_log_path; }

    // Builds the machine if needed and continues it (Go: run = true, Step Into: false).
    // On failure the machine is torn down and `error` holds the message for the operator.
    CreateResult go(bool run, IScreenUI* screen, std::string* error);
    // Stop: the machine is destroyed; the session stays open.
    void stop();
    void close();
    // After close: the settings ("section/key") the program changed but could not
    // write back (a read-only file, a vanished folder).
    const std::vector<std::string>& unsaved() const { return m_unsaved; }

private:
    CPcSystem& m_machine;
    std::unique_ptr<CIniFile> m_storage;
    std::unique_ptr<CFlashDB> m_flash_database;
    std::string m_path;
    std::string m_log_path;
    std::string m_flash_db;
    bool m_open = false;
    std::vector<std::string> m_unsaved;
};
