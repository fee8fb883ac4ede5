#include "config/ini_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/file_io.h"
#include "config/ini_text.h"

namespace {

constexpr unsigned kMaxFormatted = 127;

void copy_cut(const char* text, char* buffer, size_t size) {
    size_t n = std::strlen(text);
    if (n >= size) n = size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

// Digits are taken up to the first other character; anything without a leading
// digit is 0. Arithmetic is modulo 2^32 so a huge number cannot overflow.
unsigned parse_int(std::string_view s) {
    bool negative = !s.empty() && s.front() == '-';
    if (negative) s.remove_prefix(1);
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        v = v * 10u + static_cast<unsigned>(c - '0');
    }
    return negative ? 0u - v : v;
}

// The caller's format is handed to snprintf with a long, so it must consume exactly
// one long and nothing else: any other conversion would read an argument that is
// not there.
bool valid_long_format(const char* f) {
    int conversions = 0;
    while (*f) {
        if (*f++ != '%') continue;
        if (*f == '%') {
            ++f;
            continue;
        }
        while (*f && std::strchr("-+ #0", *f)) ++f;
        while (*f >= '0' && *f <= '9') ++f;
        if (*f == '.') {
            ++f;
            while (*f >= '0' && *f <= '9') ++f;
        }
        if (*f++ != 'l') return false;
        if (*f == '\0' || !std::strchr("diuxXo", *f)) return false;
        ++f;
        ++conversions;
    }
    return conversions == 1;
}

// Appends `item` and its terminator when it fits with room left for the final empty
// name; reports false (and appends nothing) otherwise.
bool append_item(char* buffer, size_t size, size_t& used, std::string_view item) {
    item = item.substr(0, item.find('\0'));
    if (used + item.size() + 2 > size) return false;
    std::memcpy(buffer + used, item.data(), item.size());
    used += item.size();
    buffer[used++] = '\0';
    return true;
}

// Even an empty list gets two zeros, for readers that look for the double zero.
bool end_list(char* buffer, size_t size, size_t used, bool complete) {
    buffer[used] = '\0';
    if (used == 0 && size >= 2) buffer[1] = '\0';
    return complete && size >= 2;
}

}  // namespace

CIniFile::CIniFile(const char* flash_db) {
    m_path[0] = '\0';
    // Looked up before any file is attached, so this is the default; whoever opens
    // the storage builds the flash database from it and attaches it.
    get_str("", "flash_db", "./flashdb.ini", m_flash_db_path, sizeof m_flash_db_path);
    if (flash_db) std::snprintf(m_flash_db_path, sizeof m_flash_db_path, "%s", flash_db);
}

CIniFile::~CIniFile() = default;

bool CIniFile::open_storage(const char* path) {
    m_path[0] = '\0';
    if (path != nullptr && std::strlen(path) < sizeof m_path) {
        std::memcpy(m_path, path, std::strlen(path) + 1);
    }
    return true;
}

void CIniFile::close_storage() {}

unsigned CIniFile::get_int(const char* section, const char* key, unsigned def, unsigned* out) {
    unsigned result = def;
    if (section != nullptr && key != nullptr && m_path[0] != '\0' &&
        m_file.load(m_path) == config_io::ReadStatus::Ok) {
        const ini::Line* hit = ini::find_entry(m_file.lines(), ini::trim(section), ini::trim(key));
        // An empty value is the default, as with GetPrivateProfileInt.
        if (hit && !hit->value.empty()) result = parse_int(hit->value);
    }
    if (out != nullptr) *out = result;
    return result;
}

unsigned CIniFile::get_str(const char* section, const char* key, const char* def, char* buffer,
                           unsigned size) {
    if (buffer == nullptr || size == 0) return 0;
    std::string value = def != nullptr ? def : "";
    if (section != nullptr && key != nullptr && m_path[0] != '\0' &&
        m_file.load(m_path) == config_io::ReadStatus::Ok) {
        if (const ini::Line* hit = ini::find_entry(m_file.lines(), ini::trim(section), ini::trim(key))) {
            value = std::string(hit->value);
        }
    }
    // A zero byte inside the file ends the value, as it would for any C reader.
    copy_cut(value.c_str(), buffer, size);
    return static_cast<unsigned>(std::strlen(buffer));
}

bool CIniFile::write_int(const char* section, const char* key, long value, const char* format) {
    if (format == nullptr) format = "%ld";
    if (!valid_long_format(format)) return false;
    char text[kMaxFormatted + 1];
    int n = std::snprintf(text, sizeof text, format, value);
    if (n < 0 || static_cast<unsigned>(n) > kMaxFormatted) return false;
    return write_value(section, key, text);
}

bool CIniFile::write_str(const char* section, const char* key, const char* text) {
    return write_value(section, key, text);
}

bool CIniFile::write_value(const char* section, const char* key, const char* text) {
    if (section == nullptr || key == nullptr || text == nullptr || m_path[0] == '\0') return false;
    std::string_view sec = ini::trim(section);
    std::string_view k = ini::trim(key);
    if (!ini::valid_section(sec) || !ini::valid_key(k) || !ini::valid_value(text)) return false;

    std::string old_text;
    if (config_io::read_file(m_path, old_text) == config_io::ReadStatus::Failed) return false;
    std::string new_text = ini::with_value(old_text, sec, k, text);
    // Saving a whole record rewrites mostly unchanged values; leaving the file alone
    // then spares the disk and keeps its time stamp meaningful.
    if (new_text == old_text) return true;
    m_file.invalidate();
    return config_io::replace_file(m_path, new_text);
}

bool CIniFile::enum_sections(char* buffer, unsigned size) {
    if (buffer == nullptr || size == 0) return false;
    if (m_path[0] == '\0' || m_file.load(m_path) != config_io::ReadStatus::Ok) {
        return end_list(buffer, size, 0, false);
    }
    const std::vector<ini::Line>& lines = m_file.lines();
    std::vector<std::string_view> seen;
    size_t used = 0;
    bool complete = true;
    for (const ini::Line& line : lines) {
        if (line.kind != ini::LineKind::Section || line.section.empty()) continue;
        bool listed = false;
        for (std::string_view s : seen) listed = listed || ini::same_name(s, line.section);
        if (listed) continue;
        seen.push_back(line.section);
        if (!append_item(buffer, size, used, line.section)) {
            complete = false;
            break;
        }
    }
    return end_list(buffer, size, used, complete);
}

bool CIniFile::enum_entries(const char* section, char* buffer, unsigned size) {
    if (buffer == nullptr || size == 0) return false;
    if (section == nullptr || m_path[0] == '\0' || m_file.load(m_path) != config_io::ReadStatus::Ok) {
        return end_list(buffer, size, 0, false);
    }
    std::string_view sec = ini::trim(section);
    const std::vector<ini::Line>& lines = m_file.lines();
    size_t used = 0;
    bool complete = true;
    for (const ini::Line& line : lines) {
        if (line.kind != ini::LineKind::Entry || !ini::same_name(line.section, sec)) continue;
        std::string item = std::string(line.key) + "=" + std::string(line.value);
        if (!append_item(buffer, size, used, item)) {
            complete = false;
            break;
        }
    }
    return end_list(buffer, size, used, complete);
}

std::vector<std::string> CIniFile::problems() {
    if (m_path[0] == '\0' || m_file.load(m_path) != config_io::ReadStatus::Ok) return {};
    return ini::problems(m_file.lines(), m_file.text());
}
