// Printing trace records (20 bytes each: the instruction's linear address,
// little-endian, then its bytes, then zeros) as text lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CListingSet;

enum class TraceCodeSize { Follow, Code16, Code32 };

struct TracePrintResult {
    uint64_t records = 0;
    unsigned partial_bytes = 0;  // bytes of an incomplete last record
    bool read_error = false;
};

// One record as a line (without newline): "FFFFFFF0  EA 5B E0 00 F0   jmp 0xF000:0xE05B".
// `is_32` is the code size to decode with; with `follow` set it is updated to the size
// that explains the record when only the other size decodes exactly its bytes.
std::string trace_line(const uint8_t record[20], bool* is_32, bool follow);
// With `listings`, a line whose address a listing covers ends with
// "  ; FILE:LINE  source".
TracePrintResult print_trace(FILE* in, FILE* out, TraceCodeSize size, const CListingSet* listings = nullptr);
