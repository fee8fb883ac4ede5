// The INI text itself, apart from any file: how its lines read and how one value is
// put into it while every other byte stays put. Shared by the configuration storage
// and the per-user settings.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "config/file_io.h"

namespace ini {

enum class LineKind { Other, Section, Entry };

struct Line {
    size_t begin = 0;  // first byte of the line
    size_t end = 0;    // end of its content, before "\r\n" or "\n"
    size_t next = 0;   // first byte of the following line
    LineKind kind = LineKind::Other;
    std::string_view section;  // the section the line belongs to (or opens)
    std::string_view key;      // Entry: the trimmed key
    std::string_view value;    // Entry: the trimmed value
};

// Views into `text`, which must outlive the result. Lines end with LF, CR LF or a lone
// CR (old Mac files); a UTF-8 byte-order mark before the first line is not content.
std::vector<Line> parse(std::string_view text);

// Lines that are none of a section header, an entry, a comment or blank (a header
// without its ']', a line without '='), as "line N: ..." texts for the user.
std::vector<std::string> problems(const std::vector<Line>& lines, std::string_view text);

// A file's text and lines, read and parsed once and again only when the file changed
// on disk (another device, inode, size, modification or status-change time), so that
// a lookup costs no re-read yet an edit made meanwhile is always seen.
class ParsedFile {
public:
    config_io::ReadStatus load(const char* path);
    const std::string& text() const { return m_text; }
    const std::vector<Line>& lines() const { return m_lines; }
    void invalidate() { m_valid = false; }

private:
    struct Stamp {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        timespec mtime{}, ctime{};
        bool operator==(const Stamp& o) const;
    };
    std::string m_path;
    Stamp m_stamp;
    bool m_valid = false;
    std::string m_text;
    std::vector<Line> m_lines;
};

bool same_name(std::string_view a, std::string_view b);
std::string_view trim(std::string_view s);

// The first entry of `key` in any section named `section`, or nullptr.
const Line* find_entry(const std::vector<Line>& lines, std::string_view section,
                       std::string_view key);

// `text` with `key` of `section` set to `value`: the key's first line is rewritten
// in place, or a line is added after the last entry of the first such section, or
// the section is appended at the end. New lines use the file's own line ending.
// Names and value must already be checked with valid_* below.
std::string with_value(std::string_view text, std::string_view section, std::string_view key,
                       std::string_view value);

// Whether a name or value, once written, reads back as itself.
bool valid_section(std::string_view section);
bool valid_key(std::string_view key);
bool valid_value(std::string_view value);

}  // namespace ini
