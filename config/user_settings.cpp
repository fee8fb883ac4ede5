/*
 * Locates the per-user settings file and reads or writes its single value, the last base folder,
 * through a CIniFile opened on that path for each call. file_path prefers an absolute
 * XDG_CONFIG_HOME, then HOME, then the password database. load and save each work the path out
 * again on every call.
 */
#include "config/user_settings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "config/ini_file.h"

namespace {

constexpr const char* kSection = "VirtualMachines";
constexpr const char* kKey = "LastBaseDir";

std::string current_directory() {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    // When the current directory cannot be determined, "." is used.
    return ec ? std::string(".") : cwd.string();
}

std::string home_directory() {
    const char* home = std::getenv("HOME");
    // An empty HOME is treated as unset, and the password entry is used instead.
    if (home != nullptr && *home != '\0') return home;
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> scratch(16384);
    if (getpwuid_r(getuid(), &pw, scratch.data(), scratch.size(), &found) == 0 && found &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

// Folders we create hold only this user's settings, hence 0700 as is usual for them.
bool make_folders(const std::string& dir) {
    // Each prefix ending at a '/' is created, then the whole path: for "/u/.config/zel", mkdir
    // runs on "/u", "/u/.config" and "/u/.config/zel". Starting at 1 skips the empty prefix of an
    // absolute path.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    // mkdir also gives EEXIST when a non-folder has that name, so the final stat checks that a
    // directory is there.
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

CUserSettings::CUserSettings() : last_base_dir(current_directory()) {}

std::string CUserSettings::file_path() {
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/zel/settings.ini";
    std::string home = home_directory();
    if (home.empty()) return {};
    return home + "/.config/zel/settings.ini";
}

bool CUserSettings::load() {
    // The value is reset first, so a failed load leaves the current directory rather than a value
    // from an earlier call.
    last_base_dir = current_directory();
    std::string path = file_path();
    if (path.empty()) return false;
    CIniFile ini;
    ini.open_storage(path.c_str());
    std::vector<char> value(PATH_MAX + 1);
    // With the "" default, a missing file, a missing key and an empty value all return 0 copied
    // characters.
    if (ini.get_str(kSection, kKey, "", value.data(), static_cast<unsigned>(value.size())) == 0) {
        return false;
    }
    last_base_dir = value.data();
    return true;
}

bool CUserSettings::save() const {
    std::string path = file_path();
    if (path.empty()) return false;
    // file_path's non-empty results always contain '/', so the folder is everything before the
    // file name.
    if (!make_folders(path.substr(0, path.rfind('/')))) return false;
    CIniFile ini;
    ini.open_storage(path.c_str());
    return ini.write_str(kSection, kKey, last_base_dir.c_str());
}
