// Decimal adjust: DAA, DAS, AAA, AAS, AAM, AAD (Intel SDM Vol. 2A, per instruction).
#include "cpu/ops.h"

namespace {
// Sign, zero and parity bits of the lazy status, cleared whenever a handler below stores those
// flags directly.
constexpr uint32_t SZP = LF_MASK_SF | LF_MASK_ZF | LF_MASK_PF;
}

void CCpu::DAA(instruction_t*) {
    // old_al and old_cf are kept because the second adjustment tests AL and CF as they were before
    // the first adjustment changed AL.
    const uint8_t old_al = AL();
    const unsigned old_cf = get_CF() ? 1 : 0;
    unsigned cf = 0;
    unsigned af;
    if ((old_al & 0xF) > 9 || get_AF()) {
        cf = old_cf | (old_al > 0xF9);
        AL() = uint8_t(old_al + 6);
        af = 1;
    } else {
        af = 0;
    }
    // Example: AL=0x9A, CF=0. The low digit A is above 9, so AL becomes 0xA0 and AF=1. Old AL 0x9A
    // is above 0x99, so AL becomes 0x00 and CF=1.
    if (old_al > 0x99 || old_cf) {
        AL() = uint8_t(AL() + 0x60);
        cf = 1;
    } else {
        cf = 0;
    }
    f_cf = cf;
    f_af = af;
    f_sf = (AL() & 0x80) != 0;
    f_zf = AL() == 0;
    parity_byte = AL();
    // Clearing these bits and setting LF_PF_PARITY_BYTE makes later reads take CF, AF, SF and ZF
    // from the stored values and PF from parity_byte.
    lazy_flags_status = (lazy_flags_status & ~(SZP | LF_MASK_CF | LF_MASK_AF)) | LF_PF_PARITY_BYTE;
}

void CCpu::DAS(instruction_t*) {
    const uint8_t old_al = AL();
    const unsigned old_cf = get_CF() ? 1 : 0;
    unsigned borrow = 0;
    unsigned af;
    if ((old_al & 0xF) > 9 || get_AF()) {
        borrow = old_cf | (old_al < 6);
        AL() = uint8_t(old_al - 6);
        af = 1;
    } else {
        af = 0;
    }
    // Unlike DAA there is no else branch: when this adjustment is skipped, borrow keeps what the
    // low-digit step set.
    if (old_al > 0x99 || old_cf) {
        AL() = uint8_t(AL() - 0x60);
        borrow = 1;
    }
    f_cf = borrow;
    f_af = af;
    f_sf = (AL() & 0x80) != 0;
    f_zf = AL() == 0;
    parity_byte = AL();
    lazy_flags_status = (lazy_flags_status & ~(SZP | LF_MASK_CF | LF_MASK_AF)) | LF_PF_PARITY_BYTE;
}

void CCpu::AAA(instruction_t*) {
    // Adding 0x106 adds 6 to AL and 1 to AH in one step, and a carry out of AL also reaches AH:
    // AX=0x000F becomes 0x0115, then masking AL gives 0x0105.
    if ((AL() & 0xF) > 9 || get_AF()) {
        AX() = uint16_t(AX() + 0x106);
        f_af = f_cf = 1;
    } else {
        f_af = f_cf = 0;
    }
    AL() &= 0xF;
    // Only CF and AF come from the stored values; the other flags keep their lazy state.
    lazy_flags_status &= ~(LF_MASK_CF | LF_MASK_AF);
}

void CCpu::AAS(instruction_t*) {
    if ((AL() & 0xF) > 9 || get_AF()) {
        // Example: AX=0x0205 with AF set. AX-6 gives 0x01FF, AH-1 gives 0x00, and masking AL
        // leaves AX=0x000F.
        AX() = uint16_t(AX() - 6);
        AH() = uint8_t(AH() - 1);
        f_af = f_cf = 1;
    } else {
        f_af = f_cf = 0;
    }
    AL() &= 0xF;
    lazy_flags_status &= ~(LF_MASK_CF | LF_MASK_AF);
}

void CCpu::AAM(instruction_t* i) {
    // An immediate of zero signals exception 0 before AH or AL is touched.
    if (i->imm8 == 0) exception(0, 0, false);
    const uint8_t al = AL();
    // Example: AL=0x3F (63) with imm8=10 gives AH=6 and AL=3.
    AH() = uint8_t(al / i->imm8);
    AL() = uint8_t(al % i->imm8);
    f_sf = (AL() & 0x80) != 0;
    f_zf = AL() == 0;
    parity_byte = AL();
    lazy_flags_status = (lazy_flags_status & ~SZP) | LF_PF_PARITY_BYTE;
}

void CCpu::AAD(instruction_t* i) {
    // Example: AH=6, AL=3 and imm8=10 give AL = 3 + 60 = 0x3F. The sum is truncated to 8 bits,
    // then AH is cleared.
    AL() = uint8_t(AL() + i->imm8 * AH());
    AH() = 0;
    f_sf = (AL() & 0x80) != 0;
    f_zf = AL() == 0;
    parity_byte = AL();
    lazy_flags_status = (lazy_flags_status & ~SZP) | LF_PF_PARITY_BYTE;
}
