/*
 * Parses INI text into Line records of byte offsets and views, looks entries up by case-blind
 * name, splices one value into the text, and caches a file's parsed text against its stat stamp.
 * parse records each line's section as it goes, so find_entry and with_value need no section
 * tracking of their own. with_value reparses the text it is given and copies every byte outside
 * the one changed or added line. The Line views held by ParsedFile point into its m_text, so they
 * stay valid only until a load that rereads the file.
 */
#include "config/ini_text.h"

#include <sys/stat.h>

#include <cerrno>

namespace ini {

namespace {

// These are the characters trim strips from names and values; CR is among them, but LF is not.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Folding is ASCII only, so bytes outside 'A'..'Z', including UTF-8 sequences, compare exactly.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool has_line_break(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// A file written on Windows keeps its CRLF when we add lines, an old Mac file its CR;
// a new file gets LF.
std::string_view line_ending(std::string_view text) {
    // Only the first break decides. For "a\r\nb\nc", brk is 1 and text[2] is '\n', so every added
    // line gets "\r\n" even though later lines use LF.
    size_t brk = text.find_first_of("\r\n");
    if (brk == std::string_view::npos || text[brk] == '\n') return "\n";
    return brk + 1 < text.size() && text[brk + 1] == '\n' ? "\r\n" : "\r";
}

bool ends_line(char c) { return c == '\n' || c == '\r'; }

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Folding is byte for byte, so names of different sizes can never match.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::vector<Line> parse(std::string_view text) {
    std::vector<Line> lines;
    std::string_view section;  // lines before the first header: the nameless section
    // The byte-order mark is skipped, so it never becomes part of the first key or header.
    size_t begin = text.starts_with(kBom) ? kBom.size() : 0;
    while (begin < text.size()) {
        Line line;
        line.begin = begin;
        size_t brk = text.find_first_of("\r\n", begin);
        if (brk == std::string_view::npos) {
            line.end = line.next = text.size();
        } else {
            line.end = brk;
            // A CR LF pair counts as one break: the line ends at the CR and the next one begins
            // after the LF. A lone CR or LF is a one-byte break.
            line.next = (text[brk] == '\r' && brk + 1 < text.size() && text[brk + 1] == '\n') ? brk + 2 : brk + 1;
        }
        // The kind is decided on the trimmed text, while begin and end still cover the untrimmed
        // line that with_value replaces.
        std::string_view content = trim(text.substr(begin, line.end - begin));
        if (!content.empty() && content.front() == '[') {
            // Without its closing bracket the line is neither a header nor an entry:
            // guessing a name would move the following keys into a section nobody wrote.
            size_t close = content.find(']');
            if (close != std::string_view::npos) {
                // Text after ']' is ignored, so "[ net ] junk" opens section "net".
                section = trim(content.substr(1, close - 1));
                line.kind = LineKind::Section;
            }
        } else if (!content.empty() && content.front() != ';') {
            size_t eq = content.find('=');
            // A line like "=5" has no key and stays Other. The first '=' splits the line, so
            // "a=b=c" has key "a" and value "b=c".
            if (eq != std::string_view::npos && !trim(content.substr(0, eq)).empty()) {
                line.kind = LineKind::Entry;
                line.key = trim(content.substr(0, eq));
                line.value = trim(content.substr(eq + 1));
            }
        }
        // Every kind of line records the section in force, so a header line carries the name it
        // opens.
        line.section = section;
        lines.push_back(line);
        begin = line.next;
    }
    return lines;
}

const Line* find_entry(const std::vector<Line>& lines, std::string_view section,
                       std::string_view key) {
    // The search is linear in file order, so the first match wins even when the section name
    // appears in several blocks.
    for (const Line& line : lines) {
        if (line.kind == LineKind::Entry && same_name(line.section, section) &&
            same_name(line.key, key)) {
            return &line;
        }
    }
    return nullptr;
}

std::string with_value(std::string_view text, std::string_view section, std::string_view key,
                       std::string_view value) {
    std::vector<Line> lines = parse(text);
    std::string_view eol = line_ending(text);
    std::string out;
    out.reserve(text.size() + section.size() + key.size() + value.size() + 8);

    // The key keeps its spelling as found, and the bytes from end onward are kept, so the line's
    // own break survives. Leading blanks and the old value are dropped: "  Name = a\r\n" set to
    // "b" becomes "Name=b\r\n".
    if (const Line* hit = find_entry(lines, section, key)) {
        out.append(text.substr(0, hit->begin));
        out.append(hit->key).append("=").append(value);
        out.append(text.substr(hit->end));
        return out;
    }

    // The nameless section always exists: it is whatever precedes the first header.
    bool in_block = section.empty();
    bool have_block = in_block;
    size_t insert_at = 0;
    for (const Line& line : lines) {
        if (line.kind == LineKind::Section) {
            if (in_block) break;
            if (same_name(line.section, section)) {
                in_block = have_block = true;
                insert_at = line.next;
            }
        } else if (in_block && line.kind == LineKind::Entry) {
            insert_at = line.next;
        }
    }

    if (have_block) {
        out.append(text.substr(0, insert_at));
        // A last entry without a break of its own, as at the end of a file, gets one so the new
        // key starts its own line.
        if (insert_at > 0 && !ends_line(text[insert_at - 1])) out.append(eol);
        out.append(key).append("=").append(value).append(eol);
        out.append(text.substr(insert_at));
        return out;
    }

    out.append(text);
    if (!text.empty()) {
        // A new section starts on a fresh line, and after one blank line when the file's last line
        // holds anything.
        if (!ends_line(text.back())) out.append(eol);
        const Line& last = lines.back();
        if (!trim(text.substr(last.begin, last.end - last.begin)).empty()) out.append(eol);
    }
    out.append("[").append(section).append("]").append(eol);
    out.append(key).append("=").append(value).append(eol);
    return out;
}

bool valid_section(std::string_view section) {
    // Blanks at either end would be trimmed on reading, and a ']' would end the header early.
    return section == trim(section) && !has_line_break(section) &&
           section.find(']') == std::string_view::npos;
}

bool valid_key(std::string_view key) {
    // An '=' would split the key, a leading ';' would make the line a comment, and a leading '['
    // would make it a header.
    return !key.empty() && key == trim(key) && !has_line_break(key) &&
           key.find('=') == std::string_view::npos && key.front() != ';' && key.front() != '[';
}

bool valid_value(std::string_view value) {
    return !has_line_break(value);
}

std::vector<std::string> problems(const std::vector<Line>& lines, std::string_view text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.kind != LineKind::Other) continue;
        std::string_view content = trim(text.substr(line.begin, line.end - line.begin));
        // parse leaves empty and comment lines as Other, but they are not problems.
        if (content.empty() || content.front() == ';') continue;
        std::string shown(content.substr(0, 60));
        // i + 1 is the line's 1-based number among the parsed lines; the shown text is cut to 60
        // bytes.
        std::string where = "line " + std::to_string(i + 1) + ": `" + shown + "'";
        if (content.front() == '[') {
            out.push_back(where + " has no closing ']'; the keys after it belong to [" +
                          std::string(line.section) + "]");
        } else {
            out.push_back(where + " is neither a section, a key=value line nor a comment; it is ignored");
        }
    }
    return out;
}

