// Flag instructions: CLC, STC, CMC, CLD, STD, SAHF, LAHF, SALC, CLI, STI, NOP.
#include "cpu/ops.h"

void CCpu::CLC(instruction_t*) {
    f_cf = 0;
    lazy_flags_status &= ~LF_MASK_CF;
}

void CCpu::STC(instruction_t*) {
    f_cf = 1;
    lazy_flags_status &= ~LF_MASK_CF;
}

void CCpu::CMC(instruction_t*) {
    f_cf = get_CF() ? 0 : 1;
    lazy_flags_status &= ~LF_MASK_CF;
}

void CCpu::CLD(instruction_t*) { f_df = 0; }
void CCpu::STD(instruction_t*) { f_df = 1; }

void CCpu::SAHF(instruction_t*) {
    const uint8_t ah = AH();
    f_sf = (ah >> 7) & 1;
    f_zf = (ah >> 6) & 1;
    f_af = (ah >> 4) & 1;
    f_pf = (ah >> 2) & 1;
    f_cf = ah & 1;
    lazy_flags_status &= LF_MASK_OF;
}

void CCpu::LAHF(instruction_t*) {
    AH() = uint8_t((get_SF() ? 0x80 : 0) | (get_ZF() ? 0x40 : 0) | (get_AF() ? 0x10 : 0) |
                   (get_PF() ? 0x04 : 0) | 0x02 | (get_CF() ? 0x01 : 0));
}

void CCpu::SALC(instruction_t*) { AL() = get_CF() ? 0xFF : 0x00; }

// CLI/STI and IOPL: Intel SDM Vol. 2A "CLI" and Vol. 2B "STI" (without the
// virtual-interrupt extensions, which this processor does not have).
void CCpu::CLI(instruction_t*) {
    if (f_vm) {
        if (iopl != 3) exception(13, 0, false);
    } else if (cr0_pe && CPL() > iopl) {
        exception(13, 0, false);
    }
    f_if = 0;
}

void CCpu::STI(instruction_t*) {
    if (f_vm) {
        if (iopl != 3) exception(13, 0, false);
    } else if (cr0_pe && CPL() > iopl) {
        exception(13, 0, false);
    }
    if (f_if) return;
    f_if = 1;
    event_inhibit |= 1;
    event_pending = 1;
}

void CCpu::NOP(instruction_t*) {}
