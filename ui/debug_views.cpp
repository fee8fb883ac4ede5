/*
 * Supplies the text and rules behind the debugger windows without any window code. It covers the
 * register bar's text and register edits on a CCpu, and hex dump lines and byte-by-byte
 * comparisons of memory read through the CPU debugger. It also saves a memory range to a file,
 * models an eight-digit address editor, and searches text across listing lines. Finally, it builds
 * the table of I/O port ranges from a CDevices' handler arrays. Every function works only on its
 * arguments; CAddr32Model alone keeps state, its text and caret.
 */
#include "ui/debug_views.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cpu/cpu.h"
#include "debugger/cmos/cmos_debugger.h"
#include "debugger/cpu_debugger.h"
#include "debugger/expr_eval.h"
#include "vm/devices.h"

// ---- register bar ------------------------------------------------------------------

std::string format_register_text(const CCpu* cpu) {
    // Without a processor the bar shows nothing.
    if (!cpu) return {};
    char buf[256];
    // The first line lists the registers in the bar's order, not in gen_reg's order.
    std::snprintf(buf, sizeof buf, "EAX=%08X  EBX=%08X  ECX=%08X  EDX=%08X  ESP=%08X  EBP=%08X  ESI=%08X  EDI=%08X\n",
                  cpu->EAX, cpu->EBX, cpu->ECX, cpu->EDX, cpu->ESP, cpu->EBP, cpu->ESI, cpu->EDI);
    std::string text = buf;
    std::string dump;
    dump_cpu_info(cpu, dump);
    const size_t flags = dump.find("EFLAGS=");
    // Everything from "EFLAGS=" to the end of dump_cpu_info's text is kept; if that text has no
    // "EFLAGS=", only the register line remains.
    if (flags != std::string::npos) text += dump.substr(flags);
    text += "\nCPU MODE: ";
    // SMM first: a handler may run with any CR0.PE and EFLAGS.VM left from before.
    if (cpu->smm_active)
        text += "SMM\n";
    else if (cpu->f_vm)
        text += "V8086\n";
    else if (cpu->cr0_pe)
        text += "PROTECTED\n";
    else
        text += "REAL\n";
    std::snprintf(buf, sizeof buf, "SMM BASE: %08X\n", cpu->SMBASE);
    text += buf;
    return text;
}

// ---- register editor -----------------------------------------------------------------

namespace {
// Indexed as gen_reg is: index 1 is ECX and index 3 is EBX, the usual x86 register numbering.
const char* const kGeneralNames[8] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
}

std::vector<RegisterRow> general_registers(const CCpu* cpu) {
    std::vector<RegisterRow> rows;
    if (!cpu) return rows;
    // The order of the register bar's first line.
    for (unsigned n : {0u, 3u, 1u, 2u, 4u, 5u, 6u, 7u}) rows.push_back({kGeneralNames[n], cpu->gen_reg[n]});
    return rows;
}

// The name must be one that lookup_gen_reg knows with a width of 32, and the text may be any
// expression eval_cpu_address accepts. The register is written only after both checks pass;
// otherwise error, when given, receives the reason.
bool set_general_register(CCpu* cpu, const std::string& name, const std::string& text, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!cpu) return fail("no processor");
    unsigned width = 0;
    const int n = lookup_gen_reg(name.c_str(), &width);
    if (n < 0 || width != 32) return fail("\"" + name + "\" is not a 32-bit general register");
    uint32_t value = 0;
    if (!eval_cpu_address(text.c_str(), &value, cpu)) return fail("\"" + text + "\" is not a valid expression");
    cpu->gen_reg[n] = value;
    return true;
}

// ---- memory dump ---------------------------------------------------------------------

unsigned dump_line_count(unsigned count) { return (count + kDumpBytesPerLine - 1) / kDumpBytesPerLine; }

