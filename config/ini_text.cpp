#include "config/ini_text.h"

namespace ini {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool has_line_break(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// A file written on Windows keeps its CRLF when we add lines; a new file gets LF.
std::string_view line_ending(std::string_view text) {
    size_t lf = text.find('\n');
    if (lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r') return "\r\n";
    return "\n";
}

}  // namespace

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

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
    size_t begin = 0;
    while (begin < text.size()) {
        Line line;
        line.begin = begin;
        size_t lf = text.find('\n', begin);
        line.next = lf == std::string_view::npos ? text.size() : lf + 1;
        line.end = lf == std::string_view::npos ? text.size() : lf;
        if (line.end > begin && text[line.end - 1] == '\r' && lf != std::string_view::npos) {
            --line.end;
        }
        std::string_view content = trim(text.substr(begin, line.end - begin));
        if (!content.empty() && content.front() == '[') {
            // Without its closing bracket the line is neither a header nor an entry:
            // guessing a name would move the following keys into a section nobody wrote.
            size_t close = content.find(']');
            if (close != std::string_view::npos) {
                section = trim(content.substr(1, close - 1));
                line.kind = LineKind::Section;
            }
        } else if (!content.empty() && content.front() != ';') {
            size_t eq = content.find('=');
            if (eq != std::string_view::npos && !trim(content.substr(0, eq)).empty()) {
                line.kind = LineKind::Entry;
                line.key = trim(content.substr(0, eq));
                line.value = trim(content.substr(eq + 1));
            }
        }
        line.section = section;
        lines.push_back(line);
        begin = line.next;
    }
    return lines;
}

const Line* find_entry(const std::vector<Line>& lines, std::string_view section,
                       std::string_view key) {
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
        if (insert_at > 0 && text[insert_at - 1] != '\n') out.append(eol);
        out.append(key).append("=").append(value).append(eol);
        out.append(text.substr(insert_at));
        return out;
    }

    out.append(text);
    if (!text.empty()) {
        if (text.back() != '\n') out.append(eol);
        const Line& last = lines.back();
        if (!trim(text.substr(last.begin, last.end - last.begin)).empty()) out.append(eol);
    }
    out.append("[").append(section).append("]").append(eol);
    out.append(key).append("=").append(value).append(eol);
    return out;
}

bool valid_section(std::string_view section) {
    return section == trim(section) && !has_line_break(section) &&
           section.find(']') == std::string_view::npos;
}

bool valid_key(std::string_view key) {
    return !key.empty() && key == trim(key) && !has_line_break(key) &&
           key.find('=') == std::string_view::npos && key.front() != ';' && key.front() != '[';
}

bool valid_value(std::string_view value) {
    return !has_line_break(value);
}

}  // namespace ini
