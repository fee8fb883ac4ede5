/*
 * Loads assembler listings from IDA, TASM, MASM or nasm and maps each linear address to the
 * listing line that produced it, with a code-or-data kind and an execution count per address for
 * coverage. detect() picks the type from a banner line, or from nasm's numbered layout when no
 * banner appears. load() and load_text() feed lines to Reader, which applies the type's address
 * rule and holds lines without an address until the next addressed line takes them. Addresses are
 * kept as offsets from the first address in lazily made 4 KiB pages, so set_load_address() can
 * rebase without touching them. CListingSet searches several listings in the order they were
 * added.
 */
#include "debugger/listing/listing.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "debugger/expr_eval.h"

namespace {

// Offsets are split into 4096-entry pages, so only the stretches of address space a listing covers
// cost memory.
constexpr unsigned kPageBits = 12;
constexpr uint32_t kPageSize = 1u << kPageBits;
// Past this many entries, add_problem() only counts in m_problems_dropped, and load() adds one
// summary line.
constexpr unsigned kMaxProblems = 1000;

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A range running past the string's end is not hex, so callers can test with this before indexing
// or calling hex_value().
bool all_hex(const std::string& s, size_t from, size_t count) {
    if (from + count > s.size()) return false;
    for (size_t i = from; i < from + count; ++i)
        if (!is_hex(s[i])) return false;
    return true;
}

// Does no checking of its own; callers test with all_hex() first. Example: "1A" gives 1*16 + 10 =
// 26.
uint32_t hex_value(const std::string& s, size_t from, size_t count) {
    uint32_t v = 0;
    for (size_t i = from; i < from + count; ++i) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
        v = v * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    return v;
}

// The words occur in `line` in this order, each searched from where the one before
// was found.
bool words_in_order(std::string_view line, std::initializer_list<std::string_view> words) {
    // The next search starts where the previous word starts, not after its end.
    size_t at = 0;
    for (std::string_view w : words) {
        const size_t found = line.find(w, at);
        if (found == std::string::npos) return false;
        at = found;
    }
    return true;
}

ListingType banner_type(const std::string& line) {
    // Every banner holds one of these; most lines of a listing hold none.
    if (line.find("Assembler") == std::string::npos && line.find("(IDA)") == std::string::npos)
        return ListingType::Unknown;
    if (words_in_order(line, {";", "This", "file", "is", "generated", "by", "The", "Interactive", "Disassembler",
                              "(IDA)"}))
        return ListingType::Ida;
    // TASM's banner needs a tab followed by a blank somewhere after "Assembler".
    if (words_in_order(line, {"Turbo", "Assembler", "\t "})) return ListingType::Tasm;
    if (words_in_order(line, {"Microsoft", "(R)", "Macro", "Assembler", "Version"})) return ListingType::Masm;
    return ListingType::Unknown;
}

// nasm writes every line as a right-aligned decimal line number in six columns (wider
// past 999999), a blank, and then either an offset or blanks.
bool nasm_layout(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t digits_from = i;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    // At least six columns of blanks and digits, ending at a blank or the line's end: "     1 "
    // passes, while "12 " and "      " fail.
    if (i == digits_from || i < 6) return false;
    return i == line.size() || line[i] == ' ';
}

// DOS code page 866 (bytes 80h-FFh) as Unicode, with the box-drawing characters that a
// proportional text cannot join shown as the ASCII shapes closest to them.
const char16_t kCp866[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    // B0-BF
    '-', '-', '-', 0xA6, '+', 0xA6, 0xA6, 0xAC, 0xAC, 0xA6, 0xA6, 0xAC, '-', '-', '-', 0xAC,
    // C0-CF
    'L', '+', 'T', '+', '-', '+', 0xA6, 0xA6, 'L', 0x0433, 0xA6, 'T', 0xA6, '=', '+', 0xA6,
    // D0-DF
    0xA6, 'T', 'T', 'L', 'L', '-', 0x0433, '+', '+', '-', '-', '-', '-', 0xA6, 0xA6, '-',
    // E0-EF
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C,
    0x044D, 0x044E, 0x044F,
    // F0-FF
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E, 0x00B0, 0x2022, 0x00B7, 'v', 0x2116, 0x00A4,
    0x00A6, 0x00A0};

// Encodes one 16-bit code unit as 1 to 3 UTF-8 bytes. Example: 0x0410 gives 0xC0|(0x410>>6) = D0,
// then 0x80|(0x410&0x3F) = 90.
void put_utf8(std::string& out, char16_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Length of the UTF-8 sequence at `i`, or 0 when it is not one.
size_t utf8_length(const std::string& s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    if (c < 0x80) return 1;
    // Lead bytes C0 and C1 and those above F4 are refused; the continuation bytes must each be
    // 10xxxxxx and lie within the string.
    if ((c & 0xE0) == 0xC0 && c >= 0xC2)
        n = 2;
    else if ((c & 0xF0) == 0xE0)
        n = 3;
    else if ((c & 0xF8) == 0xF0 && c <= 0xF4)
        n = 4;
    else
        return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

// The whole line is judged at once; an empty string counts as valid.
bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8_length(s, i);
        if (!n) return false;
        i += n;
    }
    return true;
}

}  // namespace