bool ParsedFile::Stamp::operator==(const Stamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

config_io::ReadStatus ParsedFile::load(const char* path) {
    struct stat st {};
    // A failed stat clears the cache, so text() and lines() come back empty. Only a null path,
    // ENOENT or ENOTDIR count as Missing; any other error is Failed.
    if (path == nullptr || ::stat(path, &st) != 0) {
        m_valid = false;
        m_text.clear();
        m_lines.clear();
        return (path == nullptr || errno == ENOENT || errno == ENOTDIR) ? config_io::ReadStatus::Missing
                                                                       : config_io::ReadStatus::Failed;
    }
    Stamp now{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    // With the same path and stamp, the cached parse is reused without reading. A change in
    // device, inode, size or either timestamp forces a reread.
    if (m_valid && m_path == path && m_stamp == now) return config_io::ReadStatus::Ok;
    // The cache is marked invalid before reading, so a failed read leaves it invalid rather than
    // pairing old lines with a new stamp.
    m_valid = false;
    m_lines.clear();
    config_io::ReadStatus status = config_io::read_file(path, m_text);
    if (status != config_io::ReadStatus::Ok) return status;
    // The lines are parsed from m_text, which owns the bytes their views point into.
    m_lines = parse(m_text);
    m_path = path;
    m_stamp = now;
    m_valid = true;
    return status;
}

}  // namespace ini
