/*
 * Reads chip descriptions for IFlashDB from an INI flash database. open_flash_description selects
 * a section by name, and each getter then reads one key of it through read_value, which calls load
 * on the parsed file before every lookup. Numbers pass through flashdb_parse_number, and
 * parse_list splits sector and block lists on commas into hex start:end entries. check_description
 * runs the checks chip creation runs plus list syntax, and create_BIOS_flash calls it before
 * building a CFlash, turning each failure into a flash_error_text exception.
 */
#include "devices/flash/flash_db.h"

#include <cstdio>

#include "config/file_io.h"
#include "config/ini_text.h"
#include "devices/flash/flash_chip.h"
#include "devices/flash/flash_error.h"

namespace {

// Longest list value read, as the database format has always allowed.
constexpr size_t kMaxListText = 1024;

// A substring test, so a word counts anywhere in the value: "SECTOR_FIXED|BLOCK_VAR" holds both
// words.
bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One "%X:%X" entry: optional blanks, hex digits, ':', optional blanks, hex digits.
bool parse_entry(std::string_view entry, part_t* part) {
    // Each half takes 1 to 8 hex digits, so it fits 32 bits: " 0 : 1FFFF " gives start 0 and end
    // 0x1FFFF.
    entry = ini::trim(entry);
    size_t colon = entry.find(':');
    if (colon == std::string_view::npos) return false;
    uint32_t values[2];
    std::string_view halves[2] = {ini::trim(entry.substr(0, colon)), ini::trim(entry.substr(colon + 1))};
    for (int i = 0; i < 2; ++i) {
        if (halves[i].empty() || halves[i].size() > 8) return false;
        uint32_t v = 0;
        for (char c : halves[i]) {
            int d = hex_digit(c);
            if (d < 0) return false;
            v = v * 16 + static_cast<uint32_t>(d);
        }
        values[i] = v;
    }
    part->start = values[0];
    part->end = values[1];
    return true;
}

}  // namespace

// The whole value must be the number, and the number must fit 32 bits: a wrapped or
// cut value would describe some other chip.
bool flashdb_parse_number(const std::string& text, uint32_t* value) {
    std::string_view t = ini::trim(text);
    uint64_t v = 0;
    size_t i = 0;
    // "0x" alone fails the length test, goes to the decimal branch, stops at 'x' and is refused;
    // with a longer text t[2] exists for the first-digit test.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        i = 2;
        if (hex_digit(t[i]) < 0) return false;
        // The loop stops once v passes 32 bits, so one more digit at most multiplies a 32-bit
        // value and the 64-bit v never wraps; 0x100000000 ends with v above the limit and is
        // refused below.
        for (; i < t.size() && hex_digit(t[i]) >= 0 && v <= 0xFFFFFFFFu; ++i)
            v = v * 16 + static_cast<uint64_t>(hex_digit(t[i]));
    } else {
        if (t.empty() || t[0] < '0' || t[0] > '9') return false;
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9' && v <= 0xFFFFFFFFu; ++i)
            v = v * 10 + static_cast<uint64_t>(t[i] - '0');
    }
    // Trailing text such as "12k" leaves i short of the length and fails.
    if (i != t.size() || v > 0xFFFFFFFFu) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// A null path is kept as empty.
CFlashDB::CFlashDB(const char* path) : m_path(path ? path : "") {}

bool CFlashDB::readable() const { return m_file.load(m_path.c_str()) == config_io::ReadStatus::Ok; }

bool CFlashDB::read_value(const char* key, std::string& value) const {
    // With no section open no key is read.
    if (m_open.empty()) return false;
    if (m_file.load(m_path.c_str()) != config_io::ReadStatus::Ok) return false;
    const ini::Line* line = ini::find_entry(m_file.lines(), m_open, key);
    if (!line) return false;
    value.assign(line->value);
    return true;
}

uint32_t CFlashDB::read_number(const char* key, uint32_t def) const {
    std::string text;
    if (!read_value(key, text)) return def;
    uint32_t v = 0;
    // A present key with a value that is not a number reads as 0, as profile integers do.
    return flashdb_parse_number(text, &v) ? v : 0;
}

