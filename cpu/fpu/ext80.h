// 80-bit extended-precision arithmetic as the x87 performs it: exact IEEE rounding
// under the control word's rounding and precision fields, denormals, the x87's
// unsupported encodings, NaN propagation and the six exception flags. Everything is
// integer arithmetic on the significands, so results do not depend on the host.
#pragma once

#include <cstdint>

namespace x87 {

// One register or m80 operand: the 64-bit significand with its explicit integer bit
// and the sign/exponent word (exponent biased by 3FFFh).
struct Fp80 {
    uint64_t sig;
    uint16_t se;

    bool sign() const { return (se >> 15) != 0; }
    unsigned exp() const { return se & 0x7FFFu; }
    bool operator==(const Fp80&) const = default;
};

constexpr Fp80 make_fp80(uint16_t se, uint64_t sig) { return Fp80{sig, se}; }

// Status-word exception bits (Intel SDM Vol. 1, 8.1.3) and the C1 condition code,
// which tells after a precision exception whether the magnitude was rounded up.
constexpr unsigned FLAG_IE = 0x01;
constexpr unsigned FLAG_DE = 0x02;
constexpr unsigned FLAG_ZE = 0x04;
constexpr unsigned FLAG_OE = 0x08;
constexpr unsigned FLAG_UE = 0x10;
constexpr unsigned FLAG_PE = 0x20;
constexpr unsigned FLAG_SF = 0x40;
constexpr unsigned FLAG_C1 = 0x200;
// Precision control 01b (reserved) reached the rounding: nothing was produced.
constexpr unsigned FLAG_BAD_PRECISION = 0x10000;

// Operand classes.
enum class Cls : uint8_t { Zero, Normal, Denormal, Infinity, QNaN, SNaN, Unsupported };
Cls classify(Fp80 a);
inline bool is_nan(Cls c) { return c == Cls::QNaN || c == Cls::SNaN; }

// The tag a register gets from its contents: 0 valid, 1 zero, 2 special.
unsigned tag_of(Fp80 a);

constexpr Fp80 kIndefinite{0xC000000000000000ull, 0xFFFF};
constexpr Fp80 kPlusZero{0, 0};
constexpr Fp80 kOne{0x8000000000000000ull, 0x3FFF};
constexpr Fp80 kInfinity{0x8000000000000000ull, 0x7FFF};

// Operations. `cw` is the control word; `flags` accumulates FLAG_* bits. With an
// unmasked invalid-operation, denormal-operand or zero-divide exception the result
// must not be written (the caller checks the returned flags against the masks); an
// unmasked denormal operand stops the operation before anything else is signalled.
// Overflow and underflow give their masked results, or with the exception unmasked
// the result scaled by 2^-24576 or 2^24576.
Fp80 add(Fp80 a, Fp80 b, bool subtract, unsigned cw, unsigned& flags);
Fp80 mul(Fp80 a, Fp80 b, unsigned cw, unsigned& flags);
Fp80 div(Fp80 a, Fp80 b, unsigned cw, unsigned& flags);
Fp80 sqrt(Fp80 a, unsigned cw, unsigned& flags);
Fp80 round_to_int(Fp80 a, unsigned cw, unsigned& flags);
Fp80 scale(Fp80 a, int32_t n, unsigned cw, unsigned& flags);

// Partial remainder (FPREM when `nearest` is false, FPREM1 when true). Returns the
// remainder; `cc` receives C0-C3 in status-word positions (C2 set: incomplete).
Fp80 remainder(Fp80 a, Fp80 b, bool nearest, unsigned cw, unsigned& flags, unsigned& cc);

// Comparison: 0 greater, 1 less, 2 equal, 3 unordered. `quiet` lets quiet NaNs
// compare unordered without invalid operation.
unsigned compare(Fp80 a, Fp80 b, bool quiet, unsigned& flags);

// NaN propagation for two operands, at least one of them a NaN or unsupported.
Fp80 propagate_nan(Fp80 a, Fp80 b, unsigned& flags);
// The same for one operand, a NaN or unsupported.
Fp80 propagate_nan1(Fp80 a, unsigned& flags);

// Rounds an unpacked value: `sig` has bit 63 set (or the value is zero), `ext` holds
// the next 64 bits with any further non-zero bit ORed into bit 0, `exp` is the
// unbiased exponent of bit 63. `precision_bits` overrides the precision control
// (24, 53, 64), 0 uses the control word's.
Fp80 round_pack(bool sign, int32_t exp, uint64_t sig, uint64_t ext, unsigned cw, unsigned& flags,
                unsigned precision_bits = 0);

// Memory formats. Loads are exact; they signal denormal operand for a denormal
// source and quiet a signalling NaN with invalid operation.
// With `signal_snan` false a signalling NaN is kept as it is (the arithmetic's NaN
// rule signals it later).
Fp80 from_f32(uint32_t v, unsigned& flags, bool signal_snan = true);
Fp80 from_f64(uint64_t v, unsigned& flags, bool signal_snan = true);
Fp80 from_int(int64_t v);
// BCD: bytes 0-8 two digits each, byte 9 the sign in bit 7. Nibbles above 9 count with
// their own value, as the x87 accumulates them.
Fp80 from_bcd(const uint8_t bcd[10]);
// Stores return false when an unmasked exception forbids writing.
bool to_f32(Fp80 a, unsigned cw, unsigned& flags, uint32_t& out);
bool to_f64(Fp80 a, unsigned cw, unsigned& flags, uint64_t& out);
// Integer of `bits` (16, 32, 64) bits; out of range, NaN or infinity gives invalid and
// the integer indefinite.
bool to_int(Fp80 a, unsigned bits, unsigned cw, unsigned& flags, int64_t& out);
bool to_bcd(Fp80 a, unsigned cw, unsigned& flags, uint8_t out[10]);

}  // namespace x87