// Unknown and any other value give an empty name.
const char* listing_type_name(ListingType type) {
    switch (type) {
    case ListingType::Ida: return "IDA";
    case ListingType::Tasm: return "TASM";
    case ListingType::Masm: return "MASM";
    case ListingType::Nasm: return "NASM";
    default: return "";
    }
}

// Per offset in the page: the index of the listing line (-1 when none), how often it was executed,
// and the kind ('c' code, 'd' data, 0 none).
struct CListing::Page {
    int32_t line[kPageSize];
    uint32_t count[kPageSize];
    char kind[kPageSize];
    Page() {
        for (uint32_t i = 0; i < kPageSize; ++i) line[i] = -1;
        std::memset(count, 0, sizeof count);
        std::memset(kind, 0, sizeof kind);
    }
};

CListing::CListing() = default;
CListing::~CListing() = default;

// ---- line rules ----

bool CListing::ida_line_address(const std::string& s, uint32_t* address) {
    // "F000 " at the start: a hexadecimal number of a data line, no address.
    if (all_hex(s, 0, 4) && s.size() > 4 && s[4] == ' ') return false;
    // Real-mode "seg:off" followed by a blank: "F000:FFF0 " gives 0xF000*16 + 0xFFF0 = 0xFFFF0.
    if (s.size() > 8 && s[4] == ':' && all_hex(s, 0, 4) && all_hex(s, 5, 4) && s.size() > 9 && is_blank(s[9])) {
        *address = hex_value(s, 0, 4) * 16 + hex_value(s, 5, 4);
        return true;
    }
    // Otherwise, eight hex digits after the first colon, followed by a blank or tab, form a 32-bit
    // address, e.g. "text:00401000\t" gives 0x00401000.
    const size_t colon = s.find(':');
    if (colon == std::string::npos) return false;
    if (s.size() - colon > 8 && all_hex(s, colon + 1, 8) && s.size() > colon + 9 && is_blank(s[colon + 9])) {
        *address = hex_value(s, colon + 1, 8);
        return true;
    }
    return false;
}

bool CListing::tasm_line_address(const std::string& s, uint32_t* address) {
    // Columns 8 to 11 must be whitespace and columns 12 to 15 hold a four-digit hex offset, so the
    // line needs at least 16 characters.
    if (s.size() <= 15) return false;
    for (size_t i = 8; i < 12; ++i)
        if (!std::isspace(static_cast<unsigned char>(s[i]))) return false;
    if (!all_hex(s, 12, 4)) return false;
    *address = hex_value(s, 12, 4);
    return true;
}