bool CFlashDB::open_flash_description(const char* name) {
    m_open.clear();
    if (!name || !*name) return false;
    m_open = name;
    // A section counts as a description only with a non-zero vid; otherwise it is closed again.
    if (read_number("vid", 0) == 0) {
        m_open.clear();
        return false;
    }
    return true;
}

void CFlashDB::close_flash_description() { m_open.clear(); }

int CFlashDB::get_automation_type() {
    std::string text;
    // An absent automat key means JEDEC byte; AUTOMAT_INTEL wins over any JEDEC word in the same
    // value, and the byte and word flags are ORed.
    if (!read_value("automat", text)) text = "AUTOMAT_JEDEC_BYTE";
    if (contains(text, "AUTOMAT_INTEL")) return AUTOMAT_INTEL;
    int type = AUTOMAT_NONE;
    if (contains(text, "AUTOMAT_JEDEC_BYTE")) type = AUTOMAT_JEDEC_BYTE;
    if (contains(text, "AUTOMAT_JEDEC_WORD")) type |= AUTOMAT_JEDEC_WORD;
    return type;
}

uint32_t CFlashDB::get_vendor_id() { return read_number("vid", 0); }
uint32_t CFlashDB::get_device_id() { return read_number("did", 0); }
uint32_t CFlashDB::get_chip_size() { return read_number("size", 0); }
uint32_t CFlashDB::get_dontcare_mask() { return read_number("dontcare", 0); }

int CFlashDB::get_flash_type() {
    std::string text;
    // SECTOR_FIXED is tested first, with an optional block word, then SECTOR_VAR, then PAGE_FIXED;
    // a block word without SECTOR_FIXED gives 0.
    if (!read_value("type", text) || text.empty()) return 0;
    if (contains(text, "SECTOR_FIXED")) {
        if (contains(text, "BLOCK_FIXED")) return FLASH_SECTOR_FIXED | FLASH_BLOCK_FIXED;
        if (contains(text, "BLOCK_VAR")) return FLASH_SECTOR_FIXED | FLASH_BLOCK_VAR;
        return FLASH_SECTOR_FIXED;
    }
    if (contains(text, "SECTOR_VAR")) return FLASH_SECTOR_VAR;
    if (contains(text, "PAGE_FIXED")) return FLASH_PAGE_FIXED;
    return 0;
}

int CFlashDB::get_sector_size() { return static_cast<int>(read_number("ssize", 0)); }
int CFlashDB::get_block_size() { return static_cast<int>(read_number("bsize", 0)); }
int CFlashDB::get_page_size() { return static_cast<int>(read_number("psize", 0)); }

