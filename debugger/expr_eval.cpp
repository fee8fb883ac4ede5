/*
 * Evaluates the operator's address expressions in two passes. tokenize turns the first line into
 * Number, Name and Op tokens ending in End, or in Bad at the first character no token starts with.
 * Parser then walks that list by recursive descent (expr, term, unary) from one shared position.
 * Parser::input first tries the whole-line forms (an int vector, a table register alone, a segment
 * or paragraph before ':') and otherwise parses a plain expression that must use every token. The
 * processor is consulted only when one is given, and its tables are read through the debugger
 * accessors, which report failure instead of faulting.
 */
#include "debugger/expr_eval.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"

namespace {

enum class Tok { Number, Name, Op, End, Bad };

// Only the field matching kind carries meaning; Bad and End tokens carry nothing else.
struct Token {
    Tok kind;
    uint32_t value = 0;  // Number
    std::string name;    // Name, lower case
    char op = 0;         // Op
};

// Names reach this already lower-cased by tokenize, so exact comparison against lower-case
// literals is enough.
bool ieq(const std::string& a, const char* b) { return a == b; }

// Splits the first line into tokens; a newline or a character that no token starts
// with ends the list with Bad.
std::vector<Token> tokenize(const char* text) {
    std::vector<Token> out;
    const char* p = text;
    for (;;) {
        const char c = *p;
        if (c == 0) break;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++p;
            continue;
        }
        // An unclosed comment fails the whole line instead of silently ending the text.
        if (c == '/' && p[1] == '*') {
            const char* close = std::strstr(p + 2, "*/");
            if (!close) return out.push_back({Tok::Bad}), out;
            p = close + 2;
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            // Kept in 64 bits so the check after each digit sees a value past 32 bits before it is
            // truncated.
            uint64_t v = 0;
            if (c == '0' && (p[1] == 'x' || p[1] == 'X')) {
                p += 2;
                // A bare "0x" with no digit after it is refused.
                if (!std::isxdigit(static_cast<unsigned char>(*p))) return out.push_back({Tok::Bad}), out;
                while (std::isxdigit(static_cast<unsigned char>(*p))) {
                    const char d = static_cast<char>(std::tolower(static_cast<unsigned char>(*p++)));
                    v = v * 16 + static_cast<unsigned>(d <= '9' ? d - '0' : d - 'a' + 10);
                    if (v > 0xFFFFFFFFu) return out.push_back({Tok::Bad}), out;
                }
            } else {
                // A run of decimal digits read the way an integer literal is: a
                // leading 0 selects octal, and the value stops at the first digit
                // that is not valid in the base (the rest of the run is consumed).
                const unsigned base = c == '0' ? 8 : 10;
                // Example: "019" reads 0 and 1 in octal, then 9 sets stopped, so the value is 1
                // and all three digits are consumed.
                bool stopped = false;
                while (std::isdigit(static_cast<unsigned char>(*p))) {
                    const unsigned d = static_cast<unsigned>(*p++ - '0');
                    if (stopped || d >= base) {
                        stopped = true;
                        continue;
                    }
                    v = v * base + d;
                    if (v > 0xFFFFFFFFu) return out.push_back({Tok::Bad}), out;
                }
            }
            // "10h" or "0x1Fg": a name glued to a number is no token of the language.
            if (std::isalpha(static_cast<unsigned char>(*p)) || *p == '_') return out.push_back({Tok::Bad}), out;
            Token t{Tok::Number};
            t.value = static_cast<uint32_t>(v);
            out.push_back(t);
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            Token t{Tok::Name};
            while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')
                t.name += static_cast<char>(std::tolower(static_cast<unsigned char>(*p++)));
            out.push_back(t);
            continue;
        }
        // ':' is a token everywhere, but only the prefix forms in input accept it; anywhere else
        // the parser stops at it and at_end fails.
        if (std::strchr("+-*/:()", c)) {
            Token t{Tok::Op};
            t.op = c;
            out.push_back(t);
            ++p;
            continue;
        }
        // A newline (never accepted) or any other character.
        out.push_back({Tok::Bad});
        return out;
    }
    // Every list ends in End or Bad, so the parser can index the token after any Number, Op or
    // Name without a size check.
    out.push_back({Tok::End});
    return out;
}

