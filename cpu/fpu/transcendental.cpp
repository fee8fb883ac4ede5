// The D9 F0-FF group: F2XM1, FYL2X, FPTAN, FPATAN, FXTRACT, FPREM1, FPREM, FYL2XP1,
// FSQRT, FSINCOS, FRNDINT, FSCALE, FSIN, FCOS (Intel SDM Vol. 2A, their pages, and
// Vol. 1, 8.3.10 for the arguments the trigonometric instructions accept).
#include "cpu/fpu/fpu.h"
#include "cpu/fpu/wide.h"

using namespace x87;

namespace {

constexpr uint16_t kC2 = 0x0400;

bool nan_class(Cls c) { return c >= Cls::QNaN; }

Fp80 signed_zero(bool sign) { return Fp80{0, static_cast<uint16_t>(sign ? 0x8000 : 0)}; }
Fp80 signed_inf(bool sign) { return Fp80{0x8000000000000000ull, static_cast<uint16_t>(sign ? 0xFFFF : 0x7FFF)}; }

}  // namespace

void CFpu::transcendental(unsigned index) {
    switch (index) {
    case 0: f2xm1(); return;
    case 1: fyl2x(false); return;
    case 2: trig(2); return;
    case 3: fpatan(); return;
    case 4: fxtract(); return;
    case 5: fprem(true); return;
    case 8: fprem(false); return;
    case 9: fyl2x(true); return;
    case 10: unary(0); return;
    case 11: trig(3); return;
    case 12: unary(1); return;
    case 13: fscale(); return;
    case 14: trig(0); return;
    default: trig(1); return;
    }
}

// FSQRT (0) and FRNDINT (1): the core's rounding by the control word.
void CFpu::unary(unsigned kind) {
    clear_c1();
    if (empty(0)) {
        underflow(0);
        return;
    }
    unsigned f = 0;
    const Fp80 r = kind == 0 ? x87::sqrt(st(0), control_word, f) : round_to_int(st(0), control_word, f);
    commit(0, r, f);
}

// A second operand ST(1) must be there too; the masked response of an empty one is
// the indefinite in the destination, with the pop of the popping forms.
bool CFpu::two_operands(unsigned dest, bool pops) {
    clear_c1();
    if (!empty(0) && !empty(1)) return true;
    underflow(dest);
    if (pops && (control_word & FLAG_IE)) pop();
    return false;
}

// The first checks of the one- and two-operand functions: NaNs by the NaN rule into
// `dest` (true: done), and the denormal-operand exception (true when unmasked).
bool CFpu::special_operands(unsigned dest, bool two, bool pops) {
    const Fp80 a = st(0);
    const Fp80 b = two ? st(1) : a;
    const Cls ca = classify(a), cb = classify(b);
    if (nan_class(ca) || nan_class(cb)) {
        unsigned f = 0;
        const Fp80 r = two ? propagate_nan(a, b, f) : propagate_nan1(a, f);
        if (commit(dest, r, f) && pops) pop();
        return true;
    }
    if (ca == Cls::Denormal || cb == Cls::Denormal) {
        raise(FLAG_DE);
        if (unmasked(FLAG_DE)) return true;
    }
    return false;
}

void CFpu::invalid_into(unsigned dest, bool pops) {
    raise(FLAG_IE);
    if (unmasked(FLAG_IE)) return;
    write_reg(dest, kIndefinite);
    if (pops) pop();
}

// kind 0 FSIN, 1 FCOS, 2 FPTAN, 3 FSINCOS. Operands of 2^63 and above are out of
// range: C2 set and nothing changed.
void CFpu::trig(unsigned kind) {
    const bool pushes = kind >= 2;
    clear_c1();
    if (empty(0)) {
        underflow(0);
        if (pushes && (control_word & FLAG_IE)) push(kIndefinite);
        return;
    }
    if (pushes && !empty(7)) {
        push_check();
        return;
    }
    status_word &= ~kC2;
    if (special_operands(0, false, false)) {
        if (pushes && nan_class(classify(st(0))) && !unmasked(status_word & FLAG_IE)) {
            const Fp80 nan = st(0);
            push(nan);
        }
        return;
    }
    const Fp80 x = st(0);
    const Cls c = classify(x);
    if (c == Cls::Infinity) {
        invalid_into(0, false);
        if (pushes && !unmasked(FLAG_IE)) push(kIndefinite);
        return;
    }
    if (c == Cls::Zero) {
        // sin 0 and tan 0 keep the zero; cos 0 is exactly 1.
        set_cc(0);
        if (kind == 1) write_reg(0, kOne);
        if (kind == 2) push(kOne);
        if (kind == 3) push(kOne);
        return;
    }
    if (x.exp() > 0x403D) {
        status_word |= kC2;
        return;
    }
    Wide s, co;
    wide_sincos(x, s, co);
    if (x.sign()) s = wide_neg(s);
    unsigned f = 0;
    switch (kind) {
    case 0:
    case 1: {
        const Fp80 r = wide_round(kind == 0 ? s : co, control_word, f);
        commit(0, r, f);
        return;
    }
    case 2: {
        const Fp80 t = wide_round(wide_div(s, co), control_word, f);
        if (commit(0, t, f)) push(kOne);
        return;
    }
    default: {
        const Fp80 rs = wide_round(s, control_word, f);
        const Fp80 rc = wide_round(co, control_word, f);
        if (stops(f)) {
            raise(f);
            return;
        }
        write_reg(0, rs);
        push(rc);
        raise(f);
        return;
    }
    }
}