// Any unit other than 2 or 4 counts as bytes. With 16 bytes per line, unit 1 gives 9 + 16*3 + 4 =
// 61, and units 2 and 4 both give 53.
unsigned dump_text_column(unsigned unit) {
    if (unit != 2 && unit != 4) unit = 1;
    // "%08x " then 16/unit units of a blank and 2*unit digits, then four blanks.
    return 9 + (kDumpBytesPerLine / unit) * (1 + 2 * unit) + 4;
}

std::string format_dump_line(const uint8_t* data, unsigned count, uint32_t base, unsigned row, unsigned unit) {
    if (unit != 2 && unit != 4) unit = 1;
    const unsigned offset = row * kDumpBytesPerLine;
    // A row at or past the end of the data gives an empty string.
    if (offset >= count) return {};
    // The last row may be short: 20 bytes give 16 on row 0 and 4 on row 1.
    const unsigned n = count - offset < kDumpBytesPerLine ? count - offset : kDumpBytesPerLine;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x ", base + offset);
    std::string line = buf;
    // Only whole units are shown in hex, so with unit 4 and 6 bytes left, the last 2 bytes get no
    // hex group but still appear in the text part.
    for (unsigned i = 0; i + unit <= n; i += unit) {
        uint32_t v = 0;
        // Bytes combine little-endian: 0x34 then 0x12 with unit 2 print as 1234.
        for (unsigned b = 0; b < unit; ++b) v |= static_cast<uint32_t>(data[offset + i + b]) << (8 * b);
        std::snprintf(buf, sizeof buf, unit == 1 ? " %02x" : unit == 2 ? " %04x" : " %08x", v);
        line += buf;
    }
    // Padding to the text column keeps the character part aligned on every row, short or full.
    line.resize(dump_text_column(unit), ' ');
    // The bytes are appended as they are, with no substitution for unprintable values.
    line.append(reinterpret_cast<const char*>(data + offset), n);
    return line;
}

bool read_memory_snapshot(const CCpuVDebugger* debugger, uint32_t linear, uint8_t* buffer, unsigned count) {
    // This needs a debugger bound to a processor; the read's own result is returned.
    if (!debugger || !debugger->cpu) return false;
    return debugger->dbg_read_memory(linear, buffer, count);
}

// Gives one CRLF-ended line per differing byte, with the new value first and the old one in
// brackets, each in hex and in binary. With no differences, it gives a single line saying so.
std::string compare_memory(const uint8_t* before, const uint8_t* after, unsigned count, uint32_t base) {
    std::string text;
    for (unsigned i = 0; i < count; ++i) {
        if (before[i] == after[i]) continue;
        char line[160];
        std::snprintf(line, sizeof line, "адрес [0x%08X]: 0x%02X (%s)   [ было 0x%02X (%s) ]\r\n", base + i, after[i],
                      byte_to_binary_str(after[i]).c_str(), before[i], byte_to_binary_str(before[i]).c_str());
        text += line;
    }
    return text.empty() ? std::string("Различий нет\r\n") : text;
}

namespace {

// A hexadecimal number with or without "0x", blanks around it allowed, up to 64 bits.
bool parse_hex64(const std::string& text, uint64_t* value) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    uint64_t v = 0;
    size_t digits = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        // Before each shift v must fit in 60 bits, so a 17th significant digit fails instead of
        // overflowing; leading zeros are harmless.
        if (v >> 60) return false;
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        v = v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // Needs at least one digit and nothing but blanks after it, so "0x" alone and "12 34" both
    // fail.
    if (!digits || i != text.size()) return false;
    *value = v;
    return true;
}

}  // namespace