// The address sits in columns 1 to 8. Only lines between a "_TEXT SEGMENT" line and a "_TEXT ENDS"
// line take one; `process_addrs` carries that state from line to line inside Reader.
bool CListing::masm_line_address(const std::string& s, bool* process_addrs, uint32_t* address) {
    if (s.size() <= 9 || s[0] != ' ' || !all_hex(s, 1, 8)) return false;
    if (s.size() >= 12 && s[9] == '\t' && s[10] == '\t' && s[11] == '\t') {
        // The SEGMENT line itself already carries the segment's first address.
        if (s.size() >= 12 + 13 && strncasecmp(s.c_str() + 12, "_TEXT\tSEGMENT", 13) == 0) {
            *process_addrs = true;
            *address = hex_value(s, 1, 8);
            return true;
        }
        if (s.size() >= 12 + 10 && strncasecmp(s.c_str() + 12, "_TEXT\tENDS", 10) == 0) {
            *process_addrs = false;
            return false;
        }
    }
    if (!*process_addrs) return false;
    *address = hex_value(s, 1, 8);
    return true;
}

bool CListing::nasm_line_address(const std::string& s, uint32_t* address) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    const size_t digits = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    // Same line-number field as nasm_layout(), then a blank, then eight hex digits ending at a
    // blank or at the line's end.
    if (i == digits || i < 6 || i >= s.size() || s[i] != ' ') return false;
    ++i;
    if (!all_hex(s, i, 8) || (i + 8 < s.size() && s[i + 8] != ' ')) return false;
    const size_t bytes = i + 9;
    // Reserving lines ("<res…") emit no bytes and take no address.
    if (s.compare(bytes, 4, "<res") == 0) return false;
    // "FF<rep 30000h>": the bytes column holds one value and its repeat count.
    const size_t rep = s.find("<rep ", bytes);
    if (rep != std::string::npos && rep < bytes + 18) return false;
    *address = hex_value(s, i, 8);
    return true;
}

// An owning copy of nasm_source_view().
std::string CListing::nasm_source(const std::string& s) { return std::string(nasm_source_view(s)); }

std::string_view CListing::nasm_source_view(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    // Line number field, then blank, offset (8), blank, bytes (18), include depth (6).
    const size_t from = i + 34;
    return from < s.size() ? s.substr(from) : std::string_view();
}

// The rule for IDA, TASM and MASM lines: a directive at column 0 does not count, and a directive
// must be followed by a blank.
bool CListing::is_data_line(const std::string& raw) { return data_directive(raw, false); }

// One pass over the text before its first ';': a data directive between blanks or
// tabs (case ignored), or "<" with a ">" after it. With `nasm_fill` the directives
// that emit data without naming it (times, incbin, res*) count too, and a directive
// may also end the text.
bool CListing::data_directive(std::string_view raw, bool nasm_fill) {
    // With no ';', find() gives npos and the whole line is examined.
    const size_t end = std::min(raw.size(), raw.find(';'));
    const std::string_view s = raw.substr(0, end);
    static const std::string_view directives[] = {"db", "dw", "dd", "df", "dq", "align"};
    static const std::string_view fills[] = {"times", "incbin", "resb", "resw", "resd", "resq"};
    // Compares case-insensitively; the word must be followed by a blank or tab, or end the text
    // when `may_end` is set.
    auto matches = [&s](size_t at, std::string_view word, bool may_end) {
        if (at + word.size() > s.size()) return false;
        for (size_t k = 0; k < word.size(); ++k)
            if (std::tolower(static_cast<unsigned char>(s[at + k])) != word[k]) return false;
        const size_t after = at + word.size();
        return after < s.size() ? is_blank(s[after]) : may_end;
    };
    bool lt = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '<') lt = true;
        if (c == '>' && lt) return true;
        // Only the start of a word is tested: the first character, or a non-blank right after a
        // blank.
        if (!is_blank(c) && (i == 0 || is_blank(s[i - 1]))) {
            if (i > 0 || nasm_fill)
                for (std::string_view d : directives)
                    if (matches(i, d, nasm_fill)) return true;
            if (nasm_fill)
                for (std::string_view d : fills)
                    if (matches(i, d, true)) return true;
        }
    }
    // A "<" left without its ">" still counts when the raw line, comment included, ends in '+'.
    return lt && !raw.empty() && raw.back() == '+';
}

