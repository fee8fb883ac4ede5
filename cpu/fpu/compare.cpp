// FCOM, FCOMP, FCOMPP, FUCOM, FUCOMP, FUCOMPP, FICOM, FTST, FXAM (Intel SDM Vol. 1,
// 8.3.6 and 8.1.3.1: the condition codes C3, C2, C0 of a comparison), and the P6
// comparisons into EFLAGS, FCOMI, FCOMIP, FUCOMI, FUCOMIP (Vol. 1, 8.3.6.1).
#include "cpu/cpu.h"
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

// ZF, PF, CF as CMP of unsigned integers would set them: 000 greater, 001 less, 100
// equal, 111 unordered (an empty register, a NaN, an unsupported encoding); OF, SF
// and AF are cleared (Vol. 2A, FCOMI/FCOMIP/FUCOMI/FUCOMIP). C0, C2 and C3 stay. As
// measured on the x87 of an x86-64 processor: EFLAGS is written also when an
// unmasked invalid operation or denormal operand stops the pop, and C1 is left as it
// was unless the stack underflows.
void CFpu::compare_eflags(unsigned i, bool pop_after, bool quiet) {
    static constexpr unsigned kZpc[4] = {0, 1, 4, 7};  // ZF bit 2, PF bit 1, CF bit 0
    unsigned result = 3, f = 0;
    if (empty(0) || empty(i))
        f = FLAG_IE | FLAG_SF;
    else
        result = compare(st(0), st(i), quiet, f);
    raise(f);
    CCpu& c = *m_cpu;
    c.f_zf = (kZpc[result] >> 2) & 1;
    c.f_pf = (kZpc[result] >> 1) & 1;
    c.f_cf = kZpc[result] & 1;
    c.f_of = c.f_sf = c.f_af = 0;
    c.lazy_flags_status = 0;
    if (unmasked(f & (FLAG_IE | FLAG_DE))) return;
    if (pop_after) pop();
}
