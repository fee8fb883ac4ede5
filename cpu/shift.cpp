// Shifts and rotates: ROL, ROR, RCL, RCR, SHL, SHR, SAR, SHLD, SHRD (Intel SDM Vol. 2B,
// "RCL/RCR/ROL/ROR", "SAL/SAR/SHL/SHR", "SHLD", "SHRD"). A masked count of 0 changes
// nothing, though a memory operand is still read.
#include <type_traits>

#include "cpu/ops.h"

namespace {
// The operation selector passed to shift_op by the handlers defined below.
enum : unsigned { K_ROL, K_ROR, K_RCL, K_RCR, K_SHL, K_SHR, K_SAR };
}

// The raw count: imm8 for opcodes 0xC0, 0xC1, 0x1A4 and 0x1AC, 1 for 0xD0 and 0xD1, otherwise the
// low byte of gen_reg[1]. Callers mask it to 5 bits.
unsigned CCpu::shift_count(instruction_t* i) const {
    switch (i->opcode) {
    case 0xC0: case 0xC1: case 0x1A4: case 0x1AC: return i->imm8;
    case 0xD0: case 0xD1: return 1;
    default: return gen_reg[1] & 0xFF;
    }
}

// The operand is read before the count is tested. Masking with 0x1F turns a count of 33 into 1.
template <class T> void CCpu::shift_op(instruction_t* i, unsigned kind) {
    constexpr unsigned width = sizeof(T) * 8;
    constexpr T sign = T(T(1) << (width - 1));
    T op;
    read_RMW_E<T>(i, &op);
    unsigned count = shift_count(i) & 0x1F;
    if (count == 0) return;
    T result;
    switch (kind) {
    case K_ROL:
    case K_ROR: {
        // A count that is a multiple of the width still rotates: an 8-bit ROL by 8 writes op back
        // unchanged and sets CF from bit 0. OF is defined only for a count of 1, where it reports
        // whether the sign bit changed.
        unsigned n = count % width;
        if (kind == K_ROL)
            result = n ? T((op << n) | (op >> (width - n))) : op;
        else
            result = n ? T((op >> n) | (op << (width - n))) : op;
        write_RMW_E<T>(i, result);
        f_cf = kind == K_ROL ? (result & 1) : ((result & sign) != 0);
        // Clearing a flag's bit in lazy_flags_status marks that flag as held directly in its f_
        // field rather than in a record.
        lazy_flags_status &= ~LF_MASK_CF;
        if (count == 1) {
            f_of = ((result ^ op) & sign) != 0;
            lazy_flags_status &= ~LF_MASK_OF;
        }
        return;
    }
    case K_RCL:
    case K_RCR: {
        // The rotate spans width + 1 bits. For a byte, a count of 10 becomes 1 and a count of 9
        // becomes 0, which returns with nothing changed. A 32-bit count is at most 31, below 33.
        if (width < 32) count %= width + 1;
        if (count == 0) return;
        // The carry is read first, since it becomes bit width of the rotated value; 64 bits hold
        // the 33-bit pattern of the dword form.
        uint64_t cf = get_CF() ? 1 : 0;
        // Rotate the (width + 1)-bit value CF:op.
        const uint64_t mask = (uint64_t(1) << (width + 1)) - 1;
        uint64_t v = (cf << width) | op;
        if (kind == K_RCL)
            v = ((v << count) | (v >> (width + 1 - count))) & mask;
        else
            v = ((v >> count) | (v << (width + 1 - count))) & mask;
        result = T(v);
        write_RMW_E<T>(i, result);
        // The bit left at position width after the rotate is the new carry.
        f_cf = unsigned(v >> width) & 1;
        lazy_flags_status &= ~LF_MASK_CF;
        if (count == 1) {
            f_of = ((result ^ op) & sign) != 0;
            lazy_flags_status &= ~LF_MASK_OF;
        }
        return;
    }
    case K_SHL:
    case K_SHR:
        // Only byte and word operands reach the zero case; a 16-bit SHL by 20 gives 0.
        if (count >= width)
            result = 0;
        else
            result = kind == K_SHL ? T(op << count) : T(op >> count);
        write_RMW_E<T>(i, result);
        // OF is left as it was for counts other than 1: materialise it before the
        // record that may still describe it is overwritten.
        if (count != 1) get_OF();
        // The record keeps op, the count as rhs and the result, so the flags can be computed later
        // from those three values.
        set_oszapc<T>((kind == K_SHL ? INSTR_SHL8 : INSTR_SHR8) + width_index<T>(), op, T(count), result);
        return;
    default: {  // SAR
        using S = std::make_signed_t<T>;
        // Past the width (8- and 16-bit only), every bit becomes the sign. Otherwise the signed
        // cast shifts in copies of the sign, and CF is the last bit shifted out, bit count - 1.
        // Example: byte 0x85 by 2 gives 0xE1 with CF 0.
        if (count >= width) {
            result = (op & sign) ? T(~T(0)) : T(0);
            f_cf = (op & sign) != 0;
        } else {
            result = T(S(op) >> count);
            f_cf = (op >> (count - 1)) & 1;
        }
        write_RMW_E<T>(i, result);
        f_zf = result == 0;
        f_sf = (result & sign) != 0;
        parity_byte = uint8_t(result);
        // PF follows parity_byte through LF_PF_PARITY_BYTE. AF is not in the clear mask, so its
        // lazy state stays as it was.
        uint32_t clear = LF_MASK_CF | LF_MASK_ZF | LF_MASK_SF | LF_MASK_PF;
        if (count == 1) {
            f_of = 0;
            clear |= LF_MASK_OF;
        }
        lazy_flags_status = (lazy_flags_status & ~clear) | LF_PF_PARITY_BYTE;
        return;
    }
    }
}

