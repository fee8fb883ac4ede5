// The machine catalogue and the new-configuration dialog without their windows: the
// ".vm" files of a folder with their machine names, and the path a new name makes.
#pragma once

#include <string>
#include <vector>

struct CatalogueEntry {
    std::string file;  // the file name
    std::string name;  // "general"/"name" of that file (at most 127 bytes), or "<none>"
    std::string path;  // folder and file name
};

// The regular files of `folder` whose names end exactly in ".vm" (".VM" is another
// name on this host), sorted by file name. An unreadable folder lists nothing.
std::vector<CatalogueEntry> list_catalogue(const std::string& folder);

// The configuration path for a name typed in the new-configuration dialog: blanks
// trimmed at both ends, ".vm" appended unless the name already ends in exactly ".vm".
// False with the message to show when the name is empty or holds a '/'.
bool new_config_path(const std::string& folder, const std::string& typed, std::string* path, std::string* error);
