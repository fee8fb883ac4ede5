// 80-bit extended arithmetic on integer significands (Intel SDM Vol. 1, chapter 4
// and 8: data types, rounding, exceptions and their masked responses).
#include "cpu/fpu/ext80.h"

namespace x87 {

using u128 = unsigned __int128;

namespace {

constexpr int32_t kBias = 0x3FFF;
constexpr int32_t kEmin = 1 - kBias;  // unbiased exponent of the smallest normal
constexpr int32_t kWrap = 24576;      // 3 x 2^13: scaling of unmasked over/underflow

// Unpacked finite operand: the value is sig x 2^(exp - 63); unpack leaves bit 63 set for every
// normal or denormal input.
struct Unp {
    bool sign;
    int32_t exp;  // unbiased exponent of bit 63
    uint64_t sig;
};

// __builtin_clzll is undefined for 0, so zero is given the count 64 explicitly.
inline unsigned clz64(uint64_t v) { return v ? static_cast<unsigned>(__builtin_clzll(v)) : 64; }
inline unsigned clz128(u128 v) {
    const uint64_t hi = static_cast<uint64_t>(v >> 64);
    return hi ? clz64(hi) : 64 + clz64(static_cast<uint64_t>(v));
}

// Shift right keeping a sticky bit for everything shifted out.
inline u128 shr_jam(u128 v, unsigned n) {
    if (n == 0) return v;
    // Shifts of 128 or more leave only the sticky bit: 1 if anything was nonzero.
    if (n >= 128) return v != 0;
    const u128 lost = v & ((u128(1) << n) - 1);
    return (v >> n) | (lost != 0);
}

// Normal or denormal (pseudo-denormal included) operand, normalised.
inline Unp unpack(Fp80 a) {
    Unp u{a.sign(), static_cast<int32_t>(a.exp()) - kBias, a.sig};
    // Exponent field 0 scales like field 1 (kEmin); the significand is then shifted up until bit
    // 63 is set. E.g. sig 1 gives lz 63 and exp kEmin - 63, while a pseudo-denormal, whose bit 63
    // is already set, keeps exp kEmin.
    if (a.exp() == 0) {
        u.exp = kEmin;
        const unsigned lz = clz64(u.sig);
        u.sig <<= lz;
        u.exp -= static_cast<int32_t>(lz);
    }
    return u;
}

// Rounding control sits in bits 10-11; round_up treats 0 as nearest-even, 1 as toward minus
// infinity, 2 as toward plus infinity and 3 as truncation.
inline unsigned rounding(unsigned cw) { return (cw >> 10) & 3; }
inline bool masked(unsigned cw, unsigned flag) { return (cw & flag) != 0; }

inline Fp80 signed_zero(bool sign) { return Fp80{0, static_cast<uint16_t>(sign ? 0x8000 : 0)}; }
inline Fp80 signed_inf(bool sign) {
    return Fp80{0x8000000000000000ull, static_cast<uint16_t>(sign ? 0xFFFF : 0x7FFF)};
}
inline Fp80 with_sign(Fp80 a, bool sign) {
    a.se = static_cast<uint16_t>((a.se & 0x7FFF) | (sign ? 0x8000 : 0));
    return a;
}
inline Fp80 quieted(Fp80 a) {
    a.sig |= 0x4000000000000000ull;
    return a;
}

// Whether the discarded part asks for the magnitude to be rounded up.
inline bool round_up(unsigned rc, bool sign, bool lsb, bool half, bool sticky) {
    switch (rc) {
    // Nearest rounds up above half, or on an exact half when the kept lsb is odd (ties to even).
    case 0: return half && (sticky || lsb);
    case 1: return sign && (half || sticky);
    case 2: return !sign && (half || sticky);
    default: return false;
    }
}

// Rounds the 128-bit magnitude `m` (top bit at 127, or below for denormals) to its
// top `p` bits. Returns the kept bits shifted back into place; `carry` when the
// rounding carried out of bit 127; `inexact`, `up` as found.
inline u128 round_bits(u128 m, unsigned p, unsigned rc, bool sign, bool& carry, bool& inexact,
                       bool& up) {
    // p is 24, 53 or 64 wherever this is called, so drop is at least 64 and half_bit is defined;
    // e.g. p 24 drops the low 104 bits.
    const unsigned drop = 128 - p;
    const u128 unit = u128(1) << drop;
    const u128 lost = m & (unit - 1);
    const u128 half_bit = u128(1) << (drop - 1);
    const bool half = (lost & half_bit) != 0;
    const bool sticky = (lost & (half_bit - 1)) != 0;
    const bool lsb = (m & unit) != 0;
    inexact = lost != 0;
    up = inexact && round_up(rc, sign, lsb, half, sticky);
    u128 kept = m - lost;
    carry = false;
    if (up) {
        const u128 sum = kept + unit;
        carry = sum < kept;  // wrapped past bit 127
        kept = sum;
    }
    return kept;
}

inline unsigned precision_of(unsigned cw) {
    // Precision control sits in bits 8-9: 0 gives 24, 2 gives 53 and 3 gives 64 bits. The value 1
    // yields 0, which round_pack turns into FLAG_BAD_PRECISION and the indefinite.
    switch ((cw >> 8) & 3) {
    case 0: return 24;
    case 2: return 53;
    case 3: return 64;
    default: return 0;
    }
}

Fp80 pack(bool sign, int32_t biased, uint64_t sig) {
    // Only the low 15 bits of biased are kept, so a caller that adds or subtracts kWrap gets the
    // exponent modulo 2^15.
    return Fp80{sig, static_cast<uint16_t>((biased & 0x7FFF) | (sign ? 0x8000 : 0))};
}

Fp80 from_magnitude(bool sign, uint64_t mag) {
    if (mag == 0) return signed_zero(sign);
    const unsigned lz = clz64(mag);
    // E.g. mag 5: lz 61, significand 0xA000000000000000, biased exponent kBias + 2 (5 = 1.25 x
    // 2^2).
    return pack(sign, kBias + 63 - static_cast<int32_t>(lz), mag << lz);
}

Fp80 nan_1op(Fp80 a, Cls c, unsigned& flags) {
    // Unsupported encodings give the indefinite with IE; an SNaN is quieted by setting bit 62 and
    // also raises IE; a QNaN passes through.
    if (c == Cls::Unsupported) {
        flags |= FLAG_IE;
        return kIndefinite;
    }
    if (c == Cls::SNaN) flags |= FLAG_IE;
    return quieted(a);
}

// Denormal operand: flags it and tells whether the operation must stop (unmasked).
inline bool denormal_stops(bool any_denormal, unsigned cw, unsigned& flags) {
    // FLAG_DE is recorded even when masked; callers return operand a unchanged when this says
    // stop.
    if (!any_denormal) return false;
    flags |= FLAG_DE;
    return !masked(cw, FLAG_DE);
}

}  // namespace

Cls classify(Fp80 a) {
    const unsigned e = a.exp();
    // With exponent 0 a set bit 63 (pseudo-denormal) is still classed Denormal.
    if (e == 0) return a.sig == 0 ? Cls::Zero : Cls::Denormal;
    if (!(a.sig >> 63)) return Cls::Unsupported;  // unnormal, pseudo-NaN, pseudo-infinity
    // Infinity needs every bit below the explicit integer bit clear; otherwise bit 62 separates
    // quiet from signalling NaNs.
    if (e == 0x7FFF) {
        if ((a.sig << 1) == 0) return Cls::Infinity;
        return (a.sig & 0x4000000000000000ull) ? Cls::QNaN : Cls::SNaN;
    }
    return Cls::Normal;
}

unsigned tag_of(Fp80 a) {
    const unsigned e = a.exp();
    // Tag values: 0 for a normal, 1 for zero, 2 for denormals, infinities, NaNs and unnormals.
    if (e == 0) return a.sig == 0 ? 1 : 2;
    if (e == 0x7FFF) return 2;
    return (a.sig >> 63) ? 0 : 2;
}

Fp80 propagate_nan(Fp80 a, Fp80 b, unsigned& flags) {
    const Cls ca = classify(a), cb = classify(b);
    if (ca == Cls::Unsupported || cb == Cls::Unsupported) {
        flags |= FLAG_IE;
        return kIndefinite;
    }
    if (ca == Cls::SNaN || cb == Cls::SNaN) flags |= FLAG_IE;
    // With only one NaN operand, that one is returned quieted.
    if (!is_nan(cb)) return quieted(a);
    if (!is_nan(ca)) return quieted(b);
    // Two NaNs: the larger significand (Intel SDM Vol. 1, table 4-7); of equal
    // significands the positive one.
    const uint64_t ma = a.sig & 0x7FFFFFFFFFFFFFFFull, mb = b.sig & 0x7FFFFFFFFFFFFFFFull;
    if (ma != mb) return quieted(ma > mb ? a : b);
    // Ties compare the whole sign and exponent word, so a positive NaN (sign bit clear) wins;
    // identical words keep a.
    return quieted(a.se <= b.se ? a : b);
}

Fp80 propagate_nan1(Fp80 a, unsigned& flags) { return nan_1op(a, classify(a), flags); }

Fp80 round_pack(bool sign, int32_t exp, uint64_t sig, uint64_t ext, unsigned cw, unsigned& flags,
                unsigned precision_bits) {
    // A nonzero precision_bits overrides the control word's precision field; remainder passes 64.
    const unsigned p = precision_bits ? precision_bits : precision_of(cw);
    if (p == 0) {
        flags |= FLAG_BAD_PRECISION;
        return kIndefinite;
    }
    // The common case in 64-bit arithmetic: a normalised significand whose exponent
    // stays inside the normal range even after rounding carries.
    if ((sig >> 63) && exp > kEmin - 1 && exp < 0x7FFE - kBias) {
        const unsigned drop = 64 - p;
        const uint64_t mask = drop ? (uint64_t(1) << drop) - 1 : 0;
        bool half, sticky;
        if (drop) {
            half = (sig >> (drop - 1)) & 1;
            sticky = (sig & (mask >> 1)) != 0 || ext != 0;
        } else {
            // With p 64 all of ext is discarded: its top bit is the half bit and the rest is
            // sticky.
            half = ext >> 63;
            sticky = (ext << 1) != 0;
        }
        uint64_t kept = sig & ~mask;
        int32_t biased = exp + kBias;
        if (half || sticky) {
            // C1 records that the magnitude was rounded up.
            const bool up = round_up(rounding(cw), sign, (sig >> drop) & 1, half, sticky);
            flags |= FLAG_PE | (up ? FLAG_C1 : 0);
            if (up) {
                kept += uint64_t(1) << drop;
                // All-ones kept bits wrap to zero when rounded up, so the result becomes 1.0 x
                // 2^(exp + 1).
                if (kept == 0) {
                    kept = 0x8000000000000000ull;
                    ++biased;
                }
            }
        }
        return pack(sign, biased, kept);
    }
    // The slow path normalises the full 128-bit magnitude so its leading bit sits at 127,
    // adjusting exp to match.
    u128 m = (u128(sig) << 64) | ext;
    if (m == 0) return signed_zero(sign);
    {
        const unsigned lz = clz128(m);
        m <<= lz;
        exp -= static_cast<int32_t>(lz);
    }
    const unsigned rc = rounding(cw);
    bool carry, inexact, up;
    int32_t biased = exp + kBias;
    if (biased <= 0) {
        // Tininess is detected after rounding (Intel SDM Vol. 1, 4.9.1.5): the value
        // rounded with an unbounded exponent is still below the smallest normal.
        round_bits(m, p, rc, sign, carry, inexact, up);
        // At biased 0 a carry out of this unbounded rounding reaches the smallest normal, so the
        // value is not tiny; below 0 it is always tiny. Only the carry from this rounding is used.
        const bool tiny = biased < 0 || !carry;
        if (masked(cw, FLAG_UE)) {
            // Shifting by 1 - biased aligns the value with exponent field 1 and keeps the lost
            // bits sticky, e.g. biased -2 shifts 3 places. Masked underflow sets UE only when the
            // result is also inexact.
            m = shr_jam(m, static_cast<unsigned>(1 - biased));
            u128 kept = round_bits(m, p, rc, sign, carry, inexact, up);
            if (inexact) {
                flags |= FLAG_PE | (up ? FLAG_C1 : 0);
                if (tiny) flags |= FLAG_UE;
            }
            const uint64_t s = static_cast<uint64_t>(kept >> 64);
            if (s == 0) return signed_zero(sign);
            // Bit 63 set after rounding means the denormal carried into the smallest normal,
            // encoded with exponent field 1; otherwise the field is 0.
            return pack(sign, (s >> 63) ? 1 : 0, s);
        }
        if (tiny) {
            u128 kept = round_bits(m, p, rc, sign, carry, inexact, up);
            if (carry) {
                kept = u128(1) << 127;
                ++biased;
            }
            if (inexact) flags |= FLAG_PE | (up ? FLAG_C1 : 0);
            flags |= FLAG_UE;
            // Unmasked underflow delivers the rounded significand with the exponent raised by
            // kWrap, reduced to 15 bits by pack.
            return pack(sign, biased + kWrap, static_cast<uint64_t>(kept >> 64));
        }
    }
    u128 kept = round_bits(m, p, rc, sign, carry, inexact, up);
    if (carry) {
        kept = u128(1) << 127;
        ++biased;
    }
    if (biased >= 0x7FFF) {
        if (!masked(cw, FLAG_OE)) {
            flags |= FLAG_OE;
            if (inexact) flags |= FLAG_PE | (up ? FLAG_C1 : 0);
            // Unmasked overflow keeps the rounded significand and lowers the exponent by kWrap
            // instead.
            return pack(sign, biased - kWrap, static_cast<uint64_t>(kept >> 64));
        }
        flags |= FLAG_OE | FLAG_PE;
        // Masked overflow gives infinity for nearest and for directed rounding toward the result's
        // sign; otherwise the largest finite value at precision p, e.g. p 24 gives the top 24
        // significand bits set with biased 0x7FFE.
        const bool to_inf = rc == 0 || (rc == 1 && sign) || (rc == 2 && !sign);
        if (to_inf) {
            flags |= FLAG_C1;
            return signed_inf(sign);
        }
        const uint64_t largest = ~0ull << (64 - p);
        return pack(sign, 0x7FFE, largest);
    }
    if (inexact) flags |= FLAG_PE | (up ? FLAG_C1 : 0);
    return pack(sign, biased, static_cast<uint64_t>(kept >> 64));
}

Fp80 add(Fp80 a, Fp80 b, bool subtract, unsigned cw, unsigned& flags) {
    const Cls ca = classify(a), cb = classify(b);
    if (ca >= Cls::QNaN || cb >= Cls::QNaN) return propagate_nan(a, b, flags);
    if (denormal_stops(ca == Cls::Denormal || cb == Cls::Denormal, cw, flags)) return a;
    const bool sa = a.sign();
    const bool sb = b.sign() != subtract;
    if (ca == Cls::Infinity || cb == Cls::Infinity) {
        if (ca == Cls::Infinity && cb == Cls::Infinity && sa != sb) {
            flags |= FLAG_IE;
            return kIndefinite;
        }
        return ca == Cls::Infinity ? a : signed_inf(sb);
    }
    // Opposite-signed zeros sum to -0 only when rounding toward minus infinity (rc 1).
    if (ca == Cls::Zero && cb == Cls::Zero) return signed_zero(sa == sb ? sa : rounding(cw) == 1);
    if (ca == Cls::Zero) {
        const Unp ub = unpack(b);
        // A single zero operand returns the other one rounded to the current precision, which can
        // raise PE for 64-bit values at lower precision.
        return round_pack(sb, ub.exp, ub.sig, 0, cw, flags);
    }
    if (cb == Cls::Zero) {
        const Unp ua = unpack(a);
        return round_pack(sa, ua.exp, ua.sig, 0, cw, flags);
    }
    Unp x = unpack(a), y = unpack(b);
    x.sign = sa;
    y.sign = sb;
    // Swapping puts the larger magnitude in x, so subtraction never goes negative and the result
    // takes x's sign.
    if (x.exp < y.exp || (x.exp == y.exp && x.sig < y.sig)) {
        const Unp t = x;
        x = y;
        y = t;
    }
    // Shifting by 63 moves bit 63 to bit 126, leaving bit 127 free for the carry of an addition;
    // the smaller operand is aligned with a sticky bit.
    const u128 mx = u128(x.sig) << 63;
    const u128 my = shr_jam(u128(y.sig) << 63, static_cast<unsigned>(x.exp - y.exp));
    u128 m;
    if (x.sign == y.sign) {
        m = mx + my;
    } else {
        m = mx - my;
        // Exact cancellation gives +0, or -0 when rounding toward minus infinity.
        if (m == 0) return signed_zero(rounding(cw) == 1);
    }
    const unsigned lz = clz128(m);
    m <<= lz;
    // Before normalising, x's leading bit is at 126, so lz 1 keeps x.exp and a carry into bit 127
    // (lz 0) adds one.
    return round_pack(x.sign, x.exp + 1 - static_cast<int32_t>(lz), static_cast<uint64_t>(m >> 64),
                      static_cast<uint64_t>(m), cw, flags);
}

Fp80 mul(Fp80 a, Fp80 b, unsigned cw, unsigned& flags) {
    const Cls ca = classify(a), cb = classify(b);
    if (ca >= Cls::QNaN || cb >= Cls::QNaN) return propagate_nan(a, b, flags);
    if (denormal_stops(ca == Cls::Denormal || cb == Cls::Denormal, cw, flags)) return a;
    const bool sign = a.sign() != b.sign();
    if (ca == Cls::Infinity || cb == Cls::Infinity) {
        if (ca == Cls::Zero || cb == Cls::Zero) {
            flags |= FLAG_IE;
            return kIndefinite;
        }
        return signed_inf(sign);
    }
    if (ca == Cls::Zero || cb == Cls::Zero) return signed_zero(sign);
    const Unp x = unpack(a), y = unpack(b);
    // The product of two significands with bit 63 set lies in [2^126, 2^128), so lz is 0 or 1.
    u128 m = u128(x.sig) * y.sig;
    const unsigned lz = clz128(m);
    m <<= lz;
    int32_t exp = x.exp + y.exp + 1 - static_cast<int32_t>(lz);
    if (exp < -2 * kWrap) exp = -2 * kWrap;
    return round_pack(sign, exp, static_cast<uint64_t>(m >> 64), static_cast<uint64_t>(m), cw, flags);
}

Fp80 div(Fp80 a, Fp80 b, unsigned cw, unsigned& flags) {
    const Cls ca = classify(a), cb = classify(b);
    if (ca >= Cls::QNaN || cb >= Cls::QNaN) return propagate_nan(a, b, flags);
    const bool sign = a.sign() != b.sign();
    if ((ca == Cls::Infinity && cb == Cls::Infinity) || (ca == Cls::Zero && cb == Cls::Zero)) {
        flags |= FLAG_IE;
        return kIndefinite;
    }
    // A zero divisor is reported alone, even with a denormal dividend.
    if (cb == Cls::Zero && ca != Cls::Infinity) {
        flags |= FLAG_ZE;
        return signed_inf(sign);
    }
    // The denormal check follows the invalid and zero-divide cases, so those take precedence.
    if (denormal_stops(ca == Cls::Denormal || cb == Cls::Denormal, cw, flags)) return a;
    if (ca == Cls::Infinity) return signed_inf(sign);
    if (cb == Cls::Infinity) return signed_zero(sign);
    if (ca == Cls::Zero) return signed_zero(sign);
    const Unp x = unpack(a), y = unpack(b);
    // Both significands are in [2^63, 2^64), so q = x.sig x 2^64 / y.sig lies between 2^63 and
    // 2^65; q2 adds 64 more quotient bits from the remainder, and sticky records any remainder
    // left.
    const u128 n = u128(x.sig) << 64;
    const u128 q = n / y.sig;  // between 2^63 and 2^65
    const uint64_t r = static_cast<uint64_t>(n % y.sig);
    const u128 n2 = u128(r) << 64;
    const uint64_t q2 = static_cast<uint64_t>(n2 / y.sig);
    const bool sticky = (n2 % y.sig) != 0;
    // The base exponent assumes x.sig < y.sig (ratio in [0.5, 1)). When q reaches bit 64 the ratio
    // is at least 1, so the bits shift down one place, q2's dropped bit folds into sticky and exp
    // gains one.
    int32_t exp = x.exp - y.exp - 1;
    u128 m;
    if (q >> 64) {
        m = (q << 63) | (q2 >> 1) | (q2 & 1) | sticky;
        ++exp;
    } else {
        m = (q << 64) | q2 | sticky;
    }
    return round_pack(sign, exp, static_cast<uint64_t>(m >> 64), static_cast<uint64_t>(m), cw, flags);
}

Fp80 sqrt(Fp80 a, unsigned cw, unsigned& flags) {
    const Cls c = classify(a);
    if (c >= Cls::QNaN) return nan_1op(a, c, flags);
    // Zero, including -0, is returned as is before the sign test; any other negative input is
    // invalid.
    if (c == Cls::Zero) return a;
    if (a.sign()) {
        flags |= FLAG_IE;
        return kIndefinite;
    }
    if (c == Cls::Infinity) return a;
    if (denormal_stops(c == Cls::Denormal, cw, flags)) return a;
    const Unp x = unpack(a);
    // sqrt(sig x 2^(e-63)): make the exponent even and take the integer root of a
    // 128-bit radicand whose root has exactly 64 bits.
    const bool odd = (x.exp & 1) != 0;
    // Even exp: sig << 63 lies in [2^126, 2^127) and the root in [2^63, 2^63.5); odd exp: sig <<
    // 64 lies in [2^127, 2^128) and the root in [2^63.5, 2^64). Subtracting 1 first keeps the
    // halving exact for negative exponents.
    const u128 radicand = u128(x.sig) << (odd ? 64 : 63);
    const int32_t exp = (x.exp - (odd ? 1 : 0)) / 2;
    // Digit-by-digit integer root: bit runs over powers of four from 2^126 downward, root collects
    // the result, and rem ends as radicand - root^2.
    u128 rem = radicand, root = 0, bit = u128(1) << 126;
    while (bit) {
        if (rem >= root + bit) {
            rem -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    // root^2 <= radicand < (root + 1)^2; the next bit is set when the remainder
    // exceeds the root (the square root of an integer is never a half-integer).
    const uint64_t r = static_cast<uint64_t>(root);
    uint64_t ext = 0;
    // (root + 1/2)^2 = root^2 + root + 1/4, so with an integer rem the exact root passes root +
    // 1/2 precisely when rem > root.
    if (rem > root) ext |= 0x8000000000000000ull;
    if (rem != 0) ext |= 1;
    return round_pack(false, exp, r, ext, cw, flags);
}

Fp80 round_to_int(Fp80 a, unsigned cw, unsigned& flags) {
    const Cls c = classify(a);
    if (c >= Cls::QNaN) return nan_1op(a, c, flags);
    if (c == Cls::Zero || c == Cls::Infinity) return a;
    if (denormal_stops(c == Cls::Denormal, cw, flags)) return a;
    const Unp x = unpack(a);
    // At exp 63 or more the significand has no fraction bits, so the value is already an integer.
    if (x.exp >= 63) return a;
    const unsigned rc = rounding(cw);
    if (x.exp < 0) {
        // For |a| < 1 only exp -1 ([0.5, 1)) reaches half; exactly 0.5 (sig 2^63) is a tie with
        // even lsb 0, and anything else is sticky. The result is ±1 or ±0.
        const bool half = x.exp == -1;
        const bool up = round_up(rc, x.sign, false, half, !half || x.sig != 0x8000000000000000ull);
        flags |= FLAG_PE | (up ? FLAG_C1 : 0);
        return up ? with_sign(kOne, x.sign) : signed_zero(x.sign);
    }
    const unsigned frac = 63 - static_cast<unsigned>(x.exp);
    if (frac == 0) return a;
    uint64_t ip = x.sig >> frac;
    const uint64_t lost = x.sig & ((1ull << frac) - 1);
    if (lost == 0) return a;
    const uint64_t half_bit = 1ull << (frac - 1);
    // E.g. 2.5 at nearest: exp 1, frac 62, ip 2, and lost is exactly the half bit with ip even, so
    // the result stays 2; 3.5 goes to 4.
    const bool up = round_up(rc, x.sign, ip & 1, (lost & half_bit) != 0, (lost & (half_bit - 1)) != 0);
    if (up) ++ip;
    flags |= FLAG_PE | (up ? FLAG_C1 : 0);
    return from_magnitude(x.sign, ip);
}

Fp80 scale(Fp80 a, int32_t n, unsigned cw, unsigned& flags) {
    const Cls c = classify(a);
    if (c >= Cls::QNaN) return nan_1op(a, c, flags);
    if (c == Cls::Zero || c == Cls::Infinity) return a;
    if (denormal_stops(c == Cls::Denormal, cw, flags)) return a;
    const Unp x = unpack(a);
    // Clamping keeps x.exp + n far from int32 overflow while still past both ends of the exponent
    // range, so round_pack reports the over- or underflow.
    if (n > 70000) n = 70000;
    if (n < -70000) n = -70000;
    return round_pack(x.sign, x.exp + n, x.sig, 0, cw, flags);
}

Fp80 remainder(Fp80 a, Fp80 b, bool nearest, unsigned cw, unsigned& flags, unsigned& cc) {
    cc = 0;
    const Cls ca = classify(a), cb = classify(b);
    if (ca >= Cls::QNaN || cb >= Cls::QNaN) return propagate_nan(a, b, flags);
    if (ca == Cls::Infinity || cb == Cls::Zero) {
        flags |= FLAG_IE;
        return kIndefinite;
    }
    if (denormal_stops(ca == Cls::Denormal || cb == Cls::Denormal, cw, flags)) return a;
    if (ca == Cls::Zero) return a;
    // A denormal dividend comes back normalised where the encoding allows it (a
    // pseudo-denormal becomes the equal normal number).
    if (cb == Cls::Infinity) return ca == Cls::Denormal ? round_pack(a.sign(), unpack(a).exp, unpack(a).sig, 0, cw, flags, 64) : a;
    const Unp x = unpack(a), y = unpack(b);
    const int32_t d = x.exp - y.exp;
    bool sign = x.sign;
    if (d < 0) {
        // A negative d means |a| < |b|, so the quotient is 0 unless rounding to nearest with |a| >
        // |b|/2, which needs d -1 and a larger significand. E.g. a 3, b 4: m wraps to 2^64 -
        // 0xC000000000000000 = 2^62 at exp 1, i.e. 1, returned as -1.
        if (nearest && d == -1 && x.sig > y.sig) {
            // |a| is above half of |b|: quotient 1, remainder b - a.
            // b - a = (2 sig_b - sig_a) x 2^(exp_a - 63), below sig_b.
            const uint64_t m = (y.sig << 1) - x.sig;
            // C1 reports the quotient's low bit, here 1.
            cc = 0x0200;
            return round_pack(!sign, x.exp, m, 0, cw, flags, 64);
        }
        if (ca == Cls::Denormal) return round_pack(x.sign, x.exp, x.sig, 0, cw, flags, 64);
        return a;
    }
    // Reduce by at most 63 exponent steps at once; a larger difference gives a
    // partial remainder (C2 set) reduced by 32 + (d mod 32) (Intel SDM Vol. 2A, FPREM).
    const bool partial = d >= 64;
    // E.g. d 100 reduces by 32 + 4 = 36 steps this round, with the divisor aligned at y.exp + 64.
    const int32_t steps = partial ? 32 + (d % 32) : d;
    const int32_t align = y.exp + (d - steps);  // exponent of the divisor's bit 63
    u128 r = x.sig;
    uint64_t q = 0;
    // Restoring long division yields steps + 1 quotient bits; r stays below 2 x y.sig, and the
    // last step is not shifted so r keeps the divisor's scale.
    for (int32_t k = 0; k <= steps; ++k) {
        q <<= 1;
        if (r >= y.sig) {
            r -= y.sig;
            q |= 1;
        }
        if (k < steps) r <<= 1;
    }
    if (!partial && nearest) {
        const u128 twice = r << 1;
        // When r exceeds half the divisor, or equals it with an odd quotient, one more divisor is
        // taken: the quotient grows, the remainder becomes y.sig - r and its sign flips.
        if (twice > y.sig || (twice == y.sig && (q & 1))) {
            ++q;
            r = y.sig - r;
            sign = !sign;
        }
    }
    if (partial) {
        cc = 0x0400;
    } else {
        // Quotient bits 0, 1 and 2 go to status bits 9 (C1), 14 (C3) and 8 (C0); a partial
        // remainder sets only C2 (bit 10).
        cc = ((q & 1) ? 0x0200 : 0) | ((q & 2) ? 0x4000 : 0) | ((q & 4) ? 0x0100 : 0);
    }
    // A zero remainder keeps the dividend's sign.
    if (r == 0) return signed_zero(x.sign);
    // r is below 2^64, so it is exact at 64-bit precision; align gives its scale.
    return round_pack(sign, align, static_cast<uint64_t>(r), 0, cw, flags, 64);
}

// Returns 0 when a > b, 1 when a < b, 2 when equal and 3 when unordered.
unsigned compare(Fp80 a, Fp80 b, bool quiet, unsigned& flags) {
    const Cls ca = classify(a), cb = classify(b);
    if (ca == Cls::Unsupported || cb == Cls::Unsupported) {
        flags |= FLAG_IE;
        return 3;
    }
    if (is_nan(ca) || is_nan(cb)) {
        // A quiet compare raises IE only for a signalling NaN; any other compare raises it for
        // every NaN.
        if (!quiet || ca == Cls::SNaN || cb == Cls::SNaN) flags |= FLAG_IE;
        return 3;
    }
    // DE is only flagged here; no masked check stops the compare.
    if (ca == Cls::Denormal || cb == Cls::Denormal) flags |= FLAG_DE;
    const bool za = ca == Cls::Zero, zb = cb == Cls::Zero;
    // Zeros are handled before signs, so +0 and -0 compare equal.
    if (za && zb) return 2;
    const bool sa = a.sign(), sb = b.sign();
    if (za) return sb ? 0 : 1;
    if (zb) return sa ? 1 : 0;
    if (sa != sb) return sa ? 1 : 0;
    // Infinity gets exponent 0x10000, above every finite exponent, with sig 0, so same-signed
    // infinities compare equal.
    const Unp x = ca == Cls::Infinity ? Unp{sa, 0x10000, 0} : unpack(a);
    const Unp y = cb == Cls::Infinity ? Unp{sb, 0x10000, 0} : unpack(b);
    if (x.exp == y.exp && x.sig == y.sig) return 2;
    const bool greater_mag = x.exp != y.exp ? x.exp > y.exp : x.sig > y.sig;
    // For negative operands the larger magnitude is the smaller value.
    return (greater_mag != sa) ? 0 : 1;
}

// ---- memory formats ----

namespace {

Fp80 from_ieee(uint64_t v, unsigned frac_bits, unsigned exp_bits, unsigned& flags, bool signal_snan) {
    const bool sign = (v >> (frac_bits + exp_bits)) & 1;
    const uint64_t emax = (1ull << exp_bits) - 1;
    const uint64_t e = (v >> frac_bits) & emax;
    const uint64_t frac = v & ((1ull << frac_bits) - 1);
    const int32_t bias = static_cast<int32_t>(emax >> 1);
    // up moves the stored fraction to just below the explicit integer bit 63.
    const unsigned up = 63 - frac_bits;
    if (e == 0) {
        if (frac == 0) return signed_zero(sign);
        flags |= FLAG_DE;
        // E.g. binary32 frac 1: lz 63 and unbiased exponent 1 - 127 - 23 = -149, so 2^-149 loads
        // as a normal extended value.
        const unsigned lz = clz64(frac);
        // frac x 2^(1 - bias - frac_bits)
        return pack(sign, 1 - bias - static_cast<int32_t>(frac_bits) + 63 - static_cast<int32_t>(lz) + kBias,
                    frac << lz);
    }
    if (e == emax) {
        Fp80 r = pack(sign, 0x7FFF, 0x8000000000000000ull | (frac << up));
        // A NaN with its top fraction bit clear is signalling; it raises IE and is quieted only
        // when signal_snan asks.
        if (signal_snan && frac != 0 && !(frac >> (frac_bits - 1))) {
            flags |= FLAG_IE;
            r = quieted(r);
        }
        return r;
    }
    return pack(sign, static_cast<int32_t>(e) - bias + kBias, 0x8000000000000000ull | (frac << up));
}

// Stores to a binary interchange format with `p` significand bits.
bool to_ieee(Fp80 a, unsigned p, unsigned exp_bits, unsigned cw, unsigned& flags, uint64_t& out) {
    const unsigned frac_bits = p - 1;
    const uint64_t emax = (1ull << exp_bits) - 1;
    const int32_t bias = static_cast<int32_t>(emax >> 1);
    const uint64_t sign_bit = uint64_t(a.sign()) << (frac_bits + exp_bits);
    const uint64_t inf_bits = sign_bit | (emax << frac_bits);
    const Cls c = classify(a);
    switch (c) {
    case Cls::Zero: out = sign_bit; return true;
    case Cls::Infinity: out = inf_bits; return true;
    case Cls::Unsupported:
        flags |= FLAG_IE;
        // Unsupported inputs store the default NaN, with the sign, every exponent bit and the top
        // fraction bit set; false comes back only when IE is unmasked.
        out = (~0ull << (frac_bits - 1)) & (~0ull >> (63 - frac_bits - exp_bits));
        return masked(cw, FLAG_IE);
    case Cls::SNaN:
    case Cls::QNaN:
        if (c == Cls::SNaN) {
            flags |= FLAG_IE;
            // An unmasked signalling NaN stores nothing and returns false.
            if (!masked(cw, FLAG_IE)) return false;
        }
        // The NaN payload is the fraction below the integer bit, truncated to frac_bits, with the
        // quiet bit forced on.
        out = inf_bits | ((a.sig >> (63 - frac_bits)) & ((1ull << frac_bits) - 1)) | (1ull << (frac_bits - 1));
        return true;
    default: break;
    }
    // Stores do not report denormal operands (the host x87 does not either).
    const Unp x = unpack(a);
    const unsigned rc = rounding(cw);
    const int32_t emin = 1 - bias;
    // Normal results that cannot overflow even when rounding carries: 64-bit rounding.
    if (x.exp >= emin && x.exp < bias) {
        const unsigned drop = 64 - p;
        const uint64_t mask = (uint64_t(1) << drop) - 1;
        const uint64_t lost = x.sig & mask;
        uint64_t kept = x.sig >> drop;
        int32_t e = x.exp;
        if (lost) {
            const bool half = (lost >> (drop - 1)) & 1;
            const bool sticky = (lost & (mask >> 1)) != 0;
            const bool up = round_up(rc, x.sign, kept & 1, half, sticky);
            flags |= FLAG_PE | (up ? FLAG_C1 : 0);
            // A carry past bit p (e.g. binary32 all ones at p 24) halves kept and raises e; the
            // hidden bit is masked off when packing.
            if (up && ++kept >> p) {
                kept >>= 1;
                ++e;
            }
        }
        out = sign_bit | (uint64_t(e + bias) << frac_bits) | (kept & ((uint64_t(1) << frac_bits) - 1));
        return true;
    }
    u128 m = u128(x.sig) << 64;
    int32_t e = x.exp;
    bool carry, inexact, up;
    if (e < emin) {
        round_bits(m, p, rc, x.sign, carry, inexact, up);
        // Same after-rounding tininess test as round_pack: at emin - 1 a carry reaches the
        // smallest normal.
        const bool tiny = e < emin - 1 || !carry;
        // Unmasked tiny underflow stores nothing and returns false.
        if (!masked(cw, FLAG_UE) && tiny) {
            flags |= FLAG_UE;
            return false;
        }
        // Aligns to the denormal scale 2^emin; UE is set only when the value is tiny and inexact.
        m = shr_jam(m, static_cast<unsigned>(emin - e));
        u128 kept = round_bits(m, p, rc, x.sign, carry, inexact, up);
        if (inexact) {
            if (tiny) flags |= FLAG_UE;
            flags |= FLAG_PE | (up ? FLAG_C1 : 0);
        }
        const uint64_t s = static_cast<uint64_t>(kept >> (128 - p));
        // A carry into the hidden bit turns the denormal into the smallest normal,
        // which the same bit pattern already encodes.
        out = sign_bit | s;
        return true;
    }
    u128 kept = round_bits(m, p, rc, x.sign, carry, inexact, up);
    if (carry) {
        kept = u128(1) << 127;
        ++e;
    }
    if (e > bias) {
        if (!masked(cw, FLAG_OE)) {
            flags |= FLAG_OE;
            return false;
        }
        flags |= FLAG_OE | FLAG_PE;
        const bool to_inf = rc == 0 || (rc == 1 && x.sign) || (rc == 2 && !x.sign);
        if (to_inf) {
            flags |= FLAG_C1;
            out = inf_bits;
        } else {
            // The largest finite value has exponent field emax - 1 and an all-ones fraction.
            out = sign_bit | ((emax - 1) << frac_bits) | ((1ull << frac_bits) - 1);
        }
        return true;
    }
    if (inexact) flags |= FLAG_PE | (up ? FLAG_C1 : 0);
    const uint64_t s = static_cast<uint64_t>(kept >> (128 - p)) & ((1ull << frac_bits) - 1);
    out = sign_bit | (uint64_t(e + bias) << frac_bits) | s;
    return true;
}

// Rounds to an integer magnitude (up to 2^64); false when 2^64 or more.
bool integer_magnitude(Fp80 a, unsigned cw, unsigned& flags, u128& mag) {
    const Unp x = unpack(a);
    // exp 64 or more means the value is at least 2^64.
    if (x.exp >= 64) return false;
    const unsigned rc = rounding(cw);
    if (x.exp < 0) {
        const bool half = x.exp == -1;
        const bool up = round_up(rc, x.sign, false, half, !half || x.sig != 0x8000000000000000ull);
        flags |= FLAG_PE | (up ? FLAG_C1 : 0);
        mag = up ? 1 : 0;
        return true;
    }
    const unsigned frac = 63 - static_cast<unsigned>(x.exp);
    // u128 because rounding can carry an exp 63 value up to 2^64.
    u128 ip = frac ? (x.sig >> frac) : x.sig;
    const uint64_t lost = frac ? (x.sig & ((1ull << frac) - 1)) : 0;
    if (lost) {
        const uint64_t half_bit = 1ull << (frac - 1);
        const bool up = round_up(rc, x.sign, static_cast<bool>(ip & 1), (lost & half_bit) != 0,
                                 (lost & (half_bit - 1)) != 0);
        if (up) ++ip;
        flags |= FLAG_PE | (up ? FLAG_C1 : 0);
    }
    mag = ip;
    return true;
}

}  // namespace

Fp80 from_f32(uint32_t v, unsigned& flags, bool signal_snan) { return from_ieee(v, 23, 8, flags, signal_snan); }
Fp80 from_f64(uint64_t v, unsigned& flags, bool signal_snan) { return from_ieee(v, 52, 11, flags, signal_snan); }

Fp80 from_int(int64_t v) {
    const bool sign = v < 0;
    // Negating as unsigned gives INT64_MIN the magnitude 2^63 without signed overflow.
    const uint64_t mag = sign ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    return mag ? from_magnitude(sign, mag) : kPlusZero;
}

Fp80 from_bcd(const uint8_t bcd[10]) {
    uint64_t v = 0;
    // Bytes 8 down to 0 hold digit pairs from the most significant down, high nibble first; byte 9
    // supplies only the sign (0x80).
    for (int k = 8; k >= 0; --k) v = (v * 10 + (bcd[k] >> 4)) * 10 + (bcd[k] & 15);
    return from_magnitude((bcd[9] & 0x80) != 0, v);
}

bool to_f32(Fp80 a, unsigned cw, unsigned& flags, uint32_t& out) {
    uint64_t v = 0;
    // binary32 has 24 significand bits and 8 exponent bits.
    const bool ok = to_ieee(a, 24, 8, cw, flags, v);
    out = static_cast<uint32_t>(v);
    return ok;
}

bool to_f64(Fp80 a, unsigned cw, unsigned& flags, uint64_t& out) { return to_ieee(a, 53, 11, cw, flags, out); }

bool to_int(Fp80 a, unsigned bits, unsigned cw, unsigned& flags, int64_t& out) {
    // The integer indefinite has only the sign bit of a bits-wide integer set, sign-extended to 64
    // bits, e.g. -32768 for 16 bits.
    const int64_t indefinite = static_cast<int64_t>(~0ull << (bits - 1));
    const Cls c = classify(a);
    if (c == Cls::Zero) {
        out = 0;
        return true;
    }
    u128 mag = 0;
    unsigned f = 0;
    // Infinities, NaNs and unsupported encodings are invalid.
    bool ok = c == Cls::Normal || c == Cls::Denormal;
    if (ok) ok = integer_magnitude(a, cw, f, mag);
    // Negative results may reach 2^(bits-1), positive ones 2^(bits-1) - 1; e.g. 16 bits accepts
    // -32768 but not 32768.
    const u128 limit = (u128(1) << (bits - 1)) - (a.sign() ? 0 : 1);
    if (!ok || mag > limit) {
        flags |= FLAG_IE;
        out = indefinite;
        return masked(cw, FLAG_IE);
    }
    // The precision flags are merged only for results that are stored.
    flags |= f;
    const uint64_t m = static_cast<uint64_t>(mag);
    out = a.sign() ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
    return true;
}

bool to_bcd(Fp80 a, unsigned cw, unsigned& flags, uint8_t out[10]) {
    const Cls c = classify(a);
    u128 mag = 0;
    unsigned f = 0;
    bool ok = c == Cls::Zero || c == Cls::Normal || c == Cls::Denormal;
    if (ok && c != Cls::Zero) ok = integer_magnitude(a, cw, f, mag);
    // 18 decimal digits are the limit.
    if (!ok || mag > 999999999999999999ull) {
        flags |= FLAG_IE;
        // An invalid store writes the packed BCD indefinite: bytes 0-6 zero, then 0xC0, 0xFF,
        // 0xFF.
        for (unsigned k = 0; k < 7; ++k) out[k] = 0;
        out[7] = 0xC0;
        out[8] = out[9] = 0xFF;
        return masked(cw, FLAG_IE);
    }
    flags |= f;
    uint64_t v = static_cast<uint64_t>(mag);
    // Least significant digits first: byte k holds digit 2k in its low nibble and digit 2k+1 in
    // its high nibble.
    for (unsigned k = 0; k < 9; ++k) {
        const unsigned lo = static_cast<unsigned>(v % 10);
        v /= 10;
        const unsigned hi = static_cast<unsigned>(v % 10);
        v /= 10;
        out[k] = static_cast<uint8_t>(hi << 4 | lo);
    }
    out[9] = a.sign() ? 0x80 : 0;
    return true;
}

}  // namespace x87