// Gives at most `max` display columns. Tabs go to the next multiple of 8 (from column 3 they add 5
// blanks), and line-break characters become blanks. Bytes from 80h up are kept as UTF-8 when the
// whole line is valid UTF-8, else shown through code page 866.
std::string CListing::display_text(const std::string& raw, size_t max) {
    // Plain printable ASCII, the common case, is its own display form.
    size_t plain = 0;
    const size_t limit = std::min(raw.size(), max);
    while (plain < limit && static_cast<unsigned char>(raw[plain]) >= 0x20 && static_cast<unsigned char>(raw[plain]) < 0x80)
        ++plain;
    // All bytes up to `max` are printable ASCII: the first `max` bytes are returned, whatever
    // follows them.
    if (plain == limit) return raw.substr(0, limit);
    std::string out;
    const bool utf8 = valid_utf8(raw);
    size_t column = 0;
    for (size_t i = 0; i < raw.size() && column < max; ++i) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == '\t') {
            do {
                out += ' ';
                ++column;
            } while (column % 8 && column < max);
        } else if (c == '\n' || c == '\f' || c == '\r') {
            out += ' ';
            ++column;
        } else if (c < 0x20) {
            // DOS shows these as symbols; the three that text has are kept.
            put_utf8(out, c == 15 ? u'\u00A4' : c == 20 ? u'\u00B6' : c == 21 ? u'\u00A7' : u'.');
            ++column;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++column;
        } else if (utf8) {
            const size_t n = utf8_length(raw, i);
            out.append(raw, i, n);
            // Skips the rest of the sequence; the loop's own ++i adds the last byte. Each sequence
            // takes one column.
            i += n - 1;
            ++column;
        } else {
            put_utf8(out, kCp866[c - 0x80]);
            ++column;
        }
    }
    return out;
}

// ---- reading ----

ListingType CListing::detect(const std::string& path, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (error) *error = std::string(std::strerror(errno));
        return ListingType::Unknown;
    }
    std::string line;
    bool first = true;
    bool nasm = false;
    ListingType found = ListingType::Unknown;
    auto judge = [&]() {
        const ListingType t = banner_type(line);
        if (t == ListingType::Unknown && first && !line.empty()) {
            nasm = nasm_layout(line);
            first = false;
        }
        line.clear();
        return t;
    };
    char buf[1 << 16];
    size_t n;
    while (found == ListingType::Unknown && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        for (size_t i = 0; i < n && found == ListingType::Unknown;) {
            const char* nl = static_cast<const char*>(std::memchr(buf + i, '\n', n - i));
            const size_t piece = (nl ? static_cast<size_t>(nl - buf) : n) - i;
            // Lines are cut at MAX_LINE_BYTES. The inner min keeps the room from underflowing once
            // the line is full.
            line.append(buf + i, std::min(piece, MAX_LINE_BYTES - std::min(line.size(), MAX_LINE_BYTES)));
            i += piece;
            if (!nl) break;
            ++i;
            found = judge();
        }
    }
    // A last line with no line feed after it is judged too.
    if (found == ListingType::Unknown && !line.empty()) found = judge();
    std::fclose(f);
    if (found == ListingType::Unknown && nasm) found = ListingType::Nasm;
    // `error` is set only on failure: when the file cannot be opened or no type is found.
    if (found == ListingType::Unknown && error) *error = "Unable detect listing type";
    return found;
}

void CListing::clear() {
    m_loaded = false;
    m_text.clear();
    m_line_offset.clear();
    m_line_address.clear();
    m_file_line.clear();
    m_pages.clear();
    m_load = m_end = NO_ADDRESS;
    m_code_lines = m_executed_code = 0;
    m_problems.clear();
    m_problems_dropped = 0;
}

void CListing::add_problem(unsigned line, std::string text) {
    if (m_problems.size() < kMaxProblems)
        m_problems.push_back({line, std::move(text)});
    else
        ++m_problems_dropped;
}

// With `create`, grows the page table to the page's index and makes the page on demand. Without
// it, returns null for a page never made, as the const overload always does.
CListing::Page* CListing::page(uint32_t offset, bool create) {
    const uint32_t index = offset >> kPageBits;
    if (index >= m_pages.size()) {
        if (!create) return nullptr;
        m_pages.resize(index + 1);
    }
    if (!m_pages[index] && create) m_pages[index] = std::make_unique<Page>();
    return m_pages[index].get();
}