bool save_memory_to_file(const CCpuVDebugger* debugger, const std::string& from, const std::string& to,
                         const std::string& path, std::string* error, MemorySaveResult* result) {
    uint64_t start = 0, end = 0;
    const bool ok_start = parse_hex64(from, &start);
    const bool ok_end = parse_hex64(to, &end);
    // The range runs from start up to but not including end, so an empty or reversed range is
    // refused; the message shows both values cut to 32 bits.
    if (!ok_start || !ok_end || start >= end) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Error: invalid start and end addresses entered.\nstart address == 0x%08X, end address == 0x%08X",
                      static_cast<unsigned>(start), static_cast<unsigned>(end));
        if (error) *error = text;
        return false;
    }
    // O_TRUNC empties an existing file even if the save fails later.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = "Error: can't open file for write access.\n\nFile: " + path + "\n(" + std::strerror(errno) + ")";
        return false;
    }
    MemorySaveResult r;
    bool ok = true;
    int write_errno = 0;
    // Without a processor the file is left created and empty, and the call succeeds with zero
    // bytes.
    if (debugger && debugger->cpu) {
        uint8_t piece[1024];
        // Memory goes out in pieces of up to 1024 bytes: 0x900 bytes become pieces of 1024, 1024
        // and 256.
        for (uint64_t at = start; at < end && ok;) {
            const unsigned n = end - at < sizeof piece ? static_cast<unsigned>(end - at) : sizeof piece;
            debugger->dbg_read_memory(static_cast<uint32_t>(at), piece, n, 0xFF);
            for (unsigned done = 0; done < n;) {
                const ssize_t w = ::write(fd, piece + done, n - done);
                // An interrupted write is retried, and a short write continues from where it
                // stopped.
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    // A write of zero bytes sets no errno, so it is reported as no space.
                    write_errno = w < 0 ? errno : ENOSPC;
                    ok = false;
                    break;
                }
                done += static_cast<unsigned>(w);
            }
            if (!ok) break;
            at += n;
            r.bytes += n;
            ++r.pieces;
        }
    }
    // A failing close counts only when nothing failed before, so the first error is the one
    // reported.
    if (::close(fd) != 0 && ok) {
        write_errno = errno;
        ok = false;
    }
    // The counts are filled in on failure too, and they hold only the pieces written in full.
    if (result) *result = r;
    if (!ok && error)
        *error = "Error: can't open file for write access.\n\nFile: " + path + "\n(" + std::strerror(write_errno) + ")";
    return ok;
}

// ---- address editor -------------------------------------------------------------------

void CAddr32Model::set_value(uint32_t value) { std::snprintf(m_text, sizeof m_text, "%08X", value); }

// Relies on m_text holding eight uppercase hexadecimal digits, which set_value, type and click all
// keep.
uint32_t CAddr32Model::value() const {
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = m_text[i];
        v = v * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    return v;
}

void CAddr32Model::set_caret(int position) { m_caret = position < 0 ? 0 : position > 7 ? 7 : position; }

// Anything but a hexadecimal digit is refused and changes nothing; a lowercase digit is stored
// uppercase.
bool CAddr32Model::type(char c) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    m_text[m_caret] = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    right();
    return true;
}

// A click on another digit only moves the caret there. A click on the caret's own digit steps it,
// up by one on the upper half and down by one on the lower half, wrapping F to 0 and 0 to F.
void CAddr32Model::click(int position, bool upper_half) {
    if (position < 0 || position > 7) return;
    if (position != m_caret) {
        m_caret = position;
        return;
    }
    static const char kDigits[] = "0123456789ABCDEF";
    const int d = static_cast<int>(std::strchr(kDigits, m_text[position]) - kDigits);
    m_text[position] = kDigits[(d + (upper_half ? 1 : 15)) % 16];
}

// ---- Find ---------------------------------------------------------------------------

namespace {

// Letters, digits and the underscore make up words for whole-word matching.
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool match_at(const std::string& line, size_t pos, const FindOptions& o) {
    const std::string& w = o.what;
    if (pos + w.size() > line.size()) return false;
    for (size_t i = 0; i < w.size(); ++i) {
        char a = line[pos + i], b = w[i];
        if (!o.match_case) {
            a = static_cast<char>(std::tolower(static_cast<unsigned char>(a)));
            b = static_cast<char>(std::tolower(static_cast<unsigned char>(b)));
        }
        if (a != b) return false;
    }
    // A whole word needs a non-word character or the line's edge on each side: "ax" matches in
    // "mov ax," but not in "eax".
    if (o.whole_word) {
        if (pos > 0 && word_char(line[pos - 1])) return false;
        if (pos + w.size() < line.size() && word_char(line[pos + w.size()])) return false;
    }
    return true;
}

}  // namespace

