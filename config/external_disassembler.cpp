/*
 * Reads and writes the disassembler path in the user settings file through CIniFile. Both
 * functions give up when CUserSettings has no file path. Setting the path first makes any missing
 * folders, because config_io::replace_file creates its temporary file beside the target.
 */
#include "config/external_disassembler.h"

#include <sys/stat.h>

#include <climits>
#include <vector>

#include "config/ini_file.h"
#include "config/user_settings.h"

namespace {
constexpr const char* kSection = "ExternalDisassembler";
constexpr const char* kKey = "Path";
}  // namespace

std::string external_disassembler_path() {
    const std::string file = CUserSettings::file_path();
    if (file.empty()) return {};
    CIniFile ini;
    ini.open_storage(file.c_str());
    // PATH_MAX + 1 bytes hold a full-length path plus its terminator; get_str cuts anything
    // longer.
    std::vector<char> value(PATH_MAX + 1);
    ini.get_str(kSection, kKey, "", value.data(), static_cast<unsigned>(value.size()));
    return value.data();
}

bool set_external_disassembler_path(const std::string& path) {
    const std::string file = CUserSettings::file_path();
    // A CR or LF would end the INI line early, so such a path is refused.
    if (file.empty() || path.find_first_of("\r\n") != std::string::npos) return false;
    // Folders made here hold only this user's settings, hence 0700.
    const std::string dir = file.substr(0, file.rfind('/'));
    // For "/home/u/.cfg" this makes "/home", "/home/u" and then "/home/u/.cfg"; mkdir failing on a
    // folder that already exists is ignored.
    for (size_t pos = 1; pos <= dir.size(); ++pos)
        if (pos == dir.size() || dir[pos] == '/') mkdir(dir.substr(0, pos).c_str(), 0700);
    CIniFile ini;
    ini.open_storage(file.c_str());
    return ini.write_str(kSection, kKey, path.c_str());
}
