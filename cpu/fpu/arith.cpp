// FADD, FMUL, FSUB, FSUBR, FDIV, FDIVR with register and memory operands (and the
// integer forms FIADD ... FIDIVR); the memory compares go to compare.cpp.
#include "cpu/cpu.h"
#include "cpu/fpu/fpu.h"

using namespace x87;

// op by the ModRM reg field: 0 x + y, 1 x * y, 4 x - y, 5 y - x, 6 x / y, 7 y / x.
Fp80 CFpu::arith_op(unsigned op, Fp80 x, Fp80 y, unsigned& f) {
    const unsigned cw = control_word;
    switch (op) {
    case 0: return add(x, y, false, cw, f);
    case 1: return mul(x, y, cw, f);
    case 4: return add(x, y, true, cw, f);
    case 5: return add(y, x, true, cw, f);
    case 6: return div(x, y, cw, f);
    default: return div(y, x, cw, f);
    }
}

void CFpu::arith_reg(unsigned opcode, unsigned reg, unsigned i) {
    if (reg == 2 || reg == 3) {
        if (opcode == 0xDE && reg == 3) {
            if (i == 1)
                compare_reg(1, 2, false);  // FCOMPP
            else
                illegal();
            return;
        }
        compare_reg(i, opcode == 0xDE ? 1 : reg - 2, false);
        return;
    }
    clear_c1();
    const bool to_sti = opcode != 0xD8;
    const bool pops = opcode == 0xDE;
    const unsigned dest = to_sti ? i : 0;
    if (empty(0) || empty(i)) {
        underflow(dest);
        if (pops && (control_word & FLAG_IE)) pop();
        return;
    }
    unsigned f = 0;
    // In the DC and DE forms the destination is ST(i): FSUBR ST(i),ST is ST(0) - ST(i).
    const unsigned op = to_sti && reg >= 4 ? reg ^ 1 : reg;
    const Fp80 r = arith_op(op, to_sti ? st(i) : st(0), to_sti ? st(0) : st(i), f);
    if (commit(dest, r, f) && pops) pop();
}

// The operand reads check their segment themselves; a fault on the second half of a
// 64-bit operand comes before anything changed, so no check of the whole is needed.
void CFpu::arith_mem(unsigned opcode, unsigned reg) {
    Fp80 m;
    unsigned conv = 0;
    switch (opcode) {
    case 0xD8:
        m = from_f32(rd32(m_ea), conv, false);
        break;
    case 0xDA:
        m = from_int(static_cast<int32_t>(rd32(m_ea)));
        break;
    case 0xDC:
        m = from_f64(rd64(m_ea), conv, false);
        break;
    default:
        m = from_int(static_cast<int16_t>(rd16(m_ea)));
        break;
    }
    clear_c1();
    if (reg == 2 || reg == 3) {
        if (empty(0)) {
            stack_fault_underflow();
            set_cc(0x4500);
            if (reg == 3 && (control_word & FLAG_IE)) pop();
            return;
        }
        compare_values(st(0), m, false, reg - 2, conv);
        return;
    }
    if (empty(0)) {
        underflow(0);
        return;
    }
    const Cls cm = classify(m), c0 = classify(st(0));
    // A NaN takes the NaN rule before the operand's denormal is reported.
    if (!is_nan(cm) && !is_nan(c0) && c0 != Cls::Unsupported && stops(conv)) {
        raise(conv);
        return;
    }
    if (is_nan(cm) || is_nan(c0) || c0 == Cls::Unsupported) conv = 0;
    unsigned f = conv;
    const Fp80 r = arith_op(reg, st(0), m, f);
    commit(0, r, f);
}
