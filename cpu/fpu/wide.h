// Working precision of the transcendental instructions: a sign, a 32-bit exponent and
// a 128-bit significand, all integer arithmetic. Kernels evaluate their series in it
// and round once into the 80-bit format, so the 64-bit result is almost always the
// correctly rounded one (the x87 itself promises less than 1 ulp, Intel SDM Vol. 1,
// 8.3.10).
#pragma once

#include <cstdint>

#include "cpu/fpu/ext80.h"

namespace x87 {

using u128 = unsigned __int128;

// value = m x 2^(e - 127); m has bit 127 set, or is 0 for zero.
struct Wide {
    bool neg = false;
    int32_t e = 0;
    u128 m = 0;

    bool zero() const { return m == 0; }
};

Wide wide_from(Fp80 a);  // a normal or denormal operand (pseudo-denormals included)
Wide wide_int(int64_t v);
Wide wide_neg(Wide a);
Wide wide_add(Wide a, Wide b);
Wide wide_sub(Wide a, Wide b);
Wide wide_mul(Wide a, Wide b);
Wide wide_div(Wide a, Wide b);
// -1 a < b, 0 equal, 1 a > b.
int wide_cmp(Wide a, Wide b);
// Rounds to the 64-bit significand to nearest; exceptions of the result (overflow,
// underflow, precision with C1) by the masks of `cw`.
Fp80 wide_round(Wide a, unsigned cw, unsigned& flags);

Wide wide_pi();
Wide wide_ln2();

// Kernels.
// sin |x| and cos |x| for |x| below 2^63, reduced by multiples of pi/2 as the x87
// reduces them (with its own 66-bit pi).
void wide_sincos(Fp80 x, Wide& s, Wide& c);
Wide wide_atan2(Wide y, Wide x);  // y, x finite and non-zero
Wide wide_log2(Wide x);           // x positive
Wide wide_log2p1(Wide x);         // log2(1 + x), x above -1
Wide wide_exp2m1(Wide x);         // 2^x - 1, |x| at most 1

}  // namespace x87
