// The MMX instruction set (Intel SDM Vol. 1, chapter 9; Vol. 2, the instruction
// pages). MMX register n is the significand of physical x87 register Rn, whatever the
// stack top (Vol. 1, 9.5). Every MMX instruction except EMMS leaves TOP = 0 and all
// eight tags valid; one that writes MMn also sets bits 79:64 of Rn to all ones
// (Vol. 1, Table 9-3). EMMS empties all tags.
#include <cstdint>

#include "cpu/cpu.h"
#include "cpu/ops.h"

namespace {

// Lane arithmetic: W bits per lane of a 64-bit register.
template <unsigned W> constexpr uint64_t lane_mask() { return W == 64 ? ~0ull : (1ull << W) - 1; }
template <unsigned W> constexpr uint64_t lane(uint64_t v, unsigned k) { return (v >> (W * k)) & lane_mask<W>(); }
template <unsigned W> constexpr int64_t signed_lane(uint64_t v, unsigned k) {
    const uint64_t x = lane<W>(v, k);
    return static_cast<int64_t>(x << (64 - W)) >> (64 - W);
}
template <unsigned W, class F> uint64_t lanewise(uint64_t a, uint64_t b, F f) {
    uint64_t r = 0;
    for (unsigned k = 0; k < 64 / W; ++k) r |= (static_cast<uint64_t>(f(a, b, k)) & lane_mask<W>()) << (W * k);
    return r;
}
constexpr int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

template <unsigned W> uint64_t add(uint64_t a, uint64_t b) {
    return lanewise<W>(a, b, [](uint64_t x, uint64_t y, unsigned k) { return lane<W>(x, k) + lane<W>(y, k); });
}
template <unsigned W> uint64_t sub(uint64_t a, uint64_t b) {
    return lanewise<W>(a, b, [](uint64_t x, uint64_t y, unsigned k) { return lane<W>(x, k) - lane<W>(y, k); });
}
// Signed saturation: results beyond the lane's range become its limit.
template <unsigned W> uint64_t adds(uint64_t a, uint64_t b) {
    return lanewise<W>(a, b, [](uint64_t x, uint64_t y, unsigned k) {
        return static_cast<uint64_t>(clamp(signed_lane<W>(x, k) + signed_lane<W>(y, k), -(1ll << (W - 1)), (1ll << (W - 1)) - 1));
    });
}
template <unsigned W> uint64_t subs(uint64_t a, uint64_t b) {
    return lanewise<W>(a, b, [](uint64_t x, uint64_t y, unsigned k) {
        return static_cast<uint64_t>(clamp(signed_lane<W>(x, k) - signed_lane<W>(y, k), -(1ll << (W - 1)), (1ll << (W - 1)) - 1));
    });
}
// Unsigned saturation.
template <unsigned W> uint64_t addus(uint64_t a, uint64_t b) {
    return lanewise<W>(a, b, [](uint64_t x, uint64_t y, unsigned k) {
        const uint64_t s = lane<W>(x, k) + lane<W>(y, k);
        return s > lane_mask<W>() ? lane_mask<W>() : s;
    });
}
template <unsigned W> uint64_t subus(uint64_t a, uint64_t b) {
    return lanewise<W>(a, b, [](uint64_t x, uint64_t y, unsigned k) {
        const uint64_t p = lane<W>(x, k), q = lane<W>(y, k);
        return p > q ? p - q : 0;
    });
}
template <unsigned W> uint64_t cmpeq(uint64_t a, uint64_t b) {
    return lanewise<W>(a, b, [](uint64_t x, uint64_t y, unsigned k) { return lane<W>(x, k) == lane<W>(y, k) ? ~0ull : 0; });
}
template <unsigned W> uint64_t cmpgt(uint64_t a, uint64_t b) {
    return lanewise<W>(a, b, [](uint64_t x, uint64_t y, unsigned k) {
        return signed_lane<W>(x, k) > signed_lane<W>(y, k) ? ~0ull : 0;
    });
}
// Shifts by a count: counts beyond the lane width clear it (logical) or fill it with
// the sign (arithmetic), as the instruction pages of PSRLW, PSRAW, PSLLW give.
template <unsigned W> uint64_t srl(uint64_t a, uint64_t count) {
    if (count >= W) return 0;
    return lanewise<W>(a, 0, [count](uint64_t x, uint64_t, unsigned k) { return lane<W>(x, k) >> count; });
}
template <unsigned W> uint64_t sll(uint64_t a, uint64_t count) {
    if (count >= W) return 0;
    return lanewise<W>(a, 0, [count](uint64_t x, uint64_t, unsigned k) { return lane<W>(x, k) << count; });
}
template <unsigned W> uint64_t sra(uint64_t a, uint64_t count) {
    const unsigned n = count >= W ? W - 1 : static_cast<unsigned>(count);
    return lanewise<W>(a, 0, [n](uint64_t x, uint64_t, unsigned k) { return static_cast<uint64_t>(signed_lane<W>(x, k) >> n); });
}
// Interleave: result lane 2k from the destination, 2k+1 from the source, starting at
// lane `first` of each.
template <unsigned W> uint64_t unpack(uint64_t a, uint64_t b, unsigned first) {
    uint64_t r = 0;
    for (unsigned k = 0; k < 32 / W; ++k) {
        r |= lane<W>(a, first + k) << (W * 2 * k);
        r |= lane<W>(b, first + k) << (W * (2 * k + 1));
    }
    return r;
}
// Narrowing: the destination's W-bit lanes fill the low half, the source's the high
// half, each saturated into W/2 bits (signed or unsigned).
template <unsigned W> uint64_t pack(uint64_t a, uint64_t b, bool to_unsigned) {
    constexpr unsigned N = W / 2;
    const int64_t lo = to_unsigned ? 0 : -(1ll << (N - 1)), hi = to_unsigned ? (1ll << N) - 1 : (1ll << (N - 1)) - 1;
    uint64_t r = 0;
    for (unsigned k = 0; k < 64 / W; ++k) {
        r |= (static_cast<uint64_t>(clamp(signed_lane<W>(a, k), lo, hi)) & lane_mask<N>()) << (N * k);
        r |= (static_cast<uint64_t>(clamp(signed_lane<W>(b, k), lo, hi)) & lane_mask<N>()) << (N * (k + 64 / W));
    }
    return r;
}

}  // namespace

