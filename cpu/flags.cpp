// Lazy evaluation of the six arithmetic flags, the EFLAGS image and the sixteen
// conditions. Flag definitions: Intel SDM Vol. 1, 3.4.3.1 and Vol. 2 per instruction.
#include <array>

#include "cpu/cpu.h"
#include "vm/vdbg.h"

namespace {

// Builds the parity table at compile time: an entry is 1 when its index has an even number of set
// bits, as x86 PF requires. For example, 3 has two set bits and gives 1, while 7 has three and
// gives 0.
constexpr std::array<uint8_t, 256> make_parity() {
    std::array<uint8_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned bits = 0;
        for (unsigned b = 0; b < 8; ++b) bits += (v >> b) & 1;
        t[v] = (bits & 1) ? 0 : 1;
    }
    return t;
}
constexpr std::array<uint8_t, 256> kParity = make_parity();

// Operation kinds: (op_code - 1) / 3.
enum Kind {
    K_ADD, K_SUB, K_ADC, K_SBB, K_CMP, K_INC, K_DEC, K_NEG, K_XADD,
    K_OR, K_AND, K_TEST, K_XOR, K_CMPS, K_SCAS, K_SHR, K_SHL, K_BAD
};

// The record's fields of the code's width, widened to 32 bits.
struct View {
    Kind kind;
    unsigned width;
    uint32_t lhs, rhs, result, mask, sign, carry_in;
};

// Decodes op_code into a kind and a width. Each kind takes three consecutive codes, 8, 16 and 32
// bits in that order. For example, code 4 gives kind (4-1)/3 = 1 (K_SUB) and width slot (4-1)%3 =
// 0, so 8 bits, mask 0xFF and sign 0x80. Code 0 or anything above INSTR_SHL32 yields K_BAD with
// every other field zero, which the getters treat as an unknown instruction.
View view(const lf_record_t& r) {
    View v{};
    uint32_t code = r.op_code;
    if (code < 1 || code > INSTR_SHL32) {
        v.kind = K_BAD;
        return v;
    }
    v.kind = static_cast<Kind>((code - 1) / 3);
    v.carry_in = r.carry_in;
    switch ((code - 1) % 3) {
    case 0:
        v = {v.kind, 8, r.lhs8, r.rhs8, r.result8, 0xFF, 0x80, r.carry_in};
        break;
    case 1:
        v = {v.kind, 16, r.lhs16, r.rhs16, r.result16, 0xFFFF, 0x8000, r.carry_in};
        break;
    default:
        v = {v.kind, 32, r.lhs32, r.rhs32, r.result32, 0xFFFFFFFFu, 0x80000000u, r.carry_in};
        break;
    }
    return v;
}

// These kinds produce AF from the carry or borrow into bit 4, which is recoverable as bit 4 of lhs
// ^ rhs ^ result.
bool is_add_sub_class(Kind k) {
    return k == K_ADD || k == K_SUB || k == K_ADC || k == K_SBB || k == K_CMP || k == K_XADD ||
           k == K_CMPS || k == K_SCAS;
}

}  // namespace

// Expands kParity into the 256-entry member array four entries at a time, in blocks of 64 starting
// at 0, 64, 128 and 192.
const uint8_t CCpu::parity_lookup[256] = {
#define P(v) kParity[v]
#define P4(v) P(v), P(v + 1), P(v + 2), P(v + 3)
#define P16(v) P4(v), P4(v + 4), P4(v + 8), P4(v + 12)
#define P64(v) P16(v), P16(v + 16), P16(v + 32), P16(v + 48)
    P64(0), P64(64), P64(128), P64(192)
#undef P64
#undef P16
#undef P4
#undef P
};

