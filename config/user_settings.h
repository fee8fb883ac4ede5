// Settings kept per user rather than per machine: the folder whose ".vm" files the
// machine catalogue lists. They live in $XDG_CONFIG_HOME/zel/settings.ini (or
// ~/.config/zel/settings.ini), section "VirtualMachines", in the same INI format as
// the machine configurations.
#pragma once

#include <string>

class CUserSettings {
public:
    // Where the catalogue looks; the current directory until something else is known.
    std::string last_base_dir;

    CUserSettings();

    // The settings file, or empty when no configuration folder can be determined
    // (neither an absolute XDG_CONFIG_HOME nor a home folder).
    static std::string file_path();

    // True when the file held a value; otherwise last_base_dir is the current
    // directory. An empty stored value counts as none.
    bool load();
    // Creates the folders as needed. False when the file cannot be written, or when
    // the folder name holds a line break (it could not be read back).
    bool save() const;
};