const CListing::Page* CListing::page(uint32_t offset) const {
    const uint32_t index = offset >> kPageBits;
    return index < m_pages.size() ? m_pages[index].get() : nullptr;
}

// All display text lives in m_text, and line i runs from m_line_offset[i] to the next line's
// start. The address is stored as an offset from m_load.
void CListing::append_line(const std::string& raw, unsigned file_line, uint32_t offset) {
    m_line_offset.push_back(m_text.size());
    m_text += display_text(raw);
    m_line_address.push_back(offset);
    m_file_line.push_back(file_line);
}

// The reading loop of load() and load_text(): lines in, mapped lines out.
struct CListing::Reader {
    CListing& l;
    ListingType type;
    bool process_addrs = false;  // MASM, per file
    bool continuation = false;   // nasm: the bytes of the line before went on ("-")
    bool seen = false;           // an address line was seen
    uint32_t last_offset = 0;
    char last_kind = 0;
    unsigned line_no = 0;
    // Lines without an address wait here, then take the offset of the next addressed line, or the
    // last one in finish().
    std::vector<std::pair<std::string, unsigned>> pending;
    // Used only when no address ever appears: finish() then shows these lines under an error
    // header.
    std::vector<std::pair<std::string, unsigned>> all;  // kept only until the first address

    explicit Reader(CListing& listing, ListingType t) : l(listing), type(t) {}

    bool address_of(const std::string& raw, uint32_t* a) {
        bool has = false;
        switch (type) {
        case ListingType::Ida: has = ida_line_address(raw, a); break;
        case ListingType::Tasm: has = tasm_line_address(raw, a); break;
        case ListingType::Masm: has = masm_line_address(raw, &process_addrs, a); break;
        case ListingType::Nasm: has = nasm_line_address(raw, a); break;
        default: break;
        }
        // Runs only for lines that got no address, so a valid address is never reported.
        if (!has) report_wide_address(raw);
        return has;
    }

    // An address of more than eight hex digits (a 64-bit listing) names memory beyond
    // the processor's 4 GiB linear space: the line keeps no address, and says so.
    void report_wide_address(const std::string& raw) {
        size_t from;
        if (type == ListingType::Ida) {
            from = raw.find(':');
            if (from == std::string::npos) return;
            ++from;
        } else if (type == ListingType::Nasm) {
            from = raw.find_first_not_of(' ');
            if (from == std::string::npos) return;
            while (from < raw.size() && std::isdigit(static_cast<unsigned char>(raw[from]))) ++from;
            if (from >= raw.size() || raw[from] != ' ') return;
            ++from;
        } else {
            return;
        }
        size_t end = from;
        while (end < raw.size() && is_hex(raw[end])) ++end;
        // Only a run of 9 to 16 hex digits, ended by a blank or by the line's end, is reported.
        // Shorter runs already failed for other reasons.
        if (end - from <= 8 || end - from > 16 || (end < raw.size() && !is_blank(raw[end]))) return;
        l.add_problem(line_no, "address " + raw.substr(from, end - from) + " lies beyond the 4 GiB linear space");
    }

    char kind_of(const std::string& raw) {
        if (type != ListingType::Nasm) return is_data_line(raw) ? 'd' : 'c';
        // A nasm line that continues the bytes of the line before is data, whatever its source
        // text says.
        return continuation || data_directive(nasm_source_view(raw), true) ? 'd' : 'c';
    }

    // Writes the kind of the previous addressed line. A 'd' already at that offset is never
    // replaced by 'c', so any data line at an offset makes it data. Every code line is counted,
    // even when several share one offset.
    void settle_previous() {
        if (!seen) return;
        if (last_kind == 'c') ++l.m_code_lines;
        Page* p = l.page(last_offset, true);
        char& k = p->kind[last_offset & (kPageSize - 1)];
        if (k != 'd') k = last_kind;
    }