class Parser {
public:
    // Keeps a reference to the token list, which must outlive the parser; with a null m_cpu no
    // name is ever accepted.
    Parser(const std::vector<Token>& t, const CCpu* cpu) : m_t(t), m_cpu(cpu) {}

    bool input(uint32_t* value) {
        const Token& first = m_t[0];
        if (first.kind == Tok::Bad || first.kind == Tok::End) return false;
        if (first.kind == Tok::Name && m_cpu) {
            if (ieq(first.name, "int")) {
                // Only a single number may follow, so "int 0x21" works but "int 0x20+1" is
                // refused.
                if (m_t[1].kind != Tok::Number || m_t[2].kind != Tok::End) return false;
                return get_int_addr(m_cpu, m_t[1].value, value);
            }
            // These names count only when alone; "gdtr+8" falls through and then fails in reg,
            // because gdtr is no general register.
            if (m_t[1].kind == Tok::End) {
                if (ieq(first.name, "gdtr")) return *value = m_cpu->gdtr.base, true;
                if (ieq(first.name, "idtr")) return *value = m_cpu->idtr.base, true;
                if (ieq(first.name, "ldtr")) return *value = m_cpu->ldtr.cache.base, true;
                if (ieq(first.name, "tr") || ieq(first.name, "tss")) return *value = m_cpu->tr.cache.base, true;
            }
            // Example: with DS's cached base at 0x10000 and BX at 0x10, "ds:bx+2" gives 0x10012.
            const int seg = lookup_seg_reg(first.name.c_str());
            if (seg >= 0) {
                if (!is_op(1, ':')) return false;
                m_pos = 2;
                uint32_t offset;
                if (!expr(&offset) || !at_end()) return false;
                *value = m_cpu->sregs[seg].cache.base + offset;
                return true;
            }
        }
        // A number followed by ':' is a paragraph in every mode: "0x1234:0x10" is 0x12340 + 0x10 =
        // 0x12350. A number without ':' is parsed again below as an expression.
        if (first.kind == Tok::Number && is_op(1, ':')) {
            m_pos = 2;
            uint32_t offset;
            if (!expr(&offset) || !at_end()) return false;
            *value = first.value * 16 + offset;
            return true;
        }
        m_pos = 0;
        return expr(value) && at_end();
    }

private:
    // Checks the index against the list size, so any position can be probed.
    bool is_op(size_t at, char op) const { return at < m_t.size() && m_t[at].kind == Tok::Op && m_t[at].op == op; }
    bool at_end() const { return m_t[m_pos].kind == Tok::End; }

    // Left-associative: "10-2-3" folds as (10-2)-3 = 5, and sums wrap modulo 2^32.
    bool expr(uint32_t* v) {
        if (!term(v)) return false;
        while (is_op(m_pos, '+') || is_op(m_pos, '-')) {
            const char op = m_t[m_pos++].op;
            uint32_t r;
            if (!term(&r)) return false;
            *v = op == '+' ? *v + r : *v - r;
        }
        return true;
    }

    // Products wrap and division truncates; a zero divisor fails the whole expression instead of
    // producing a value.
    bool term(uint32_t* v) {
        if (!unary(v)) return false;
        while (is_op(m_pos, '*') || is_op(m_pos, '/')) {
            const char op = m_t[m_pos++].op;
            uint32_t r;
            if (!unary(&r)) return false;
            if (op == '*') {
                *v *= r;
            } else {
                if (r == 0) return false;
                *v /= r;
            }
        }
        return true;
    }

