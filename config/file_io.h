// Whole-file reads and crash-safe whole-file replacement for the configuration files.
#pragma once

#include <string>

namespace config_io {

enum class ReadStatus { Ok, Missing, Failed };

// Missing: no such file (the caller's defaults apply). Failed: something is there but
// cannot be read as a regular file (a folder, a FIFO, no permission, an I/O error);
// a writer must then leave it alone rather than replace what it could not see.
ReadStatus read_file(const char* path, std::string& content);

// Replaces (or creates) `path` with `content` by way of a temporary file in the same
// folder, renamed over it. An existing file keeps its permission bits, and a symbolic
// link keeps pointing at the file it names. False, with nothing changed, on failure.
bool replace_file(const char* path, const std::string& content);

}  // namespace config_io