    void line(std::string& raw) {
        ++line_no;
        // Drops the carriage return of CRLF files before any column rule runs.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        uint32_t a;
        const bool has = address_of(raw, &a);
        if (!has) {
            if (!seen) all.emplace_back(raw, line_no);
            pending.emplace_back(std::move(raw), line_no);
            if (type == ListingType::Nasm) continuation = false;
            return;
        }
        if (!seen) {
            // The first address becomes both the base and the end; the lines held in `all` are
            // already in `pending` too.
            l.m_load = l.m_end = a;
            all.clear();
        } else if (a < l.m_load) {
            char text[160];
            std::snprintf(text, sizeof text, "address %08X is below the listing's first address %08X", a, l.m_load);
            l.add_problem(line_no, text);
            pending.emplace_back(std::move(raw), line_no);
            return;
        }
        if (a > l.m_end) l.m_end = a;
        settle_previous();
        const char kind = kind_of(raw);
        if (type == ListingType::Nasm) {
            // "…-" at the end of the bytes column: the next line holds more bytes of it.
            const std::string_view head = std::string_view(raw).substr(0, raw.size() - nasm_source_view(raw).size());
            const size_t last = head.find_last_not_of(' ');
            continuation = last != std::string::npos && head[last] == '-';
        }
        const uint32_t offset = a - l.m_load;
        seen = true;
        last_offset = offset;
        last_kind = kind;
        pending.emplace_back(std::move(raw), line_no);
        Page* p = l.page(offset, true);
        // Each pending line overwrites the slot, so the offset ends up naming the addressed line
        // pushed last. Example: two comment lines and a code line stored as 10, 11 and 12 leave
        // line[offset] = 12. A later line with the same offset takes the slot again.
        for (auto& [text, n] : pending) {
            p->line[offset & (kPageSize - 1)] = static_cast<int32_t>(l.m_line_offset.size());
            l.append_line(text, n, offset);
        }
        p->count[offset & (kPageSize - 1)] = 0;
        pending.clear();
    }

    // Lines after the last addressed line share its offset.
    void finish() {
        if (seen) {
            settle_previous();
            for (auto& [text, n] : pending) l.append_line(text, n, last_offset);
            pending.clear();
            return;
        }
        // No address in the whole file: an error header plus every line, all at offset 0 and
        // marked data.
        l.m_load = l.m_end = NO_ADDRESS;
        l.page(0, true)->kind[0] = 'd';
        l.append_line(std::string("<This file is not a valid ") + listing_type_name(type) + " listing>", 0, 0);
        for (auto& [text, n] : all) l.append_line(text, n, 0);
        all.clear();
        pending.clear();
    }
};

long CListing::load(const std::string& path, ListingType type, std::string* error, const Progress& progress) {
    clear();
    m_path = path;
    struct stat st {};
    // A directory is refused up front with EISDIR, before any open or read is tried. When stat
    // fails, `st` stays zero and the size reported to `progress` is 0.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (error) *error = std::strerror(EISDIR);
        return -1;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (error) *error = std::strerror(errno);
        return -1;
    }
    if (type == ListingType::Unknown) {
        type = detect(path, error);
        if (type == ListingType::Unknown) {
            std::fclose(f);
            return -1;
        }
    }
    m_type = type;
    const uint64_t total = static_cast<uint64_t>(st.st_size);
    Reader r(*this, type);
    std::string raw;
    bool cut = false;
    // `progress` is called about once per 1 MiB read; when it returns false, reading stops after
    // the current block.
    uint64_t done = 0, next_report = 1u << 20;
    char buf[1 << 16];
    size_t n;
    bool stopped = false;
    while (!stopped && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        for (size_t i = 0; i < n;) {
            const char* nl = static_cast<const char*>(std::memchr(buf + i, '\n', n - i));
            const size_t piece = (nl ? static_cast<size_t>(nl - buf) : n) - i;
            // `raw` may already hold bytes from earlier blocks, so the room is what is left under
            // MAX_LINE_BYTES; the excess is dropped and flagged by `cut`.
            const size_t room = MAX_LINE_BYTES - raw.size();
            raw.append(buf + i, std::min(piece, room));
            if (piece > room) cut = true;
            i += piece;
            if (!nl) break;
            ++i;
            if (cut) {
                char text[96];
                std::snprintf(text, sizeof text, "line longer than %zu bytes: only its start is read",
                              static_cast<size_t>(MAX_LINE_BYTES));
                // line_no + 1 is the number this line gets when r.line() runs just below.
                add_problem(r.line_no + 1, text);
            }
            r.line(raw);
            raw.clear();
            cut = false;
        }
        done += n;
        if (progress && done >= next_report) {
            next_report = done + (1u << 20);
            if (!progress(done, total)) {
                add_problem(r.line_no + 1, "loading stopped by the user; the rest of the file is not read");
                stopped = true;
            }
        }
    }
    // A too-long last line with no line feed after it is reported here.
    if (cut) {
        char text[96];
        std::snprintf(text, sizeof text, "line longer than %zu bytes: only its start is read",
                      static_cast<size_t>(MAX_LINE_BYTES));
        add_problem(r.line_no + 1, text);
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) add_problem(r.line_no + 1, "read error; the rest of the file is not read");
    // The end of the file ends a last line (an empty one after a final line feed).
    if (!stopped) r.line(raw);
    r.finish();
    if (m_problems_dropped) add_problem(0, std::to_string(m_problems_dropped) + " more problems not listed");
    if (progress) progress(total, total);
    m_loaded = true;
    // Returns the number of stored lines; -1 only for the open, directory or detection failures
    // above.
    return static_cast<long>(line_count());
}

