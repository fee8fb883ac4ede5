// The XMM forms this processor carries out, selected by a 66h prefix before the MMX
// opcode (Intel SDM Vol. 2, Table A-3, the "66" rows; Vol. 1, 11.4): MOVD and MOVDQA
// between XMM registers, general registers and memory, PINSRW/PEXTRW, and the
// immediate shifts of group 14 (PSRLQ, PSRLDQ, PSLLQ, PSLLDQ). XMM register n is 16
// bytes, byte 0 the least significant. These instructions neither read nor change the
// x87 state, and a standing x87 error does not stop them.
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/ops.h"

namespace {

uint64_t low_qword(const uint8_t* x) {
    uint64_t v;
    std::memcpy(&v, x, 8);
    return v;
}
uint64_t high_qword(const uint8_t* x) {
    uint64_t v;
    std::memcpy(&v, x + 8, 8);
    return v;
}
void set_qwords(uint8_t* x, uint64_t low, uint64_t high) {
    std::memcpy(x, &low, 8);
    std::memcpy(x + 8, &high, 8);
}

}  // namespace

// CR0.EM makes an SSE2 instruction undefined and CR0.TS device-not-available (Vol. 3A,
// 2.5, Table 2-2; Vol. 2, 2.4, exception class 4).
void CCpu::xmm_prepare() {
    if (cr0_em) exception(6, 0, false);
    if (cr0_ts) exception(7, 0, false);
}

// A 16-byte memory operand must be aligned on 16 bytes, in any mode: #GP(0) otherwise
// (Vol. 2B, MOVDQA). The whole operand is checked against the segment before the
// first half moves.
void CCpu::xmm_read_W(instruction_t* i, uint8_t* out) {
    if (i->mod == 0xC0) {
        std::memcpy(out, xmm[i->rm], 16);
        return;
    }
    segment_reg_t* seg = &sregs[i->segment_index];
    if ((seg->cache.base + i->effective_address) & 15) exception(13, 0, false);
    read_virtual_checks(seg, i->effective_address, 16);
    const uint64_t low = read_virtual_qword(i->segment_index, i->effective_address);
    const uint64_t high = read_virtual_qword(i->segment_index, i->effective_address + 8);
    set_qwords(out, low, high);
}

void CCpu::MOVD_VdqEd(instruction_t* i) {
    xmm_prepare();
    set_qwords(xmm[i->nnn], read_E<uint32_t>(i), 0);
}

void CCpu::MOVD_EdVdq(instruction_t* i) {
    xmm_prepare();
    write_E<uint32_t>(i, static_cast<uint32_t>(low_qword(xmm[i->nnn])));
}

void CCpu::MOVDQA_VdqWdq(instruction_t* i) {
    xmm_prepare();
    uint8_t value[16];
    xmm_read_W(i, value);
    std::memcpy(xmm[i->nnn], value, 16);
}

void CCpu::MOVDQA_WdqVdq(instruction_t* i) {
    xmm_prepare();
    const uint8_t* value = xmm[i->nnn];
    if (i->mod == 0xC0) {
        std::memmove(xmm[i->rm], value, 16);
        return;
    }
    segment_reg_t* seg = &sregs[i->segment_index];
    if ((seg->cache.base + i->effective_address) & 15) exception(13, 0, false);
    // An aligned 16-byte operand lies in one page: no fault can come between the halves.
    write_virtual_checks(seg, i->effective_address, 16);
    write_virtual_qword(i->segment_index, i->effective_address, low_qword(value));
    write_virtual_qword(i->segment_index, i->effective_address + 8, high_qword(value));
}

// Word (imm8 AND 7) of XMM[reg] := the low word of the general register, or the word
// at the address (Vol. 2B, PINSRW).
void CCpu::PINSRW_VdqEdIb(instruction_t* i) {
    xmm_prepare();
    const uint16_t word = i->mod == 0xC0 ? static_cast<uint16_t>(reg32(i->rm))
                                         : read_virtual_word(i->segment_index, i->effective_address);
    std::memcpy(xmm[i->nnn] + 2 * (i->imm8 & 7), &word, 2);
}

// The general register := word (imm8 AND 7) of XMM[r/m], zero-extended (Vol. 2B,
// PEXTRW); the decoder refuses a memory operand.
void CCpu::PEXTRW_GdVdqIb(instruction_t* i) {
    xmm_prepare();
    uint16_t word;
    std::memcpy(&word, xmm[i->rm] + 2 * (i->imm8 & 7), 2);
    reg32(i->nnn) = word;
}

// Group 14 on XMM[r/m] (register forms only): each quadword shifted by bits, counts
// above 63 clearing it (Vol. 2B, PSRLW/PSRLD/PSRLQ, PSLLW/PSLLD/PSLLQ); the whole
// register shifted by bytes, counts above 15 clearing it (Vol. 2B, PSRLDQ, PSLLDQ:
// "if the value specified by the count operand is greater than 15, the destination
// operand is set to all 0s").
void CCpu::PSRLQ_WdqIb(instruction_t* i) {
    xmm_prepare();
    uint8_t* x = xmm[i->rm];
    const unsigned n = i->imm8;
    set_qwords(x, n > 63 ? 0 : low_qword(x) >> n, n > 63 ? 0 : high_qword(x) >> n);
}

void CCpu::PSLLQ_WdqIb(instruction_t* i) {
    xmm_prepare();
    uint8_t* x = xmm[i->rm];
    const unsigned n = i->imm8;
    set_qwords(x, n > 63 ? 0 : low_qword(x) << n, n > 63 ? 0 : high_qword(x) << n);
}

void CCpu::PSRLDQ_WdqIb(instruction_t* i) {
    xmm_prepare();
    uint8_t* x = xmm[i->rm];
    const unsigned n = i->imm8 > 16 ? 16 : i->imm8;
    std::memmove(x, x + n, 16 - n);
    std::memset(x + 16 - n, 0, n);
}

void CCpu::PSLLDQ_WdqIb(instruction_t* i) {
    xmm_prepare();
    uint8_t* x = xmm[i->rm];
    const unsigned n = i->imm8 > 16 ? 16 : i->imm8;
    std::memmove(x + n, x, 16 - n);
    std::memset(x, 0, n);
}
