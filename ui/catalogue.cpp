/*
 * Builds the list of machine configurations in a folder: each ".vm" file with the machine name
 * read from its "general" section. It also turns the name typed in the new-configuration dialog
 * into a path in that folder.
 */
#include "ui/catalogue.h"

#include <algorithm>
#include <filesystem>

#include "config/ini_file.h"

namespace fs = std::filesystem;

std::vector<CatalogueEntry> list_catalogue(const std::string& folder) {
    std::vector<CatalogueEntry> out;
    std::error_code ec;
    // With an error code the iterator does not throw; a missing or unreadable folder leaves the
    // list empty.
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (const fs::directory_entry& e : it) {
        const std::string file = e.path().filename().string();
        // The test is case-sensitive, and a file named exactly ".vm" is skipped because the name
        // must be longer than three characters.
        if (file.size() <= 3 || file.compare(file.size() - 3, 3, ".vm") != 0) continue;
        std::error_code type_ec;
        if (!e.is_regular_file(type_ec)) continue;
        CatalogueEntry entry;
        entry.file = file;
        entry.path = (fs::path(folder) / file).string();
        CIniFile ini;
        ini.open_storage(entry.path.c_str());
        char name[128] = {};
        ini.get_str("general", "name", "<none>", name, sizeof name);
        entry.name = name;
        out.push_back(std::move(entry));
    }
    // Directory order is unspecified, so the list is sorted by file name.
    std::sort(out.begin(), out.end(), [](const CatalogueEntry& a, const CatalogueEntry& b) { return a.file < b.file; });
    return out;
}

bool new_config_path(const std::string& folder, const std::string& typed, std::string* path, std::string* error) {
    const size_t b = typed.find_first_not_of(" \t");
    if (b == std::string::npos) {
        *error = "Пожалуйста, заполните поле \"Имя файла\"";
        return false;
    }
    // Blanks and tabs are trimmed at both ends: "  pc \t" becomes "pc".
    std::string name = typed.substr(b, typed.find_last_not_of(" \t") - b + 1);
    if (name.find('/') != std::string::npos) {
        *error = "Имя файла не может содержать '/'";
        return false;
    }
    // "pc" becomes "pc.vm", while "pc.VM" becomes "pc.VM.vm" because the check is case-sensitive.
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".vm") != 0) name += ".vm";
    *path = (fs::path(folder) / name).string();
    return true;
}
