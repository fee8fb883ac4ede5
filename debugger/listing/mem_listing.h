// The memory-disassembly listing: a 1024-byte window of emulated memory disassembled
// from its first byte, one line per instruction, reloaded wherever an address outside
// it (or inside an instruction rather than at its start) must be shown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CMemListing {
public:
    static constexpr uint32_t WINDOW = 1024;
    // Reads `count` bytes at a linear address without side effects (unmapped bytes as
    // '?'); false when there is no processor to read from.
    using Reader = std::function<bool(uint32_t linear, uint8_t* buffer, unsigned count)>;

    // Loads the window at `a` (its end clipped at 0xFFFFFFFF). Without memory to read
    // (`read` fails) the window is empty. The last instruction is decoded from the
    // bytes after the window, so it is shown whole.
    void load(uint32_t a, bool is_32, const Reader& read);
    bool loaded() const { return !m_lines.empty(); }
    uint32_t load_address() const { return m_load; }
    uint32_t end_address() const { return m_end; }
    bool in_range(uint32_t a) const { return !m_lines.empty() && m_load <= a && a <= m_end; }
    // The line of the instruction that starts at `a`, or -1.
    long line_of(uint32_t a) const;
    size_t line_count() const { return m_lines.size(); }
    const std::string& text(size_t line) const { return m_lines[line]; }
    uint32_t line_address(size_t line) const { return m_address[line]; }

    // Instruction bytes before the disassembly: the first six as " %02x" each, then
    // "+  " when there are more, else blanks.
    bool show_bytes = true;

private:
    uint32_t m_load = 0;
    uint32_t m_end = 0;
    std::vector<std::string> m_lines;
    std::vector<uint32_t> m_address;
    std::vector<int32_t> m_address_line;  // per offset of the window
};