// Status 0 means f_cf already holds the flag. Status 1 means it must be derived from the oszapc
// record, then cached in f_cf with its bit cleared, so later reads skip the derivation until the
// next arithmetic op sets it again.
unsigned CCpu::get_CF() {
    switch (lazy_flags_status & LF_MASK_CF) {
    case 0:
        return f_cf;
    case 1: {
        View v = view(oszapc);
        unsigned cf;
        switch (v.kind) {
        case K_ADD:
        // An unsigned sum wrapped exactly when it is below lhs. For example, in 8 bits 0xF0 + 0x20
        // = 0x10, which is below 0xF0, so CF is 1.
        case K_XADD: cf = v.result < v.lhs; break;
        // With carry_in set, result == lhs means rhs + 1 wrapped the full width, as in 0xFF + 0xFF
        // + 1 = 0xFF, which carries.
        case K_ADC: cf = v.result < v.lhs || (v.carry_in && v.result == v.lhs); break;
        case K_SUB:
        case K_CMP:
        case K_CMPS:
        case K_SCAS: cf = v.lhs < v.rhs; break;
        // Subtracting rhs plus a borrow wraps whenever result exceeds lhs. When rhs equals the
        // mask and carry_in is set, the whole range is subtracted and result equals lhs, so that
        // case needs its own test.
        case K_SBB: cf = v.lhs < v.result || (v.rhs == v.mask && v.carry_in); break;
        case K_NEG: cf = v.lhs != 0; break;
        case K_OR:
        case K_AND:
        case K_TEST:
        case K_XOR: cf = 0; break;
        // CF is the last bit shifted out, which is bit rhs-1 of lhs. For example, 0x05 shifted
        // right by 1 gives bit 0, so CF is 1. A count of 0 gives 0.
        case K_SHR: cf = v.rhs ? (v.lhs >> ((v.rhs - 1) & 31)) & 1 : 0; break;
        case K_SHL:
            // For 32 bits the bit shifted out is bit 32-rhs. Narrower widths take bit width-rhs,
            // only for counts 1 through width, and give 0 otherwise. For example, 8-bit 0x81
            // shifted left by 1 takes bit 7, so CF is 1.
            if (v.width == 32)
                cf = v.rhs ? (v.lhs >> ((32 - v.rhs) & 31)) & 1 : 0;
            else
                cf = (v.rhs >= 1 && v.rhs <= v.width) ? (v.lhs >> (v.width - v.rhs)) & 1 : 0;
            break;
        default:
            g_vdbg->panic("get_CF: OSZAPC: unknown instr %u\n", oszapc.op_code);
            // The pending bit is cleared even on failure, so a bad record panics once and then the
            // stale f_cf is used.
            lazy_flags_status &= ~LF_MASK_CF;
            return f_cf;
        }
        f_cf = cf;
        lazy_flags_status &= ~LF_MASK_CF;
        return cf;
    }
    // Any other status value is not cleared here and returns 0.
    default:
        g_vdbg->panic("get_CF: unknown case\n");
        return 0;
    }
}

unsigned CCpu::get_AF() {
    switch (lazy_flags_status & LF_MASK_AF) {
    case 0:
        return f_af;
    // 0x100 takes AF from the oszapc record, while 0x200 takes it from oszap, which only INC and
    // DEC fill.
    case 0x100: {
        View v = view(oszapc);
        unsigned af;
        if (is_add_sub_class(v.kind))
            af = (v.lhs ^ v.rhs ^ v.result) & 0x10;
        else if (v.kind == K_NEG)
            af = (v.lhs & 0xF) != 0;
        else if (v.kind == K_OR || v.kind == K_AND || v.kind == K_TEST || v.kind == K_XOR ||
                 v.kind == K_SHR || v.kind == K_SHL)
            af = 0;
        else {
            g_vdbg->panic("get_AF: OSZAPC: unknown instr %u\n", oszapc.op_code);
            lazy_flags_status &= ~LF_MASK_AF;
            return f_af;
        }
        f_af = af;
        lazy_flags_status &= ~LF_MASK_AF;
        return af;
    }
    case 0x200: {
        View v = view(oszap);
        unsigned af;
        // An increment whose result has low nibble 0 carried out of bit 3 (0x0F to 0x10). A
        // decrement whose result has low nibble 0xF borrowed (0x10 to 0x0F).
        if (v.kind == K_INC)
            af = (v.result & 0xF) == 0;
        else if (v.kind == K_DEC)
            af = (v.result & 0xF) == 0xF;
        else {
            g_vdbg->panic("get_AF: OSZAP: unknown instr %u\n", oszap.op_code);
            lazy_flags_status &= ~LF_MASK_AF;
            return f_af;
        }
        f_af = af;
        lazy_flags_status &= ~LF_MASK_AF;
        return af;
    }
    default:
        g_vdbg->panic("get_AF: unknown case\n");
        return 0;
    }
}