    bool unary(uint32_t* v) {
        // Nesting is bounded by the text; a very long run of "-" or "(" is refused
        // rather than exhausting the stack.
        if (++m_depth > 256) return false;
        // Undoes the increment on every return path, so m_depth counts the current nesting, not
        // the total number of calls.
        struct Leave {
            unsigned& d;
            ~Leave() { --d; }
        } leave{m_depth};
        const Token& t = m_t[m_pos];
        if (t.kind == Tok::Number) {
            ++m_pos;
            *v = t.value;
            return true;
        }
        if (t.kind == Tok::Op && t.op == '-') {
            ++m_pos;
            if (!unary(v)) return false;
            *v = 0u - *v;
            return true;
        }
        if (t.kind == Tok::Op && t.op == '(') {
            ++m_pos;
            if (!expr(v) || !is_op(m_pos, ')')) return false;
            ++m_pos;
            return true;
        }
        // The position moves past the name only after a register matched.
        if (t.kind == Tok::Name && m_cpu) return reg(t.name, v) && (++m_pos, true);
        return false;
    }

    bool reg(const std::string& name, uint32_t* v) const {
        if (ieq(name, "eip")) return *v = m_cpu->EIP, true;
        // ip is the low word of EIP.
        if (ieq(name, "ip")) return *v = m_cpu->EIP & 0xFFFF, true;
        unsigned width, byte;
        const int r = lookup_gen_reg(name.c_str(), &width, &byte);
        if (r < 0) return false;
        const uint32_t full = m_cpu->gen_reg[r];
        *v = width == 32 ? full : width == 16 ? full & 0xFFFF : byte == 2 ? (full >> 8) & 0xFF : full & 0xFF;
        return true;
    }

    const std::vector<Token>& m_t;
    const CCpu* m_cpu;
    size_t m_pos = 0;
    unsigned m_depth = 0;
};

// Splits the 8 bytes at the linear address into the descriptor's low and high dwords; d1 and d2
// are left untouched when the read fails.
bool read_dwords(const CCpu* cpu, uint32_t linear, uint32_t* d1, uint32_t* d2) {
    uint8_t b[8];
    if (!cpu->dbg_read_virtual(linear, 8, b)) return false;
    std::memcpy(d1, b, 4);
    std::memcpy(d2, b + 4, 4);
    return true;
}

}  // namespace