// CR0.EM makes every MMX instruction undefined, CR0.TS makes it device-not-available
// (Intel SDM Vol. 3A, 2.5, Table 2-2; Vol. 1, 9.6.1); then a standing x87 error
// is reported.
bool CCpu::mmx_prepare() {
    if (cr0_em) exception(6, 0, false);
    if (cr0_ts) exception(7, 0, false);
    return !fpu.error_stops_mmx();
}

// The source operand: MMn of the r/m field, or the qword at the address (its low dword
// alone for the low-half unpacks, which read m32).
uint64_t CCpu::mmx_read_Q(instruction_t* i, bool low_dword_only) {
    if (i->mod == 0xC0) return fpu.regs[i->rm].sig;
    if (low_dword_only) return read_virtual_dword(i->segment_index, i->effective_address);
    return read_virtual_qword(i->segment_index, i->effective_address);
}

void CCpu::mmx_write(unsigned n, uint64_t value) {
    fpu.regs[n].sig = value;
    fpu.regs[n].se = 0xFFFF;
    fpu.top = 0;
    fpu.tag_word = 0;
}

template <class F> void CCpu::mmx_binary(instruction_t* i, F op, bool low_dword_only) {
    if (!mmx_prepare()) return;
    const uint64_t source = mmx_read_Q(i, low_dword_only);
    mmx_write(i->nnn, op(fpu.regs[i->nnn].sig, source));
}

#define MMX_BINARY(NAME, EXPR)                                                                   \
    void CCpu::NAME(instruction_t* i) {                                                          \
        mmx_binary(i, [](uint64_t a, uint64_t b) { return EXPR; });                              \
    }
#define MMX_BINARY_M32(NAME, EXPR)                                                               \
    void CCpu::NAME(instruction_t* i) {                                                          \
        mmx_binary(i, [](uint64_t a, uint64_t b) { return EXPR; }, true);                        \
    }

MMX_BINARY(PADDB_PqQq, add<8>(a, b))
MMX_BINARY(PADDW_PqQq, add<16>(a, b))
MMX_BINARY(PADDD_PqQq, add<32>(a, b))
MMX_BINARY(PSUBB_PqQq, sub<8>(a, b))
MMX_BINARY(PSUBW_PqQq, sub<16>(a, b))
MMX_BINARY(PSUBD_PqQq, sub<32>(a, b))
MMX_BINARY(PADDSB_PqQq, adds<8>(a, b))
MMX_BINARY(PADDSW_PqQq, adds<16>(a, b))
MMX_BINARY(PSUBSB_PqQq, subs<8>(a, b))
MMX_BINARY(PSUBSW_PqQq, subs<16>(a, b))
MMX_BINARY(PADDUSB_PqQq, addus<8>(a, b))
MMX_BINARY(PADDUSW_PqQq, addus<16>(a, b))
MMX_BINARY(PSUBUSB_PqQq, subus<8>(a, b))
MMX_BINARY(PSUBUSW_PqQq, subus<16>(a, b))
MMX_BINARY(PCMPEQB_PqQq, cmpeq<8>(a, b))
MMX_BINARY(PCMPEQW_PqQq, cmpeq<16>(a, b))
MMX_BINARY(PCMPEQD_PqQq, cmpeq<32>(a, b))
MMX_BINARY(PCMPGTB_PqQq, cmpgt<8>(a, b))
MMX_BINARY(PCMPGTW_PqQq, cmpgt<16>(a, b))
MMX_BINARY(PCMPGTD_PqQq, cmpgt<32>(a, b))
MMX_BINARY(PAND_PqQq, a & b)
MMX_BINARY(PANDN_PqQq, ~a & b)
MMX_BINARY(POR_PqQq, a | b)
MMX_BINARY(PXOR_PqQq, a ^ b)
MMX_BINARY(PMULLW_PqQq, lanewise<16>(a, b, [](uint64_t x, uint64_t y, unsigned k) {
               return static_cast<uint64_t>(signed_lane<16>(x, k) * signed_lane<16>(y, k));
           }))
