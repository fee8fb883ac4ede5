// FCOM, FCOMP, FCOMPP, FUCOM, FUCOMP, FUCOMPP, FICOM, FTST, FXAM (Intel SDM Vol. 1,
// 8.3.6 and 8.1.3.1: the condition codes C3, C2, C0 of a comparison).
#include "cpu/fpu/fpu.h"

using namespace x87;

namespace {
constexpr unsigned kCodes[4] = {0x0000, 0x0100, 0x4000, 0x4500};  // >, <, =, unordered
}

void CFpu::compare_values(Fp80 a, Fp80 b, bool quiet, unsigned pops, unsigned extra_flags) {
    unsigned f = extra_flags;
    const unsigned result = compare(a, b, quiet, f);
    // The condition codes are written also when the exception is unmasked (measured on
    // the x87 of an x86-64 processor).
    set_cc(kCodes[result]);
    clear_c1();
    raise(f);
    if (unmasked(f & (FLAG_IE | FLAG_DE))) return;
    for (unsigned k = 0; k < pops; ++k) pop();
}

void CFpu::compare_reg(unsigned i, unsigned pops, bool quiet) {
    clear_c1();
    if (empty(0) || empty(i)) {
        stack_fault_underflow();
        set_cc(0x4500);
        if (control_word & FLAG_IE)
            for (unsigned k = 0; k < pops; ++k) pop();
        return;
    }
    compare_values(st(0), st(i), quiet, pops, 0);
}

void CFpu::ftst() {
    clear_c1();
    if (empty(0)) {
        stack_fault_underflow();
        set_cc(0x4500);
        return;
    }
    compare_values(st(0), kPlusZero, false, 0, 0);
}

void CFpu::fxam() {
    const Fp80 v = st(0);
    unsigned cc;
    if (empty(0)) {
        cc = 0x4100;
    } else {
        switch (classify(v)) {
        case Cls::Unsupported: cc = 0; break;
        case Cls::QNaN:
        case Cls::SNaN: cc = 0x0100; break;
        case Cls::Normal: cc = 0x0400; break;
        case Cls::Infinity: cc = 0x0500; break;
        case Cls::Zero: cc = 0x4000; break;
        default: cc = 0x4400; break;
        }
    }
    set_cc(cc);
    status_word = static_cast<uint16_t>((status_word & ~0x0200u) | (v.sign() ? 0x0200 : 0));
}