// Splits on '\n' with no detection, no line-length cap and no progress; an Unknown type gives no
// line an address.
long CListing::load_text(const std::string& text, ListingType type, const std::string& name) {
    clear();
    m_path = name;
    m_type = type;
    Reader r(*this, type);
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        std::string raw = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        r.line(raw);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    r.finish();
    m_loaded = true;
    return static_cast<long>(line_count());
}

// ---- queries ----

std::string CListing::text(size_t line) const {
    if (line >= m_line_offset.size()) return {};
    const size_t from = m_line_offset[line];
    // The last line runs to the end of m_text.
    const size_t to = line + 1 < m_line_offset.size() ? m_line_offset[line + 1] : m_text.size();
    return m_text.substr(from, to - from);
}

std::string CListing::source_text(size_t line) const {
    std::string t = text(line);
    if (m_type == ListingType::Nasm && file_line(line) != 0) t = nasm_source(t);
    const size_t b = t.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    const size_t e = t.find_last_not_of(' ');
    return t.substr(b, e - b + 1);
}

uint32_t CListing::line_address(size_t line) const {
    if (line >= m_line_address.size()) return NO_ADDRESS;
    // Lines without an address hold offset 0 when no address was found, so they report m_load,
    // which is NO_ADDRESS then.
    return m_load + m_line_address[line];
}

bool CListing::set_load_address(uint32_t a) {
    // Refuses a base whose end, a + (m_end - m_load), would pass NO_ADDRESS; offsets stay valid
    // because only the base moves.
    if (m_end - m_load > NO_ADDRESS - a) return false;
    m_end = a + (m_end - m_load);
    m_load = a;
    return true;
}

long CListing::line_of(uint32_t a) const {
    if (!in_range(a)) return -1;
    const Page* p = page(a - m_load);
    return p ? p->line[(a - m_load) & (kPageSize - 1)] : -1;
}

char CListing::kind_at(uint32_t a) const {
    if (!in_range(a)) return 0;
    const Page* p = page(a - m_load);
    return p ? p->kind[(a - m_load) & (kPageSize - 1)] : 0;
}

uint32_t CListing::exec_count(uint32_t a) const {
    if (!in_range(a)) return 0;
    const Page* p = page(a - m_load);
    return p ? p->count[(a - m_load) & (kPageSize - 1)] : 0;
}

void CListing::count_execution(uint32_t a) {
    // The unsigned difference also rejects addresses below m_load. Example: base 0x1000, end
    // 0x1FFF, a = 0x0FFF gives 0xFFFFFFFF, which is greater than 0xFFF.
    if (a - m_load > m_end - m_load) return;
    const uint32_t offset = a - m_load;
    const uint32_t index = offset >> kPageBits;
    if (index >= m_pages.size() || !m_pages[index]) return;
    Page& p = *m_pages[index];
    const uint32_t k = offset & (kPageSize - 1);
    // Only code lines count towards the coverage (its denominator counts code lines).
    if (p.count[k]++ == 0 && p.kind[k] == 'c' && p.line[k] >= 0) ++m_executed_code;
}