unsigned CCpu::get_ZF() {
    // The selector field works as in get_SF and get_PF: 1 for oszapc, 2 for oszap, and the record
    // must hold the matching kinds.
    unsigned sel = (lazy_flags_status & LF_MASK_ZF) >> 12;
    if (sel == 0) return f_zf;
    if (sel == 1 || sel == 2) {
        View v = view(sel == 1 ? oszapc : oszap);
        bool ok = sel == 1 ? (v.kind != K_BAD && v.kind != K_INC && v.kind != K_DEC)
                           : (v.kind == K_INC || v.kind == K_DEC);
        // The bit is cleared before validation, so a mismatched record panics only once.
        lazy_flags_status &= ~LF_MASK_ZF;
        if (!ok) {
            g_vdbg->panic(sel == 1 ? "get_ZF: OSZAPC: unknown instr\n" : "get_ZF: OSZAP: unknown instr\n");
            return f_zf;
        }
        f_zf = v.result == 0;
        return f_zf;
    }
    g_vdbg->panic("get_ZF: unknown case\n");
    return 0;
}

unsigned CCpu::get_SF() {
    unsigned sel = (lazy_flags_status & LF_MASK_SF) >> 16;
    if (sel == 0) return f_sf;
    if (sel == 1 || sel == 2) {
        View v = view(sel == 1 ? oszapc : oszap);
        bool ok = sel == 1 ? (v.kind != K_BAD && v.kind != K_INC && v.kind != K_DEC)
                           : (v.kind == K_INC || v.kind == K_DEC);
        lazy_flags_status &= ~LF_MASK_SF;
        if (!ok) {
            g_vdbg->panic(sel == 1 ? "get_SF: OSZAPC: unknown instr\n" : "get_SF: OSZAP: unknown instr\n");
            return f_sf;
        }
        f_sf = (v.result & v.sign) != 0;
        return f_sf;
    }
    g_vdbg->panic("get_SF: unknown case\n");
    return 0;
}

unsigned CCpu::get_PF() {
    unsigned sel = (lazy_flags_status & LF_MASK_PF) >> 4;
    if (sel == 0) return f_pf;
    // Selector 3 takes parity from parity_byte, which is held apart from both records. Parity
    // covers only the low byte of any result.
    if (sel == 3) {
        f_pf = parity_lookup[parity_byte];
        lazy_flags_status &= ~LF_MASK_PF;
        return f_pf;
    }
    if (sel == 1 || sel == 2) {
        View v = view(sel == 1 ? oszapc : oszap);
        bool ok = sel == 1 ? (v.kind != K_BAD && v.kind != K_INC && v.kind != K_DEC)
                           : (v.kind == K_INC || v.kind == K_DEC);
        lazy_flags_status &= ~LF_MASK_PF;
        if (!ok) {
            g_vdbg->panic(sel == 1 ? "get_PF: OSZAPC: unknown instr\n" : "get_PF: OSZAP: unknown instr\n");
            return f_pf;
        }
        f_pf = parity_lookup[v.result & 0xFF];
        return f_pf;
    }
    g_vdbg->panic("get_PF: unknown case\n");
    return 0;
}

unsigned CCpu::get_OF() {
    unsigned sel = (lazy_flags_status & LF_MASK_OF) >> 20;
    if (sel == 0) return f_of;
    if (sel == 1) {
        View v = view(oszapc);
        unsigned of;
        switch (v.kind) {
        case K_ADD:
        case K_ADC:
        // An add overflows when both operands share a sign that the result lacks. For example, in
        // 8 bits 0x70 + 0x10 = 0x80 gives (0xF0 & 0x90) & 0x80, which is nonzero.
        case K_XADD: of = ((v.lhs ^ v.result) & (v.rhs ^ v.result) & v.sign) != 0; break;
        case K_SUB:
        case K_SBB:
        case K_CMP:
        case K_CMPS:
        // A subtract overflows when the operands differ in sign and the result's sign differs from
        // lhs.
        case K_SCAS: of = ((v.lhs ^ v.rhs) & (v.lhs ^ v.result) & v.sign) != 0; break;
        // Only negating the most negative value (0x80 in 8 bits) overflows.
        case K_NEG: of = v.lhs == v.sign; break;
        case K_OR:
        case K_AND:
        case K_TEST:
        case K_XOR: of = 0; break;
        // OF is defined for a shift count of 1 only. Other counts keep the previous f_of.
        case K_SHR: of = v.rhs == 1 ? (v.lhs & v.sign) != 0 : f_of; break;
        case K_SHL: of = v.rhs == 1 ? ((v.result ^ v.lhs) & v.sign) != 0 : f_of; break;
        default:
            g_vdbg->panic("get_OF: OSZAPC: unknown instr\n");
            lazy_flags_status &= ~LF_MASK_OF;
            return f_of;
        }
        f_of = of;
        lazy_flags_status &= ~LF_MASK_OF;
        return of;
    }
    if (sel == 2) {
        View v = view(oszap);
        lazy_flags_status &= ~LF_MASK_OF;
        // INC overflows when the result is exactly the sign bit (0x7F to 0x80). DEC overflows when
        // the result is one below it (0x80 to 0x7F).
        if (v.kind == K_INC)
            f_of = v.result == v.sign;
        else if (v.kind == K_DEC)
            f_of = v.result == v.sign - 1;
        else
            g_vdbg->panic("get_OF: OSZAP: unknown instr\n");
        return f_of;
    }
    g_vdbg->panic("get_OF: unknown case\n");
    return 0;
}