// Lower-cases the name first, so "EAX", "Ax" and "al" all match. The 8-bit names exist only for
// registers 0 to 3, and AH..BH return those same numbers with byte 2.
int lookup_gen_reg(const char* name, unsigned* width, unsigned* byte) {
    static const char* const r32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
    static const char* const r16[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
    static const char* const r8l[4] = {"al", "cl", "dl", "bl"};
    static const char* const r8h[4] = {"ah", "ch", "dh", "bh"};
    std::string n;
    for (const char* p = name; *p; ++p) n += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    // Either out-pointer may be null.
    auto set = [&](unsigned w, unsigned b) {
        if (width) *width = w;
        if (byte) *byte = b;
    };
    for (int r = 0; r < 8; ++r) {
        if (n == r32[r]) return set(32, 0), r;
        if (n == r16[r]) return set(16, 0), r;
    }
    for (int r = 0; r < 4; ++r) {
        if (n == r8l[r]) return set(8, 1), r;
        if (n == r8h[r]) return set(8, 2), r;
    }
    return -1;
}

int lookup_seg_reg(const char* name) {
    // The position in this array is the number returned, which input uses to index sregs.
    static const char* const seg[6] = {"es", "cs", "ss", "ds", "fs", "gs"};
    if (std::strlen(name) != 2) return -1;
    const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    const char b = static_cast<char>(std::tolower(static_cast<unsigned char>(name[1])));
    for (int s = 0; s < 6; ++s)
        if (seg[s][0] == a && seg[s][1] == b) return s;
    return -1;
}

// A null text or result pointer fails before tokenizing; a null cpu leaves only the numbers-only
// language.
bool eval_cpu_address(const char* text, uint32_t* value, const CCpu* cpu) {
    if (!text || !value) return false;
    const std::vector<Token> tokens = tokenize(text);
    Parser parser(tokens, cpu);
    return parser.input(value);
}

bool fetch_raw_descriptor(const CCpu* cpu, uint16_t selector, uint32_t* dword1, uint32_t* dword2) {
    if (!cpu) return false;
    // Bits 3 and up index the table, bit 2 (TI) selects the LDT and the RPL bits are ignored.
    // Example: selector 0x1B is index 3 in the GDT, read at base + 24 only when the limit is at
    // least 31.
    const uint32_t index = selector >> 3;
    uint32_t base, limit;
    if (selector & 4) {
        if (!cpu->ldtr.cache.valid) return false;
        base = cpu->ldtr.cache.base;
        limit = cpu->ldtr.cache.byte_limit;
    } else {
        base = cpu->gdtr.base;
        limit = cpu->gdtr.limit;
    }
    if (uint64_t(index) * 8 + 7 > limit) return false;
    return read_dwords(cpu, base + index * 8, dword1, dword2);
}

// Real mode: Intel SDM Vol. 3A, 20.1.4 (the interrupt vector table at IDTR.base,
// offset word then segment word). Otherwise 6.11 and 6.14.1 (IDT gate descriptors).
bool get_int_addr(const CCpu* cpu, unsigned vector, uint32_t* address) {
    if (!cpu) return false;
    if (cpu->dbg_real_mode()) {
        // Each vector takes four bytes. For example, vector 0x21 is read at IDTR.base + 0x84, and
        // the result is segment * 16 + offset.
        if (uint64_t(vector) * 4 + 3 > cpu->idtr.limit) return false;
        uint8_t b[4];
        if (!cpu->dbg_read_virtual(cpu->idtr.base + vector * 4, 4, b)) return false;
        const uint32_t offset = b[0] | (b[1] << 8);
        const uint32_t segment = b[2] | (b[3] << 8);
        *address = segment * 16 + offset;
        return true;
    }
    if (uint64_t(vector) * 8 + 7 > cpu->idtr.limit) return false;
    uint32_t d1, d2;
    if (!read_dwords(cpu, cpu->idtr.base + vector * 8, &d1, &d2)) return false;
    descriptor_t gate;
    CCpu::parse_descriptor(d1, d2, &gate);
    // Only a system descriptor is taken here; a code or data segment descriptor in the IDT is
    // refused.
    if (!gate.valid || gate.segment) return false;
    switch (gate.type) {
    // Task gate: the result is the base of the TSS its selector names, which must come from the
    // GDT and be an available TSS of type 1 or 9.
    case 5: {
        const uint16_t tss = gate.gate_selector;
        if (tss & 4) return false;
        uint32_t t1, t2;
        if (!fetch_raw_descriptor(cpu, tss, &t1, &t2)) return false;
        descriptor_t d;
        CCpu::parse_descriptor(t1, t2, &d);
        if (!d.valid || d.segment || (d.type != 9 && d.type != 1)) return false;
        *address = d.base;
        return true;
    }
    case 6: case 7: case 14: case 15: {
        // Types 6 and 7 are 16-bit gates, which use only the low word of the offset; 14 and 15 are
        // 32-bit gates.
        const uint32_t offset = gate.type < 8 ? gate.gate_offset & 0xFFFF : gate.gate_offset;
        uint32_t c1, c2;
        if (!fetch_raw_descriptor(cpu, gate.gate_selector, &c1, &c2)) return false;
        descriptor_t code;
        CCpu::parse_descriptor(c1, c2, &code);
        // The handler offset must fall within the target code segment's byte limit.
        if (offset > code.byte_limit) return false;
        *address = code.base + offset;
        return true;
    }
    default:
        return false;
    }
}