std::string CListing::coverage_text() const {
    char text[96];
    // No code lines: the text says so instead of dividing. Otherwise 150 of 200 gives "150/200 =
    // 0.750".
    if (m_code_lines == 0)
        std::snprintf(text, sizeof text, "%u/0 = division by zero", m_executed_code);
    else
        std::snprintf(text, sizeof text, "%u/%u = %.3f", m_executed_code, m_code_lines,
                      static_cast<double>(m_executed_code) / m_code_lines);
    return text;
}

CListing::Colour CListing::line_colour(size_t line, uint32_t current) const {
    const uint32_t a = line_address(line);
    switch (kind_at(a)) {
    case 'c': {
        const uint32_t n = exec_count(a);
        // A single execution counts as not yet executed while `current` is that address.
        if (n == 0 || (n == 1 && a == current)) return Colour::Normal;
        return Colour::Executed;
    }
    case 'd': return Colour::Data;
    default: return Colour::NoKind;
    }
}

bool CListing::scroll_for(uint32_t a, long top, long visible_rows, long* new_top, long* line) const {
    const long l = line_of(a);
    if (l < 0) return false;
    *line = l;
    long candidate = l;
    while (candidate > 0 && l - candidate < visible_rows - 4) {
        --candidate;
        if (m_line_address[static_cast<size_t>(candidate)] != m_line_address[static_cast<size_t>(l)]) break;
    }
    *new_top = (l < top || l >= top + visible_rows) ? candidate : top;
    return true;
}

// ---- several listings ----

bool split_listing_argument(const std::string& argument, std::string* file, uint32_t* base, std::string* error) {
    *file = argument;
    *base = 0;
    struct stat st {};
    const size_t at = argument.rfind('@');
    // An argument that names an existing file is never split, so a file name holding '@' still
    // works; otherwise the last '@' separates file and base.
    if (at == std::string::npos || stat(argument.c_str(), &st) == 0) return true;
    *file = argument.substr(0, at);
    const std::string expression = argument.substr(at + 1);
    if (!eval_cpu_address(expression.c_str(), base, nullptr)) {
        if (error) *error = "the base '" + expression + "' is not an address";
        return false;
    }
    return true;
}

bool CListingSet::add(const std::string& argument, std::string* error) {
    std::string file;
    uint32_t base;
    if (!split_listing_argument(argument, &file, &base, error)) return false;
    auto listing = std::make_unique<CListing>();
    std::string why;
    if (listing->load(file, ListingType::Unknown, &why) < 0) {
        if (error) *error = why;
        return false;
    }
    const uint32_t first = listing->load_address();
    // A base of 0 leaves the listing where it is, and so does a listing with no address. The first
    // check catches the wrap of first + base before set_load_address() checks the end.
    if (base && first != CListing::NO_ADDRESS &&
        (first > CListing::NO_ADDRESS - base || !listing->set_load_address(first + base))) {
        if (error) *error = "the base moves the listing's addresses past 4 GiB";
        return false;
    }
    m_listings.push_back(std::move(listing));
    m_names.push_back(file);
    return true;
}

ListingHit CListingSet::find(uint32_t linear) const {
    // Listings are searched in the order they were added; the first one that maps the address
    // wins.
    for (const auto& l : m_listings) {
        const long line = l->line_of(linear);
        if (line >= 0) return {l.get(), line};
    }
    return {};
}

std::string CListingSet::describe(uint32_t linear) const {
    for (size_t i = 0; i < m_listings.size(); ++i) {
        const long line = m_listings[i]->line_of(linear);
        if (line < 0) continue;
        const size_t l = static_cast<size_t>(line);
        // Gives "file:line  source", using the line number in the listing file and its trimmed
        // source text.
        return m_names[i] + ":" + std::to_string(m_listings[i]->file_line(l)) + "  " +
               m_listings[i]->source_text(l);
    }
    return {};
}