bool find_text(const std::vector<std::string>& lines, const FindOptions& o, int line, int column, int* found_line,
               int* found_column) {
    // An empty search or an empty set of lines finds nothing; an out-of-range line is clamped to
    // the first or last line.
    if (o.what.empty() || lines.empty()) return false;
    const long count = static_cast<long>(lines.size());
    if (line < 0) line = 0;
    if (line >= count) line = static_cast<int>(count - 1);
    // Every line once, starting with the caret's own line, and that line again at the
    // end for the part before (down) or after (up) the caret.
    for (long step = 0; step <= count; ++step) {
        const long l = o.down ? (line + step) % count : ((line - step) % count + count) % count;
        const std::string& s = lines[static_cast<size_t>(l)];
        if (s.size() < o.what.size()) continue;
        const long last = static_cast<long>(s.size() - o.what.size());
        if (o.down) {
            // Searching down starts one past the caret, so Find Next does not stop on the match
            // under the caret; the last pass over the caret's line covers columns 0 through
            // column.
            long from = step == 0 ? column + 1 : 0;
            long to = step == count ? column : last;
            for (long p = from; p <= to && p <= last; ++p)
                if (match_at(s, static_cast<size_t>(p), o)) {
                    *found_line = static_cast<int>(l);
                    *found_column = static_cast<int>(p);
                    return true;
                }
        } else {
            // Searching up starts one before the caret and, on the last pass, stops at the caret's
            // column; from is clamped to the last column where a match can start.
            long from = step == 0 ? column - 1 : last;
            long to = step == count ? column : 0;
            if (from > last) from = last;
            for (long p = from; p >= to && p >= 0; --p)
                if (match_at(s, static_cast<size_t>(p), o)) {
                    *found_line = static_cast<int>(l);
                    *found_column = static_cast<int>(p);
                    return true;
                }
        }
    }
    return false;
}

// ---- I/O device list -------------------------------------------------------------------

std::vector<IoDeviceRange> io_device_list(const CDevices& devices) {
    std::vector<IoDeviceRange> list;
    // A port whose handler is the CDevices object itself, or null, is unclaimed and left out.
    const IDevice* none = &devices;
    // Ports are scanned in ascending order, so ranges grow by extending the last entry.
    for (unsigned port = 0; port < 65536; ++port) {
        const IDevice* r = devices.io_read_handlers[port];
        const IDevice* w = devices.io_write_handlers[port];
        const bool has_r = r && r != none;
        const bool has_w = w && w != none;
        if (!has_r && !has_w) continue;
        // A port may be read by one device and written by another: one entry each.
        auto add = [&](const IDevice* d, bool read, bool write) {
            const char* name = d->get_name();
            if (!list.empty()) {
                IoDeviceRange& b = list.back();
                // Only the last entry is checked. So if port 0x10 is read by A and written by B,
                // and port 0x11 is the same, the result is four entries: each new entry is
                // compared with the other device's entry just added.
                if (b.last + 1 == port && b.device == name && b.read == read && b.write == write) {
                    b.last = port;
                    return;
                }
            }
            list.push_back({name, port, port, read, write});
        };
        if (has_r && has_w && r == w) {
            add(r, true, true);
        } else {
            if (has_r) add(r, true, false);
            if (has_w) add(w, false, true);
        }
    }
    return list;
}

std::string format_io_range(const IoDeviceRange& r) {
    char buf[32];
    // A single port is padded to the width of "XXXX-XXXX" so that flags and names line up: ports
    // 0x60 to 0x64, read and written, show as "0060-0064  RW  " followed by the name.
    if (r.first == r.last)
        std::snprintf(buf, sizeof buf, "%04X       %c%c  ", r.first, r.read ? 'R' : '-', r.write ? 'W' : '-');
    else
        std::snprintf(buf, sizeof buf, "%04X-%04X  %c%c  ", r.first, r.last, r.read ? 'R' : '-', r.write ? 'W' : '-');
    return buf + r.device;
}
