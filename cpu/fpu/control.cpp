// Stack and control instructions: FLD/FST/FSTP ST(i), FXCH, FCMOVcc, FFREE, FCHS,
// FABS, FTST, FXAM, the constants, FDECSTP, FINCSTP, FLDCW.
#include "cpu/cpu.h"
#include "cpu/fpu/fpu.h"

using namespace x87;

void CFpu::fld_sti(unsigned i) {
    clear_c1();
    if (!push_check()) return;
    if (empty(i)) {
        stack_fault_underflow();
        if (control_word & FLAG_IE) push(kIndefinite);
        return;
    }
    const Fp80 v = st(i);
    const unsigned t = tag(phys(i));
    push(v);
    set_tag(phys(0), t);
}

void CFpu::fst_sti(unsigned i, bool pop_after) {
    clear_c1();
    if (empty(0)) {
        stack_fault_underflow();
        if (!(control_word & FLAG_IE)) return;
        write_reg(i, kIndefinite);
    } else {
        const unsigned t = tag(phys(0));
        st(i) = st(0);
        set_tag(phys(i), t);
    }
    if (pop_after) pop();
}

// FCMOVcc ST(0), ST(i) (Vol. 2A, FCMOVcc): condition 0 B (CF), 1 E (ZF), 2 BE (CF or
// ZF), 3 U (PF); `negated` for the DB forms NB, NE, NBE, NU. An empty operand is a
// stack underflow whatever the condition, with the indefinite in ST(0) when masked.
void CFpu::fcmov(unsigned condition, bool negated, unsigned i) {
    clear_c1();
    if (empty(0) || empty(i)) {
        underflow(0);
        return;
    }
    CCpu& c = *m_cpu;
    bool take;
    switch (condition) {
    case 0: take = c.get_CF(); break;
    case 1: take = c.get_ZF(); break;
    case 2: take = c.get_CF() || c.get_ZF(); break;
    default: take = c.get_PF(); break;
    }
    if (take != negated) write_reg(0, st(i));
}

// An empty register takes part as the indefinite, with stack underflow (Intel SDM
// Vol. 2A, FXCH: #IS). The DD and DF aliases (`checked`) give the masked response in
// ST(0) instead and exchange nothing.
void CFpu::fxch(unsigned i, bool checked) {
    clear_c1();
    const bool e0 = empty(0), ei = empty(i);
    if (e0 || ei) {
        if (checked) {
            underflow(0);
            return;
        }
        stack_fault_underflow();
        if (!(control_word & FLAG_IE)) return;
        const Fp80 a = e0 ? kIndefinite : st(0);
        const Fp80 b = ei ? kIndefinite : st(i);
        write_reg(0, b);
        write_reg(i, a);
        return;
    }
    const Fp80 a = st(0);
    const unsigned ta = tag(phys(0));
    st(0) = st(i);
    set_tag(phys(0), tag(phys(i)));
    st(i) = a;
    set_tag(phys(i), ta);
}

void CFpu::constant(unsigned i) {
    // The constants rounded to nearest; the directed roundings take the neighbour
    // below (or above) where the exact value lies on that side (Intel SDM Vol. 1,
    // 8.3.8: the constants are rounded by the rounding control).
    struct C {
        uint16_t se;
        uint64_t sig;
        int down;  // -1: the rounded value is above the exact one; +1: below
    };
    static constexpr C kConst[7] = {
        {0x3FFF, 0x8000000000000000ull, 0},   // FLD1
        {0x4000, 0xD49A784BCD1B8AFEull, +1},  // FLDL2T
        {0x3FFF, 0xB8AA3B295C17F0BCull, -1},  // FLDL2E
        {0x4000, 0xC90FDAA22168C235ull, -1},  // FLDPI
        {0x3FFD, 0x9A209A84FBCFF799ull, -1},  // FLDLG2
        {0x3FFE, 0xB17217F7D1CF79ACull, -1},  // FLDLN2
        {0x0000, 0x0000000000000000ull, 0},   // FLDZ
    };
    clear_c1();
    if (!push_check()) return;
    const C& c = kConst[i];
    uint64_t sig = c.sig;
    const unsigned rc = (control_word >> 10) & 3;
    if (c.down < 0 && (rc == 1 || rc == 3)) --sig;
    if (c.down > 0 && rc == 2) ++sig;
    push(make_fp80(c.se, sig));
}

void CFpu::fldcw(uint16_t value) {
    control_word = static_cast<uint16_t>(value | 0x40);
    if (status_word & 0x3F & ~control_word)
        status_word |= 0x8080;
    else
        status_word &= ~0x8080u;
}

void CFpu::d9_group(unsigned reg, unsigned i) {
    switch (reg) {
    case 0: fld_sti(i); return;
    case 1: fxch(i, false); return;
    case 2:
        if (i != 0) illegal();  // D9 D0 is FNOP
        return;
    case 3: fst_sti(i, true); return;
    case 4:
        switch (i) {
        case 0:
        case 1:
            clear_c1();
            if (empty(0)) {
                underflow(0);
                return;
            }
            st(0).se = static_cast<uint16_t>(i == 0 ? st(0).se ^ 0x8000 : st(0).se & 0x7FFF);
            return;
        case 4: ftst(); return;
        case 5: fxam(); return;
        default: illegal(); return;
        }
    case 5:
        if (i == 7)
            illegal();
        else
            constant(i);
        return;
    case 6:
        if (i == 6 || i == 7) {  // FDECSTP, FINCSTP
            clear_c1();
            top = (top + (i == 6 ? 7 : 1)) & 7;
            return;
        }
        transcendental(i);
        return;
    default: transcendental(8 + i); return;
    }
}