MMX_BINARY(PMULHW_PqQq, lanewise<16>(a, b, [](uint64_t x, uint64_t y, unsigned k) {
               return static_cast<uint64_t>((signed_lane<16>(x, k) * signed_lane<16>(y, k)) >> 16);
           }))
// Two products summed per dword; 8000h x 8000h twice wraps to 80000000h as on hardware.
MMX_BINARY(PMADDWD_PqQq, lanewise<32>(a, b, [](uint64_t x, uint64_t y, unsigned k) {
               return static_cast<uint64_t>(signed_lane<16>(x, 2 * k) * signed_lane<16>(y, 2 * k) +
                                            signed_lane<16>(x, 2 * k + 1) * signed_lane<16>(y, 2 * k + 1));
           }))
MMX_BINARY(PSRLW_PqQq, srl<16>(a, b))
MMX_BINARY(PSRLD_PqQq, srl<32>(a, b))
MMX_BINARY(PSRLQ_PqQq, srl<64>(a, b))
MMX_BINARY(PSLLW_PqQq, sll<16>(a, b))
MMX_BINARY(PSLLD_PqQq, sll<32>(a, b))
MMX_BINARY(PSLLQ_PqQq, sll<64>(a, b))
MMX_BINARY(PSRAW_PqQq, sra<16>(a, b))
MMX_BINARY(PSRAD_PqQq, sra<32>(a, b))
MMX_BINARY_M32(PUNPCKLBW_PqQd, unpack<8>(a, b, 0))
MMX_BINARY_M32(PUNPCKLWD_PqQd, unpack<16>(a, b, 0))
MMX_BINARY_M32(PUNPCKLDQ_PqQd, unpack<32>(a, b, 0))
MMX_BINARY(PUNPCKHBW_PqQq, unpack<8>(a, b, 4))
MMX_BINARY(PUNPCKHWD_PqQq, unpack<16>(a, b, 2))
MMX_BINARY(PUNPCKHDQ_PqQq, unpack<32>(a, b, 1))
MMX_BINARY(PACKSSWB_PqQq, pack<16>(a, b, false))
MMX_BINARY(PACKSSDW_PqQq, pack<32>(a, b, false))
MMX_BINARY(PACKUSWB_PqQq, pack<16>(a, b, true))
#undef MMX_BINARY
#undef MMX_BINARY_M32

// Shifts by an immediate (groups 12-14): the register is the r/m field; the decoder
// has already refused memory operands.
#define MMX_SHIFT_IMM(NAME, EXPR)                                                                \
    void CCpu::NAME(instruction_t* i) {                                                          \
        if (!mmx_prepare()) return;                                                              \
        const uint64_t a = fpu.regs[i->rm].sig, b = i->imm8;                                     \
        mmx_write(i->rm, EXPR);                                                                  \
    }
MMX_SHIFT_IMM(PSRLW_PqIb, srl<16>(a, b))
MMX_SHIFT_IMM(PSRAW_PqIb, sra<16>(a, b))
MMX_SHIFT_IMM(PSLLW_PqIb, sll<16>(a, b))
MMX_SHIFT_IMM(PSRLD_PqIb, srl<32>(a, b))
MMX_SHIFT_IMM(PSRAD_PqIb, sra<32>(a, b))
MMX_SHIFT_IMM(PSLLD_PqIb, sll<32>(a, b))
MMX_SHIFT_IMM(PSRLQ_PqIb, srl<64>(a, b))
MMX_SHIFT_IMM(PSLLQ_PqIb, sll<64>(a, b))
#undef MMX_SHIFT_IMM

// ---- moves ----

void CCpu::MOVD_PqEd(instruction_t* i) {
    if (!mmx_prepare()) return;
    mmx_write(i->nnn, read_E<uint32_t>(i));
}

void CCpu::MOVQ_PqQq(instruction_t* i) {
    if (!mmx_prepare()) return;
    mmx_write(i->nnn, mmx_read_Q(i));
}

void CCpu::MOVD_EdPd(instruction_t* i) {
    if (!mmx_prepare()) return;
    write_E<uint32_t>(i, static_cast<uint32_t>(fpu.regs[i->nnn].sig));
    fpu.top = 0;
    fpu.tag_word = 0;
}

void CCpu::MOVQ_QqPq(instruction_t* i) {
    if (!mmx_prepare()) return;
    const uint64_t value = fpu.regs[i->nnn].sig;
    if (i->mod == 0xC0) {
        mmx_write(i->rm, value);
        return;
    }
    write_virtual_qword(i->segment_index, i->effective_address, value);
    fpu.top = 0;
    fpu.tag_word = 0;
}

void CCpu::EMMS(instruction_t*) {
    if (!mmx_prepare()) return;
    fpu.tag_word = 0xFFFF;
}
