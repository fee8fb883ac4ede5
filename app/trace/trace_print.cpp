/*
 * Reads 20-byte trace records until a short read and writes each as a text line with its linear
 * address, its bytes in hex and its disassembly, followed by a listing's source location when one
 * covers the address. print_trace owns the code-size flag and passes it by pointer to trace_line
 * for every record. In Follow mode trace_line switches that flag only when the current size fails
 * to decode exactly the recorded bytes and the other size succeeds, so the size carries over from
 * one record to the next. The result counts the whole records printed, the leftover bytes and
 * whether a read failed.
 */
#include "app/trace/trace_print.h"

#include <cstring>

#include "debugger/disassemble.h"
#include "debugger/listing/listing.h"

namespace {

// The decoding in this size uses every non-zero byte of the record (the recorder
// pads with zeros after the instruction).
bool explains(const uint8_t record[20], bool is_32, unsigned* length) {
    // Only the first 16 bytes are copied in, so any decoding past the record reads zeros.
    uint8_t bytes[16 + 16] = {};
    std::memcpy(bytes, record + 4, 16);
    const CDisassemble::Parts p = CDisassemble::decode(bytes, is_32, 0);
    *length = p.length;
    // length is set even when decoding fails, but callers ignore it in that case.
    if (!p.decoded) return false;
    // Any non-zero byte after the decoded length means this size consumed fewer bytes than were
    // recorded. For example, a 3-byte decode with a non-zero fourth byte is rejected.
    for (unsigned k = p.length; k < 16; ++k)
        if (bytes[k]) return false;
    return true;
}

}  // namespace

std::string trace_line(const uint8_t record[20], bool* is_32, bool follow) {
    // The address is little-endian. The uint32_t cast keeps a top byte of 80h or above from
    // shifting into the sign of an int.
    const uint32_t address = record[0] | (record[1] << 8) | (record[2] << 16) | (uint32_t(record[3]) << 24);
    unsigned length;
    // The current size is kept when it explains the record, and also when neither size does.
    if (follow && !explains(record, *is_32, &length)) {
        unsigned other;
        if (explains(record, !*is_32, &other)) *is_32 = !*is_32;
    }
    uint8_t bytes[32] = {};
    std::memcpy(bytes, record + 4, 16);
    // instruction_text sets length to the decoded length, which bounds the hex bytes printed
    // below.
    const std::string text = CDisassemble::instruction_text(bytes, *is_32, address, &length);
    char head[16];
    std::snprintf(head, sizeof head, "%08X  ", address);
    std::string line = head;
    std::string hex;
    for (unsigned k = 0; k < length && k < 16; ++k) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X ", bytes[k]);
        hex += b;
    }
    // Padding to 46 characters lines up the disassembly for instructions of up to 15 bytes (15 × 3
    // = 45). Together with the 10-character address head, the text starts at column 56.
    if (hex.size() < 46) hex.resize(46, ' ');
    return line + hex + text;
}

TracePrintResult print_trace(FILE* in, FILE* out, TraceCodeSize size, const CListingSet* listings) {
    TracePrintResult r;
    // In Follow mode is_32 starts false, so the first record is decoded as 16-bit.
    bool is_32 = size == TraceCodeSize::Code32;
    const bool follow = size == TraceCodeSize::Follow;
    uint8_t record[20];
    for (;;) {
        const size_t n = std::fread(record, 1, sizeof record, in);
        if (n == sizeof record) {
            std::string line = trace_line(record, &is_32, follow);
            if (listings) {
                const uint32_t address = record[0] | (record[1] << 8) | (record[2] << 16) | (uint32_t(record[3]) << 24);
                const std::string where = listings->describe(address);
                if (!where.empty()) {
                    // Lines are padded to 90 characters so that annotations line up; longer lines
                    // are left as they are.
                    if (line.size() < 90) line.resize(90, ' ');
                    line += "  ; " + where;
                }
            }
            std::fprintf(out, "%s\n", line.c_str());
            ++r.records;
            continue;
        }
        // At a clean end of file n is 0, so partial_bytes is 0. ferror tells a failed read apart
        // from the end of the file.
        if (std::ferror(in)) r.read_error = true;
        r.partial_bytes = static_cast<unsigned>(n);
        break;
    }
    return r;
}