// F2XM1: 2^x - 1 for |x| up to 1; larger operands are outside the instruction's
// domain and stay as they are (with the precision exception).
void CFpu::f2xm1() {
    clear_c1();
    if (empty(0)) {
        underflow(0);
        return;
    }
    if (special_operands(0, false, false)) return;
    const Fp80 x = st(0);
    const Cls c = classify(x);
    if (c == Cls::Zero) return;
    if (c == Cls::Infinity) {
        if (x.sign()) write_reg(0, make_fp80(0xBFFF, 0x8000000000000000ull));
        return;
    }
    if (x.exp() >= 0x3FFF && !(x.exp() == 0x3FFF && x.sig == 0x8000000000000000ull)) {
        raise(FLAG_PE | FLAG_C1);
        return;
    }
    unsigned f = 0;
    Fp80 r;
    if (x.exp() == 0x3FFF)  // +-1: 1 and -0.5 exactly
        r = x.sign() ? make_fp80(0xBFFE, 0x8000000000000000ull) : kOne;
    else
        r = wide_round(wide_exp2m1(wide_from(x)), control_word, f);
    commit(0, r, f);
}

// FYL2X: ST(1) := ST(1) x log2 ST(0); FYL2XP1: ST(1) := ST(1) x log2(ST(0) + 1); both
// pop. The special operands follow the tables of Intel SDM Vol. 2A, FYL2X and FYL2XP1.
void CFpu::fyl2x(bool plus_one) {
    if (!two_operands(1, true)) return;
    if (special_operands(1, true, true)) return;
    const Fp80 x = st(0), y = st(1);
    const Cls cx = classify(x), cy = classify(y);
    // The logarithm's class: its sign, and whether it is zero, finite or infinite.
    bool lneg = false;
    int lkind;  // 0 zero, 1 finite, 2 infinite
    if (plus_one) {
        const bool below_minus_one =
            x.sign() && (cx == Cls::Infinity || (cx == Cls::Normal && (x.exp() > 0x3FFF ||
                                                                      (x.exp() == 0x3FFF && x.sig != 0x8000000000000000ull))));
        const bool minus_one = x.sign() && cx == Cls::Normal && x.exp() == 0x3FFF && x.sig == 0x8000000000000000ull;
        if (below_minus_one) {
            invalid_into(1, true);
            return;
        }
        lneg = x.sign();
        lkind = cx == Cls::Zero ? 0 : cx == Cls::Infinity || minus_one ? 2 : 1;
    } else {
        if (x.sign() && cx != Cls::Zero) {
            invalid_into(1, true);
            return;
        }
        if (cx == Cls::Zero) {
            lneg = true;
            lkind = 2;
        } else if (cx == Cls::Infinity) {
            lkind = 2;
        } else if (x.exp() == 0x3FFF && x.sig == 0x8000000000000000ull) {
            lkind = 0;
        } else {
            lneg = x.exp() < 0x3FFF;
            lkind = 1;
        }
    }
    const bool sign = y.sign() != lneg;
    unsigned f = 0;
    Fp80 r;
    if ((lkind == 0 && cy == Cls::Infinity) || (lkind == 2 && cy == Cls::Zero)) {
        invalid_into(1, true);
        return;
    }
    if (lkind == 2) {
        // log2 0 is a pole: a finite multiplier makes it a division by zero.
        if (cx == Cls::Zero || (plus_one && cx != Cls::Infinity)) f |= cy != Cls::Infinity ? FLAG_ZE : 0;
        r = signed_inf(sign);
    } else if (cy == Cls::Infinity) {
        r = signed_inf(sign);
    } else if (lkind == 0 || cy == Cls::Zero) {
        r = signed_zero(sign);
    } else {
        const Wide l = plus_one ? wide_log2p1(wide_from(x)) : wide_log2(wide_from(x));
        r = wide_round(wide_mul(wide_from(y), l), control_word, f);
    }
    if (commit(1, r, f)) pop();
}

