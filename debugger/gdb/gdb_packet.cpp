/*
 * Implements the protocol framing. CGdbPacketReader::feed is a byte-at-a-time state machine (IDLE,
 * BODY, ESCAPE, then two checksum digits) that builds the payload and a running sum and reports
 * one event per byte. gdb_frame builds outgoing packets the same way in reverse, and the hex
 * helpers encode and decode payload fields. The reader keeps its state between calls, so bytes
 * must be fed in arrival order, and reset drops a partial packet.
 */
#include "debugger/gdb/gdb_packet.h"

namespace {

int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void CGdbPacketReader::reset() {
    m_state = IDLE;
    m_payload.clear();
    m_sum = 0;
    m_too_long = false;
}

CGdbPacketReader::Event CGdbPacketReader::feed(uint8_t byte) {
    switch (m_state) {
    case IDLE:
        if (byte == 0x03) return INTERRUPT;
        if (byte == '$') {
            m_payload.clear();
            m_sum = 0;
            m_too_long = false;
            m_state = BODY;
        }
        // '+', '-' and stray bytes between packets are ignored: this side resends
        // nothing, so a "-" from the client needs no answer.
        return NONE;
    case BODY:
    case ESCAPE:
        if (byte == '$') {  // a new packet starts inside this one: this one is lost
            m_payload.clear();
            m_sum = 0;
            m_too_long = false;
            m_state = BODY;
            return BAD;
        }
        // Inside an escape, '#' is payload and does not end the packet.
        if (byte == '#' && m_state == BODY) {
            m_state = SUM1;
            return NONE;
        }
        // The checksum covers the bytes as sent, so the '}' and the still-escaped byte are summed
        // before the XOR restores the byte.
        m_sum = static_cast<uint8_t>(m_sum + byte);
        if (m_state == ESCAPE) {
            byte ^= 0x20;
            m_state = BODY;
        } else if (byte == '}') {
            m_state = ESCAPE;
            return NONE;
        }
        // Past the limit, bytes are still summed and unescaped so the framing stays in step; the
        // packet is refused only when its checksum arrives.
        if (m_payload.size() >= MAX_PAYLOAD)
            m_too_long = true;
        else
            m_payload.push_back(static_cast<char>(byte));
        return NONE;
    case SUM1: {
        int v = hex_value(byte);
        if (v < 0) {
            m_state = IDLE;
            return BAD;
        }
        m_given = static_cast<uint8_t>(v << 4);
        m_state = SUM2;
        return NONE;
    }
    case SUM2: {
        int v = hex_value(byte);
        m_state = IDLE;
        // Example: "$OK#9a" matches, since 'O' 0x4F + 'K' 0x4B = 0x9A. After PACKET, the payload
        // stays readable until the next '$'.
        if (v < 0 || m_too_long || static_cast<uint8_t>(m_given | v) != m_sum) {
            m_payload.clear();
            return BAD;
        }
        return PACKET;
    }
    }
    m_state = IDLE;
    return NONE;
}

std::string gdb_frame(const std::string& payload) {
    std::string out = "$";
    uint8_t sum = 0;
    for (char ch : payload) {
        uint8_t c = static_cast<uint8_t>(ch);
        // Escaped bytes count in the sum as sent, the '}' and then the XORed byte, which mirrors
        // what feed checks.
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            out.push_back('}');
            sum = static_cast<uint8_t>(sum + '}');
            c ^= 0x20;
        }
        out.push_back(static_cast<char>(c));
        sum = static_cast<uint8_t>(sum + c);
    }
    static const char digits[] = "0123456789abcdef";
    out.push_back('#');
    out.push_back(digits[sum >> 4]);
    out.push_back(digits[sum & 15]);
    return out;
}

std::string gdb_hex(const void* data, size_t count) {
    static const char digits[] = "0123456789abcdef";
    const uint8_t* p = static_cast<const uint8_t*>(data);
    std::string s;
    s.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

bool gdb_unhex(const char* text, size_t text_length, uint8_t* out, size_t count) {
    // Any text beyond count * 2 characters is ignored.
    if (text_length < count * 2) return false;
    for (size_t i = 0; i < count; ++i) {
        int hi = hex_value(static_cast<uint8_t>(text[2 * i]));
        int lo = hex_value(static_cast<uint8_t>(text[2 * i + 1]));
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool gdb_parse_hex32(const std::string& text, size_t* pos, uint32_t* value) {
    uint32_t v = 0;
    size_t i = *pos, digits = 0;
    while (i < text.size()) {
        int d = hex_value(static_cast<uint8_t>(text[i]));
        if (d < 0) break;
        // Leading zeros count as digits, so nine digits fail even when the value would fit; on
        // failure *pos and *value are unchanged.
        if (++digits > 8) return false;
        v = v << 4 | static_cast<uint32_t>(d);
        ++i;
    }
    if (!digits) return false;
    *pos = i;
    *value = v;
    return true;
}
