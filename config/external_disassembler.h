// Where the external disassembler lives: a per-user setting, never a machine's, so that
// opening somebody else's configuration cannot choose what program runs. Section
// "ExternalDisassembler", key "Path" of the user settings file (see CUserSettings): an
// absolute path to the program, started with an argument vector (no shell).
#pragma once

#include <string>

// The configured program, or empty when none is set (or no settings file exists).
std::string external_disassembler_path();
// Writes the setting; false when the settings file cannot be written.
bool set_external_disassembler_path(const std::string& path);