unsigned CCpu::read_eflags() {
    // Each lazy getter here also caches its flag, so reading EFLAGS leaves no flag pending.
    return (get_CF() ? 1u : 0u) | (f_b1 ? 2u : 0u) | (get_PF() ? 4u : 0u) | (f_b3 ? 8u : 0u) |
           (get_AF() ? 0x10u : 0u) | (f_b5 ? 0x20u : 0u) | (get_ZF() ? 0x40u : 0u) |
           (get_SF() ? 0x80u : 0u) | (f_tf ? 0x100u : 0u) | (f_if ? 0x200u : 0u) |
           (f_df ? 0x400u : 0u) | (get_OF() ? 0x800u : 0u) | (unsigned(iopl & 3) << 12) |
           (f_nt ? 0x4000u : 0u) | (f_b15 ? 0x8000u : 0u) | (f_rf ? 0x10000u : 0u) |
           (f_vm ? 0x20000u : 0u) | (f_ac ? 0x40000u : 0u) | (f_id ? 0x200000u : 0u);
}

void CCpu::write_eflags(uint32_t value, bool change_iopl, bool change_if, bool change_vm,
                        bool change_rf) {
    // The low 16 bits go through write_flags first, which also resets the lazy status. AC and ID
    // are always replaced, while VM and RF change only on request.
    write_flags(static_cast<uint16_t>(value), change_iopl, change_if);
    f_ac = (value >> 18) & 1;
    f_id = (value >> 21) & 1;
    if (change_vm) f_vm = (value >> 17) & 1;
    if (change_rf) f_rf = (value >> 16) & 1;
}

void CCpu::write_flags(uint16_t value, bool change_iopl, bool change_if) {
    f_cf = value & 1;
    f_pf = (value >> 2) & 1;
    f_af = (value >> 4) & 1;
    f_zf = (value >> 6) & 1;
    f_sf = (value >> 7) & 1;
    f_tf = (value >> 8) & 1;
    f_df = (value >> 10) & 1;
    f_of = (value >> 11) & 1;
    f_nt = (value >> 14) & 1;
    // All six arithmetic flags now come from value, so no record is consulted afterward.
    lazy_flags_status = 0;
    if (change_iopl) iopl = (value >> 12) & 3;
    if (change_if) {
        f_if = (value >> 9) & 1;
        // Setting IF or TF raises event_pending. Clearing them does not lower it.
        if (f_if) event_pending = 1;
    }
    if (f_tf) event_pending = 1;
}

// cc follows the Jcc/SETcc low nibble. Odd codes negate the even code before them: 6 is CF or ZF
// (below or equal), 12 is SF != OF (signed less), and 14 adds ZF to that.
bool CCpu::condition(unsigned cc) {
    switch (cc & 15) {
    case 0: return get_OF() != 0;
    case 1: return get_OF() == 0;
    case 2: return get_CF() != 0;
    case 3: return get_CF() == 0;
    case 4: return get_ZF() != 0;
    case 5: return get_ZF() == 0;
    case 6: return get_CF() || get_ZF();
    case 7: return !get_CF() && !get_ZF();
    case 8: return get_SF() != 0;
    case 9: return get_SF() == 0;
    case 10: return get_PF() != 0;
    case 11: return get_PF() == 0;
    case 12: return (get_SF() != 0) != (get_OF() != 0);
    case 13: return (get_SF() != 0) == (get_OF() != 0);
    case 14: return get_ZF() || ((get_SF() != 0) != (get_OF() != 0));
    default: return !get_ZF() && ((get_SF() != 0) == (get_OF() != 0));
    }
}