// Each shift kind gets byte, word and dword handlers, all sharing shift_op.
#define DEFINE_SHIFT(NAME, KIND)                                                             \
    void CCpu::NAME##_Eb(instruction_t* i) { shift_op<uint8_t>(i, KIND); }              \
    void CCpu::NAME##_Ew(instruction_t* i) { shift_op<uint16_t>(i, KIND); }             \
    void CCpu::NAME##_Ed(instruction_t* i) { shift_op<uint32_t>(i, KIND); }
DEFINE_SHIFT(ROL, K_ROL)
DEFINE_SHIFT(ROR, K_ROR)
DEFINE_SHIFT(RCL, K_RCL)
DEFINE_SHIFT(RCR, K_RCR)
DEFINE_SHIFT(SHL, K_SHL)
DEFINE_SHIFT(SHR, K_SHR)
DEFINE_SHIFT(SAR, K_SAR)
#undef DEFINE_SHIFT

// Double shifts. The 16-bit forms shift the 48-bit pattern dest:src:dest, so counts
// above 16 bring the source bits in again.
namespace {
// The shifted value, in the low bits for the 16-bit forms, and the carry out.
struct DoubleShift {
    uint32_t result;
    unsigned cf;
};

// The result is bits 47..32 of the 48-bit pattern after the shift left. CF is the bit that leaves
// bit 47, which sits at bit 48 - count before the shift. A count of 20 gives src's low 12 bits
// over dest's top 4 bits.
DoubleShift shld16(uint16_t dest, uint16_t src, unsigned count) {
    uint64_t t = (uint64_t(dest) << 32) | (uint64_t(src) << 16) | dest;
    return {uint32_t((t << count) >> 32) & 0xFFFF, unsigned(t >> (48 - count)) & 1};
}
// The result is the low 16 bits after the shift right, and CF is bit count - 1. A count of 20
// gives dest's low 4 bits over src's high 12 bits.
DoubleShift shrd16(uint16_t dest, uint16_t src, unsigned count) {
    uint64_t t = (uint64_t(dest) << 32) | (uint64_t(src) << 16) | dest;
    return {uint32_t(t >> count) & 0xFFFF, unsigned(t >> (count - 1)) & 1};
}
// The count is 1 to 31 here, so 32 - count stays a valid shift amount. CF is dest bit 32 - count,
// the last bit shifted out.
DoubleShift shld32(uint32_t dest, uint32_t src, unsigned count) {
    return {(dest << count) | (src >> (32 - count)), (dest >> (32 - count)) & 1};
}
DoubleShift shrd32(uint32_t dest, uint32_t src, unsigned count) {
    return {(dest >> count) | (src << (32 - count)), (dest >> (count - 1)) & 1};
}
}  // namespace

// The count is tested before the destination is read, so a zero count touches no memory. The
// source is register nnn, left unchanged. OF is set only for a count of 1, from a change of the
// sign bit. PF follows parity_byte.
#define DEFINE_DOUBLE_SHIFT(NAME, T, FN)                                                     \
    void CCpu::NAME(instruction_t* i) {                                                  \
        constexpr T sign = T(T(1) << (sizeof(T) * 8 - 1));                               \
        unsigned count = shift_count(i) & 0x1F;                                          \
        if (count == 0) return;                                                          \
        T dest;                                                                          \
        read_RMW_E<T>(i, &dest);                                                         \
        T src = regT<T>(i->nnn);                                                         \
        DoubleShift r = FN(dest, src, count);                                            \
        T result = T(r.result);                                                          \
        write_RMW_E<T>(i, result);                                                       \
        f_cf = r.cf;                                                                     \
        f_zf = result == 0;                                                              \
        f_sf = (result & sign) != 0;                                                     \
        parity_byte = uint8_t(result);                                                   \
        uint32_t clear = LF_MASK_CF | LF_MASK_ZF | LF_MASK_SF | LF_MASK_PF;  \
        if (count == 1) {                                                                \
            f_of = ((result ^ dest) & sign) != 0;                                        \
            clear |= LF_MASK_OF;                                                      \
        }                                                                                \
        lazy_flags_status = (lazy_flags_status & ~clear) | LF_PF_PARITY_BYTE;         \
    }
// Word and dword forms of SHLD and SHRD; no byte form exists.
DEFINE_DOUBLE_SHIFT(SHLD_EwGw, uint16_t, shld16)
DEFINE_DOUBLE_SHIFT(SHRD_EwGw, uint16_t, shrd16)
DEFINE_DOUBLE_SHIFT(SHLD_EdGd, uint32_t, shld32)
DEFINE_DOUBLE_SHIFT(SHRD_EdGd, uint32_t, shrd32)
#undef DEFINE_DOUBLE_SHIFT
