// Framing of the GDB remote serial protocol: "$payload#cc" packets with a two-digit
// hexadecimal checksum (the sum of the payload bytes modulo 256), "+"/"-"
// acknowledgements and the out-of-band interrupt byte 03h. No sockets here: bytes go
// in, events come out, so the framing is tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CGdbPacketReader {
public:
    // The largest payload accepted (announced to the client as PacketSize).
    static constexpr size_t MAX_PAYLOAD = 16384;

    enum Event {
        NONE,       // byte consumed, nothing complete yet
        PACKET,     // payload() holds a checked packet: acknowledge with "+"
        BAD,        // checksum mismatch, oversized or malformed packet: answer "-"
        INTERRUPT,  // 03h outside a packet: break the running machine
    };

    Event feed(uint8_t byte);
    const std::string& payload() const { return m_payload; }
    // Forget a half-received packet (the client went away).
    void reset();

private:
    enum State { IDLE, BODY, ESCAPE, SUM1, SUM2 };
    State m_state = IDLE;
    std::string m_payload;
    uint8_t m_sum = 0;
    uint8_t m_given = 0;
    bool m_too_long = false;
};

// "$payload#cc" with '#', '$', '}' and '*' escaped as '}' followed by the byte XOR 20h.
std::string gdb_frame(const std::string& payload);
// Hex digits of `count` bytes, two per byte, lower case.
std::string gdb_hex(const void* data, size_t count);
// Decodes exactly `count` bytes of hex from `text`; false on a bad digit or short text.
bool gdb_unhex(const char* text, size_t text_length, uint8_t* out, size_t count);
// Parses a hexadecimal number of at most 8 digits starting at text[*pos], advancing
// *pos; false when there is no digit or too many.
bool gdb_parse_hex32(const std::string& text, size_t* pos, uint32_t* value);
