/*
 * Disassembles a window of emulated memory into one text line per instruction. load reads the
 * bytes through the caller's Reader and decodes them from the window's first byte with
 * CDisassemble::disasm. Each line gets its linear address, and each byte offset of the window gets
 * the line that starts there. line_of answers from that per-offset table, so an address inside an
 * instruction yields -1.
 */
#include "debugger/listing/mem_listing.h"

#include <cstdio>

#include "debugger/disassemble.h"

void CMemListing::load(uint32_t a, bool is_32, const Reader& read) {
    m_load = a;
    // a + 1023 would wrap past 0xFFFFFFFF from 0xFFFFFC01 on. For a = 0xFFFFFE00 the end becomes
    // 0xFFFFFFFF and the window holds 512 bytes.
    m_end = a >= 0xFFFFFC01u ? 0xFFFFFFFFu : a + WINDOW - 1;
    m_lines.clear();
    m_address.clear();
    // Every offset starts at -1, and only instruction starts are overwritten below.
    m_address_line.assign(WINDOW, -1);
    const uint32_t size = m_end - m_load + 1;
    // 16 bytes more (the longest instruction), so the last one is decoded from memory.
    std::vector<uint8_t> bytes(WINDOW + 32, 0);
    // At the top of the address space the 16 extra bytes are not read, and the buffer's zeros
    // stand in for them.
    const uint32_t readable = m_end == 0xFFFFFFFFu ? size : size + 16;
    // Lines stay empty here, so loaded() and in_range() both report false.
    if (!read || !read(a, bytes.data(), readable)) return;
    std::string text;
    for (uint32_t offset = 0; offset < size;) {
        const uint32_t linear = m_load + offset;
        const unsigned length = CDisassemble::disasm(bytes.data() + offset, is_32, linear, text);
        std::string line;
        if (show_bytes) {
            char b[8];
            for (unsigned k = 0; k < 6; ++k) {
                if (k < length) {
                    std::snprintf(b, sizeof b, " %02x", bytes[offset + k]);
                    line += b;
                } else {
                    line += "   ";
                }
            }
            line += length > 6 ? "+  " : "   ";
        }
        line += text;
        m_address_line[offset] = static_cast<int32_t>(m_lines.size());
        m_lines.push_back(line);
        m_address.push_back(linear);
        // A zero length still advances one byte, so the loop always ends.
        offset += length ? length : 1;
    }
}

long CMemListing::line_of(uint32_t a) const {
    if (!in_range(a)) return -1;
    return m_address_line[a - m_load];
}
