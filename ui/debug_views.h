// The texts and rules of the debugger's register, memory and text windows, as plain
// functions of the machine's state: the register bar's text, the memory dump's lines,
// saving a memory range to a file, the eight-digit address editor, the text search of
// the Find dialog, the general-register editor and the I/O device list. The windows
// only draw these and forward input to them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CCpu;
class CCpuVDebugger;
class CDevices;

// ---- register bar ----
// The register bar's text: the general registers on one line, the processor dump from
// EFLAGS through the current instruction, the processor mode and the SMM base. Empty
// without a processor.
std::string format_register_text(const CCpu* cpu);

// ---- register editor (the general registers only: changing EIP, a segment or a
// flag under an already decoded instruction would desynchronise the processor) ----
struct RegisterRow {
    const char* name;
    uint32_t value;
};
std::vector<RegisterRow> general_registers(const CCpu* cpu);
// Sets the general register `name` (EAX..EDI, case-insensitive) from `text`, an
// address expression evaluated with the processor. False with the reason.
bool set_general_register(CCpu* cpu, const std::string& name, const std::string& text, std::string* error);

// ---- memory dump ----
constexpr unsigned kDumpBytesPerLine = 16;
constexpr unsigned kDumpSnapshotSize = 4096;
constexpr unsigned kDumpColumns = 77;

// Line `row` of a dump of `count` bytes at linear address `base`: "%08x ", the units
// of `unit` bytes (1, 2 or 4; little-endian) each as a blank and its hexadecimal
// digits, four blanks, and the bytes themselves (the caller draws them as the font's
// glyphs). A short last line shows only the bytes there are.
std::string format_dump_line(const uint8_t* data, unsigned count, uint32_t base, unsigned row, unsigned unit);
// Where the character column of the line starts (the hexadecimal part and the gap).
unsigned dump_text_column(unsigned unit);
unsigned dump_line_count(unsigned count);

// Reads `count` bytes at `linear` for display ('?' where no page is). False (nothing
// read) without a debugger or a processor.
bool read_memory_snapshot(const CCpuVDebugger* debugger, uint32_t linear, uint8_t* buffer, unsigned count);

// The "&Compare" of the dump window: every byte of `before` that differs from `after`
// as a line "адрес [0x%08X]: 0x%02X (bits)   [ было 0x%02X (bits) ]\r\n", or
// "Различий нет\r\n".
std::string compare_memory(const uint8_t* before, const uint8_t* after, unsigned count, uint32_t base);

// Save memory to a file. `from` and `to` are hexadecimal with or without "0x"; the
// range is from..to-1. Reads in pieces of at most 1024 bytes; bytes without a page
// are written as 0xFF. Returns false with the operator's message in `error`.
struct MemorySaveResult {
    uint64_t bytes = 0;
    unsigned pieces = 0;
};
bool save_memory_to_file(const CCpuVDebugger* debugger, const std::string& from, const std::string& to,
                         const std::string& path, std::string* error, MemorySaveResult* result = nullptr);

// ---- address editor: eight upper-case hexadecimal digits and a caret ----
class CAddr32Model {
public:
    void set_value(uint32_t value);
    uint32_t value() const;
    const char* text() const { return m_text; }
    int caret() const { return m_caret; }
    void set_caret(int position);
    // A hexadecimal digit is stored at the caret, which then moves right (not past
    // 7). False for any other character.
    bool type(char c);
    void home() { m_caret = 0; }
    void end() { m_caret = 7; }
    void left() { set_caret(m_caret - 1); }
    void right() { set_caret(m_caret + 1); }
    // A click on digit `position`: elsewhere it moves the caret there; on the caret's
    // digit it steps the digit up (upper half) or down, wrapping F->0 and 0->F.
    void click(int position, bool upper_half);

private:
    char m_text[9] = "00000000";
    int m_caret = 0;
};

// ---- Find ----
struct FindOptions {
    std::string what;
    bool whole_word = false;
    bool match_case = false;
    bool down = true;
};
// Searches `lines` from just after (down) or just before (up) the position (line,
// column); wraps around once. True with the match's position.
bool find_text(const std::vector<std::string>& lines, const FindOptions& options, int line, int column, int* found_line,
               int* found_column);

// ---- I/O device list ----
struct IoDeviceRange {
    std::string device;
    unsigned first = 0;
    unsigned last = 0;
    bool read = false;
    bool write = false;
};
// The port ranges that devices registered, in port order; ports answered by nobody
// (the manager's default) are left out.
std::vector<IoDeviceRange> io_device_list(const CDevices& devices);
// "0070-0071  RW  CMOS RTC"
std::string format_io_range(const IoDeviceRange& range);