// FPATAN: ST(1) := arctan(ST(1) / ST(0)) in the quadrant of the two signs, then pop
// (Intel SDM Vol. 2A, FPATAN, table 3-29).
void CFpu::fpatan() {
    if (!two_operands(1, true)) return;
    if (special_operands(1, true, true)) return;
    const Fp80 x = st(0), y = st(1);
    const Cls cx = classify(x), cy = classify(y);
    Wide a;
    if (cy == Cls::Zero) {
        a = x.sign() ? wide_pi() : Wide{};
    } else if (cy == Cls::Infinity) {
        a = wide_pi();
        if (cx == Cls::Infinity)
            a = x.sign() ? wide_mul(wide_pi(), wide_div(wide_int(3), wide_int(4))) : Wide{false, -1, a.m};
        else
            a.e -= 1;
    } else if (cx == Cls::Zero) {
        a = wide_pi();
        a.e -= 1;
    } else if (cx == Cls::Infinity) {
        a = x.sign() ? wide_pi() : Wide{};
    } else {
        a = wide_atan2(wide_from(y), wide_from(x));
    }
    a.neg = y.sign();
    unsigned f = 0;
    Fp80 r = wide_round(a, control_word, f);
    if (a.zero()) r = signed_zero(y.sign());
    if (commit(1, r, f)) pop();
}

// FXTRACT: ST(0) splits into its exponent (pushed below) and its significand.
void CFpu::fxtract() {
    clear_c1();
    if (empty(0)) {
        underflow(0);
        if (control_word & FLAG_IE) push(kIndefinite);
        return;
    }
    if (!empty(7)) {
        push_check();
        return;
    }
    const Fp80 x = st(0);
    const Cls c = classify(x);
    if (nan_class(c)) {
        unsigned f = 0;
        const Fp80 r = propagate_nan1(x, f);
        if (stops(f)) {
            raise(f);
            return;
        }
        write_reg(0, r);
        push(r);
        raise(f);
        return;
    }
    if (c == Cls::Zero) {
        raise(FLAG_ZE);
        if (unmasked(FLAG_ZE)) return;
        write_reg(0, signed_inf(true));
        push(x);
        return;
    }
    if (c == Cls::Infinity) {
        write_reg(0, kInfinity);
        push(x);
        return;
    }
    if (c == Cls::Denormal) {
        raise(FLAG_DE);
        if (unmasked(FLAG_DE)) return;
    }
    const Wide w = wide_from(x);
    write_reg(0, from_int(w.e));
    push(make_fp80(static_cast<uint16_t>(0x3FFF | (x.sign() ? 0x8000 : 0)), static_cast<uint64_t>(w.m >> 64)));
}

// FPREM (truncating quotient) and FPREM1 (IEEE remainder); a partial remainder sets C2.
void CFpu::fprem(bool nearest) {
    if (!two_operands(0, false)) return;
    unsigned f = 0, cc = 0;
    const Fp80 r = remainder(st(0), st(1), nearest, control_word, f, cc);
    if (!stops(f)) set_cc(cc);
    commit(0, r, f);
}

// FSCALE: ST(0) x 2^trunc(ST(1)).
void CFpu::fscale() {
    if (!two_operands(0, false)) return;
    if (special_operands(0, true, false)) return;
    const Fp80 x = st(0), y = st(1);
    const Cls cx = classify(x), cy = classify(y);
    if (cy == Cls::Infinity) {
        const bool up = !y.sign();
        if ((up && cx == Cls::Zero) || (!up && cx == Cls::Infinity)) {
            invalid_into(0, false);
            return;
        }
        write_reg(0, up ? signed_inf(x.sign()) : signed_zero(x.sign()));
        return;
    }
    if (cx == Cls::Zero || cx == Cls::Infinity) return;
    // The integer part of ST(1); beyond any reachable exponent it only needs a bound.
    int32_t n = 0;
    if (cy != Cls::Zero && y.exp() >= 0x3FFF) {
        const unsigned shift = y.exp() - 0x3FFF;
        n = shift >= 20 ? 0x100000 : static_cast<int32_t>(y.sig >> (63 - shift));
        if (y.sign()) n = -n;
    }
    const Wide w = wide_from(x);
    const int64_t target = int64_t(w.e) + n;  // unbiased exponent of the result
    unsigned f = 0;
    Fp80 r;
    if ((target > 0x3FFF + 24576 && unmasked(FLAG_OE)) || (target < -0x3FFF - 24576 - 64 && unmasked(FLAG_UE))) {
        // Too far even for the scaled response of an unmasked exception.
        f = target > 0 ? FLAG_OE : FLAG_UE;
        r = target > 0 ? signed_inf(x.sign()) : signed_zero(x.sign());
    } else {
        r = scale(x, n, control_word, f);
    }
    commit(0, r, f);
}
