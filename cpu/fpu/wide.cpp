// 128-bit working precision and the series of the transcendental instructions.
#include "cpu/fpu/wide.h"

namespace x87 {

namespace {

constexpr uint64_t kTop = 0x8000000000000000ull;

inline unsigned clz128(u128 v) {
    const uint64_t hi = static_cast<uint64_t>(v >> 64);
    if (hi) return static_cast<unsigned>(__builtin_clzll(hi));
    const uint64_t lo = static_cast<uint64_t>(v);
    return lo ? 64 + static_cast<unsigned>(__builtin_clzll(lo)) : 128;
}

inline Wide normalised(bool neg, int32_t e, u128 m) {
    if (m == 0) return Wide{};
    const unsigned lz = clz128(m);
    return Wide{neg, e - static_cast<int32_t>(lz), m << lz};
}

inline u128 make128(uint64_t hi, uint64_t lo) { return (u128(hi) << 64) | lo; }

// Division by a small integer (the series' factorials and odd denominators).
Wide div_small(Wide a, uint64_t k) {
    if (a.zero()) return a;
    const u128 q = a.m / k;
    const u128 r = a.m % k;
    const unsigned lz = clz128(q);
    // Bring in the quotient bits below the integer part from the remainder.
    const u128 low = lz ? (r << lz) / k : 0;
    return Wide{a.neg, a.e - static_cast<int32_t>(lz), (q << lz) | low};
}

// Stop a series once its term is below the sum by this many binary places.
constexpr int32_t kNegligible = 132;

inline bool negligible(const Wide& term, const Wide& sum) {
    return term.zero() || (!sum.zero() && term.e < sum.e - kNegligible);
}

}  // namespace

Wide wide_from(Fp80 a) {
    int32_t e = static_cast<int32_t>(a.exp()) - 0x3FFF;
    if (a.exp() == 0) e = 1 - 0x3FFF;
    return normalised(a.sign(), e, u128(a.sig) << 64);
}

Wide wide_int(int64_t v) {
    const bool neg = v < 0;
    const uint64_t mag = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    return normalised(neg, 127, mag);
}

Wide wide_neg(Wide a) {
    if (!a.zero()) a.neg = !a.neg;
    return a;
}

Wide wide_add(Wide a, Wide b) {
    if (a.zero()) return b;
    if (b.zero()) return a;
    if (a.e < b.e || (a.e == b.e && a.m < b.m)) {
        const Wide t = a;
        a = b;
        b = t;
    }
    const int32_t d = a.e - b.e;
    if (d >= 127) return a;
    const u128 ma = a.m >> 1;
    const u128 mb = (b.m >> 1) >> d;
    const u128 s = a.neg == b.neg ? ma + mb : ma - mb;
    return normalised(a.neg, a.e + 1, s);
}

Wide wide_sub(Wide a, Wide b) { return wide_add(a, wide_neg(b)); }

Wide wide_mul(Wide a, Wide b) {
    if (a.zero() || b.zero()) return Wide{};
    const uint64_t ah = static_cast<uint64_t>(a.m >> 64), al = static_cast<uint64_t>(a.m);
    const uint64_t bh = static_cast<uint64_t>(b.m >> 64), bl = static_cast<uint64_t>(b.m);
    const u128 hh = u128(ah) * bh, hl = u128(ah) * bl, lh = u128(al) * bh, ll = u128(al) * bl;
    const u128 mid = (hl & ~uint64_t(0)) + (lh & ~uint64_t(0)) + (ll >> 64);
    const u128 hi = hh + (hl >> 64) + (lh >> 64) + (mid >> 64);
    int32_t e = a.e + b.e + 1;
    u128 m = hi;
    if (!(m >> 127)) {
        m = (m << 1) | ((mid >> 63) & 1);
        --e;
    }
    return Wide{a.neg != b.neg, e, m};
}

Wide wide_div(Wide a, Wide b) {
    if (a.zero()) return Wide{};
    // Restoring division, one quotient bit a step; the remainder's 129th bit is kept
    // in `carry`.
    u128 r = a.m;
    int32_t e = a.e - b.e;
    bool carry = false;
    if (r < b.m) {
        carry = (r >> 127) != 0;
        r <<= 1;
        --e;
    }
    u128 q = 0;
    for (int k = 0; k < 128; ++k) {
        q <<= 1;
        if (carry || r >= b.m) {
            r -= b.m;
            q |= 1;
        }
        carry = (r >> 127) != 0;
        r <<= 1;
    }
    return Wide{a.neg != b.neg, e, q};
}

int wide_cmp(Wide a, Wide b) {
    const Wide d = wide_sub(a, b);
    if (d.zero()) return 0;
    return d.neg ? -1 : 1;
}

Fp80 wide_round(Wide a, unsigned cw, unsigned& flags) {
    if (a.zero()) return Fp80{0, static_cast<uint16_t>(a.neg ? 0x8000 : 0)};
    int32_t e = a.e;
    if (e > 49152) e = 49152;
    if (e < -49152) e = -49152;
    // 64-bit precision, to nearest; the exception masks stay.
    return round_pack(a.neg, e, static_cast<uint64_t>(a.m >> 64), static_cast<uint64_t>(a.m),
                      (cw & 0x3F) | 0x300, flags, 64);
}

Wide wide_pi() { return Wide{false, 1, make128(0xC90FDAA22168C234ull, 0xC4C6628B80DC1CD1ull)}; }
Wide wide_ln2() { return Wide{false, -1, make128(0xB17217F7D1CF79ABull, 0xC9E3B39803F2F6AFull)}; }

namespace {

Wide pi_half() {
    Wide p = wide_pi();
    --p.e;
    return p;
}
Wide pi_quarter() {
    Wide p = wide_pi();
    p.e -= 2;
    return p;
}
Wide one() { return Wide{false, 0, u128(1) << 127}; }

// Series for r in [0, pi/4].
Wide sin_series(Wide r) {
    const Wide r2 = wide_mul(r, r);
    Wide term = r, sum = r;
    for (uint64_t n = 1; n < 40; ++n) {
        term = div_small(wide_mul(term, r2), (2 * n) * (2 * n + 1));
        if (negligible(term, sum)) break;
        sum = (n & 1) ? wide_sub(sum, term) : wide_add(sum, term);
    }
    return sum;
}

Wide cos_series(Wide r) {
    const Wide r2 = wide_mul(r, r);
    Wide term = one(), sum = one();
    for (uint64_t n = 1; n < 40; ++n) {
        term = div_small(wide_mul(term, r2), (2 * n - 1) * (2 * n));
        if (negligible(term, sum)) break;
        sum = (n & 1) ? wide_sub(sum, term) : wide_add(sum, term);
    }
    return sum;
}

// atan t for 0 < t below about 0.42.
Wide atan_series(Wide t) {
    const Wide t2 = wide_mul(t, t);
    Wide power = t, sum = t;
    for (uint64_t k = 1; k < 90; ++k) {
        power = wide_mul(power, t2);
        const Wide term = div_small(power, 2 * k + 1);
        if (negligible(term, sum)) break;
        sum = (k & 1) ? wide_sub(sum, term) : wide_add(sum, term);
    }
    return sum;
}

// 2 atanh s = ln((1 + s) / (1 - s)) for |s| below about 0.18.
Wide ln_series(Wide s) {
    const Wide s2 = wide_mul(s, s);
    Wide power = s, sum = s;
    for (uint64_t k = 1; k < 60; ++k) {
        power = wide_mul(power, s2);
        const Wide term = div_small(power, 2 * k + 1);
        if (negligible(term, sum)) break;
        sum = wide_add(sum, term);
    }
    if (!sum.zero()) ++sum.e;
    return sum;
}

// ---- reduction by pi/2 in 384-bit integers: 64-bit words, least significant first ----

// pi/2 x 2^255 as the x87 knows pi for its argument reduction: 66 significant bits,
// C90FDAA2 2168C234 C (Intel SDM Vol. 1, 8.3.10). Results near multiples of pi/2 then
// come out as the hardware's do, not as the exact ones.
constexpr uint64_t kPio2[4] = {0, 0, 0xC000000000000000ull, 0xC90FDAA22168C234ull};
constexpr unsigned kWords = 6;

bool sub_words(uint64_t* a, const uint64_t* b) {  // a -= b; true on borrow out
    unsigned borrow = 0;
    for (unsigned k = 0; k < kWords; ++k) {
        const u128 d = u128(a[k]) - b[k] - borrow;
        a[k] = static_cast<uint64_t>(d);
        borrow = static_cast<unsigned>(d >> 64) & 1;
    }
    return borrow != 0;
}

void add_words(uint64_t* a, const uint64_t* b) {
    unsigned carry = 0;
    for (unsigned k = 0; k < kWords; ++k) {
        const u128 s = u128(a[k]) + b[k] + carry;
        a[k] = static_cast<uint64_t>(s);
        carry = static_cast<unsigned>(s >> 64);
    }
}

bool less_words(const uint64_t* a, const uint64_t* b) {
    for (unsigned k = kWords; k-- > 0;)
        if (a[k] != b[k]) return a[k] < b[k];
    return false;
}

}  // namespace

void wide_sincos(Fp80 x, Wide& s, Wide& c) {
    Wide ax = wide_from(x);
    ax.neg = false;
    uint64_t q = 0;
    Wide r = ax;
    bool complement = false;
    const int32_t ex = ax.e;  // |x| = sig x 2^(ex - 63) with the sig normalised
    if (ex >= -1) {
        const uint64_t sig = static_cast<uint64_t>(ax.m >> 64);
        uint64_t X[kWords] = {}, P[kWords] = {kPio2[0], kPio2[1], kPio2[2], kPio2[3], 0, 0};
        // |x| x 2^255 = sig << (192 + ex), ex at most 62.
        const unsigned shift = static_cast<unsigned>(192 + ex), word = shift / 64, bit = shift % 64;
        X[word] = sig << bit;
        X[word + 1] = bit ? sig >> (64 - bit) : 0;
        const Wide qw = wide_div(ax, pi_half());
        q = qw.e >= 0 ? static_cast<uint64_t>(qw.m >> (127 - qw.e)) : 0;
        // R = X - q x P, corrected by single steps when the estimate was one off.
        uint64_t qp[kWords] = {};
        unsigned long long carry = 0;
        for (unsigned k = 0; k < 4; ++k) {
            const u128 t = u128(kPio2[k]) * q + carry;
            qp[k] = static_cast<uint64_t>(t);
            carry = static_cast<uint64_t>(t >> 64);
        }
        qp[4] = carry;
        uint64_t R[kWords];
        for (unsigned k = 0; k < kWords; ++k) R[k] = X[k];
        bool negative = sub_words(R, qp);
        while (negative) {
            --q;
            add_words(R, P);
            negative = (R[5] >> 63) != 0;
        }
        while (!less_words(R, P)) {
            ++q;
            sub_words(R, P);
        }
        // Work on [0, pi/4]: above it take pi/2 - R.
        uint64_t twice[kWords];
        for (unsigned k = 0; k < kWords; ++k) twice[k] = (R[k] << 1) | (k ? R[k - 1] >> 63 : 0);
        if (less_words(P, twice)) {
            uint64_t t[kWords];
            for (unsigned k = 0; k < kWords; ++k) t[k] = P[k];
            sub_words(t, R);
            for (unsigned k = 0; k < kWords; ++k) R[k] = t[k];
            complement = true;
        }
        // R x 2^-255 into the working format (R is below 2^256).
        int top = -1;
        for (int k = 3; k >= 0 && top < 0; --k)
            if (R[k]) top = k * 64 + 63 - __builtin_clzll(R[k]);
        if (top < 0) {
            r = Wide{};
        } else {
            // The 128 bits from bit `top` down.
            u128 m = 0;
            for (int b = 0; b < 128; b += 64) {
                const int lo = top - 63 - b;  // lowest bit of this 64-bit slice
                uint64_t slice = 0;
                for (int bit = 0; bit < 64; ++bit) {
                    const int pos = lo + bit;
                    if (pos >= 0 && ((R[pos >> 6] >> (pos & 63)) & 1)) slice |= uint64_t(1) << bit;
                }
                m |= u128(slice) << (64 - b);
            }
            r = Wide{false, top - 255, m};
        }
    } else if (wide_cmp(ax, pi_quarter()) > 0) {
        r = wide_sub(pi_half(), ax);
        complement = true;
    }
    Wide sr = sin_series(r), cr = cos_series(r);
    if (complement) {
        const Wide t = sr;
        sr = cr;
        cr = t;
    }
    switch (q & 3) {
    case 0: s = sr; c = cr; break;
    case 1: s = cr; c = wide_neg(sr); break;
    case 2: s = wide_neg(sr); c = wide_neg(cr); break;
    default: s = wide_neg(cr); c = sr; break;
    }
}

Wide wide_atan2(Wide y, Wide x) {
    Wide ay = y, ax = x;
    ay.neg = ax.neg = false;
    const bool swap = wide_cmp(ay, ax) > 0;
    const Wide r = swap ? wide_div(ax, ay) : wide_div(ay, ax);
    // sqrt(2) - 1: above it atan r = pi/4 - atan((1 - r) / (1 + r)).
    const Wide split{false, -2, make128(0xD413CCCFE779921Bull, 0)};
    Wide a;
    if (wide_cmp(r, split) > 0)
        a = wide_sub(pi_quarter(), atan_series(wide_div(wide_sub(one(), r), wide_add(one(), r))));
    else
        a = atan_series(r);
    if (swap) a = wide_sub(pi_half(), a);
    if (x.neg) a = wide_sub(wide_pi(), a);
    a.neg = y.neg;
    return a;
}

Wide wide_log2(Wide x) {
    // x = f x 2^k with f in [sqrt(2)/2, sqrt(2)).
    int32_t k = x.e;
    Wide f{false, 0, x.m};
    if ((x.m >> 64) > 0xB504F333F9DE6484ull) {
        f.e = -1;
        ++k;
    }
    const Wide s = wide_div(wide_sub(f, one()), wide_add(f, one()));
    return wide_add(wide_int(k), wide_div(ln_series(s), wide_ln2()));
}

Wide wide_log2p1(Wide x) {
    Wide ax = x;
    ax.neg = false;
    const Wide limit{false, -2, u128(0x9000000000000000ull) << 64};  // 0.28125
    if (wide_cmp(ax, limit) > 0) return wide_log2(wide_add(one(), x));
    const Wide two{false, 1, u128(1) << 127};
    const Wide s = wide_div(x, wide_add(two, x));
    return wide_div(ln_series(s), wide_ln2());
}

Wide wide_exp2m1(Wide x) {
    const Wide t = wide_mul(x, wide_ln2());
    Wide term = t, sum = t;
    for (uint64_t n = 2; n < 60; ++n) {
        term = div_small(wide_mul(term, t), n);
        if (negligible(term, sum)) break;
        sum = wide_add(sum, term);
    }
    return sum;
}

}  // namespace x87