int CFlashDB::parse_list(const char* key, part_list_t** out) const {
    *out = nullptr;
    std::string text;
    if (!read_value(key, text)) return 0;
    // A list too long to hold is malformed rather than cut; a single entry is a list
    // of one unit.
    if (text.size() > kMaxListText - 1) return -1;
    if (text.empty()) return 0;
    // On success the caller owns the list and frees it with free_part_list; on a bad entry it is
    // deleted here and *out stays null.
    auto* list = new part_list_t;
    size_t begin = 0;
    while (true) {
        size_t comma = text.find(',', begin);
        // Each entry runs to the next comma or the end, so "0:FF," leaves an empty last entry that
        // parse_entry refuses.
        std::string_view entry(text.data() + begin, (comma == std::string::npos ? text.size() : comma) - begin);
        part_t part{};
        if (!parse_entry(entry, &part)) {
            delete list;
            return -1;
        }
        list->parts.push_back(part);
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    list->count = static_cast<int>(list->parts.size());
    *out = list;
    return 1;
}

part_list_t* CFlashDB::get_sector_list() {
    part_list_t* list = nullptr;
    // Absent and malformed lists both give null here; only check_description tells them apart,
    // through parse_list.
    parse_list("slist", &list);
    return list;
}

part_list_t* CFlashDB::get_block_list() {
    part_list_t* list = nullptr;
    parse_list("blist", &list);
    return list;
}

void CFlashDB::free_part_list(part_list_t* list) { delete list; }

std::vector<std::string> CFlashDB::chip_names() const {
    std::vector<std::string> names;
    if (m_file.load(m_path.c_str()) != config_io::ReadStatus::Ok) return names;
    const std::vector<ini::Line>& lines = m_file.lines();
    for (const ini::Line& line : lines) {
        if (line.kind != ini::LineKind::Section) continue;
        // A section name repeated in the file, compared with ini::same_name, is listed once.
        bool seen = false;
        for (const std::string& n : names) seen = seen || ini::same_name(n, line.section);
        if (seen) continue;
        const ini::Line* vid = ini::find_entry(lines, line.section, "vid");
        uint32_t v = 0;
        // Only sections whose vid parses as a non-zero number are listed.
        if (vid && flashdb_parse_number(std::string(vid->value), &v) && v != 0) names.emplace_back(line.section);
    }
    return names;
}

bool CFlashDB::check_description(const char* name, std::string* why) {
    auto fail = [why](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    if (!readable()) return fail("the flash database cannot be read");
    if (!open_flash_description(name)) return fail("no section with a non-zero `vid'");
    // Absent or empty keys pass; a present value that fails to parse is refused here, where
    // read_number would read it as 0.
    for (const char* key : {"vid", "did", "size", "dontcare", "ssize", "bsize", "psize"}) {
        std::string text;
        uint32_t v = 0;
        if (read_value(key, text) && !text.empty() && !flashdb_parse_number(text, &v)) {
            close_flash_description();
            return fail(std::string("`") + key + "=" + text + "' is not a 32-bit number");
        }
    }
    // A value naming no command set, such as "JEDEC" alone, is refused.
    if (std::string text; read_value("automat", text) && get_automation_type() == AUTOMAT_NONE) {
        close_flash_description();
        return fail("`automat=" + text + "' names no command set (AUTOMAT_JEDEC_BYTE, AUTOMAT_JEDEC_WORD, AUTOMAT_INTEL)");
    }
    const int type = get_flash_type();
    auto list_status = [this](bool used, const char* key) {
        if (!used) return 0;
        part_list_t* list = nullptr;
        int status = parse_list(key, &list);
        free_part_list(list);
        return status;
    };
    // Lists are parsed only where the organisation uses them, slist for SECTOR_VAR and blist for
    // SECTOR_FIXED with BLOCK_VAR, so a malformed unused list is no error.
    const int sectors = list_status((type & 0x0F) == FLASH_SECTOR_VAR, "slist");
    const int blocks = list_status((type & 0x3F) == (FLASH_SECTOR_FIXED | FLASH_BLOCK_VAR), "blist");
    close_flash_description();
    if (sectors < 0) return fail("`slist' is not a list of hex start:end entries");
    if (blocks < 0) return fail("`blist' is not a list of hex start:end entries");
    FlashDescriptor desc;
    // The last check reads the full descriptor and tests it as the chip constructor does.
    if (!read_flash_descriptor(this, name, &desc)) return fail("no section with a non-zero `vid'");
    if (const char* problem = flash_descriptor_problem(desc)) return fail(problem);
    return true;
}

IFlash* CFlashDB::create_BIOS_flash(IVDbgManager* dbg, const char* chip, const char* image) {
    const char* name = chip ? chip : "";
    // The tests run from the general to the specific, so the message names the first thing wrong:
    // unreadable file, no chip name, unknown chip, unusable description.
    if (!readable()) throw flash_error_text("ERROR::flash::ctor: can't read the flash database `%s'", m_path.c_str());
    if (!*name) throw flash_error_text("ERROR::flash::ctor: no flash chip is configured (sysboard/flash)");
    std::string why;
    if (!open_flash_description(name)) {
        throw flash_error_text("ERROR::flash::ctor: flash chip `%s' (sysboard/flash) is not described in the flash "
                               "database `%s'",
                               name, m_path.c_str());
    }
    // Opening only tests that the chip exists; check_description opens it again itself.
    close_flash_description();
    if (!check_description(name, &why)) {
        throw flash_error_text("ERROR::flash::ctor: flash description `%s' in `%s' is unusable: %s", name,
                               m_path.c_str(), why.c_str());
    }
    return new CFlash(dbg, image ? image : "", this, name);
}
