// The 80-bit arithmetic against the host processor's own x87 (x86-64 runs it in 64-bit
// mode): the same operation under the same control word, compared bit for bit with
// the status flags and C1, on edge operands and random ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu/fpu/ext80.h"

using namespace x87;

namespace {

// Holds an 80-bit value in the memory layout FLDT and FSTPT use: the 64-bit significand in bytes
// 0-7, then the sign and exponent in bytes 8-9.
struct Bytes10 {
    uint8_t b[10];
};

// Copies sig, then se, so on this little-endian host the bytes are what FLDT reads; value() below
// is the exact inverse.
Bytes10 bytes(Fp80 v) {
    Bytes10 r;
    std::memcpy(r.b, &v.sig, 8);
    std::memcpy(r.b + 8, &v.se, 2);
    return r;
}

Fp80 value(const Bytes10& r) {
    Fp80 v;
    std::memcpy(&v.sig, r.b, 8);
    std::memcpy(&v.se, r.b + 8, 2);
    return v;
}

// Prints the sign and exponent, then the significand, in hex, so 1.0 shows as
// 3FFF:8000000000000000 and failure messages show every bit.
std::string text(Fp80 v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04X:%016llX", v.se, static_cast<unsigned long long>(v.sig));
    return buf;
}

enum class Op { Add, Sub, Mul, Div, Sqrt, Rndint, Prem, Prem1, Com, Ucom };
// Indexed by static_cast<int>(Op), so the names must stay in the same order as the enumerators.
const char* const kOpNames[] = {"FADD", "FSUB", "FMUL", "FDIV", "FSQRT", "FRNDINT", "FPREM", "FPREM1", "FCOM", "FUCOM"};

// ST(0) = a, ST(1) = b; the operation; the status word right after it; the flags
// cleared so that the store of ST(0) cannot trap.
#define HOST_OP(INSN)                                                                          \
    asm volatile("fninit\n\tfldcw %[cw]\n\tfldt %[b]\n\tfldt %[a]\n\t" INSN                      \
                 "\n\tfnstsw %[sw]\n\tfnclex\n\tfstpt %[r]\n\tfninit"                             \
                 : [sw] "=m"(sw), [r] "=m"(r)                                                    \
                 : [a] "m"(ba), [b] "m"(bb), [cw] "m"(cw))

// r is ST(0) after the operation; sw is the status word taken before FNCLEX clears the flags.
struct HostResult {
    Fp80 r;
    uint16_t sw;
};

HostResult host(Op op, Fp80 a, Fp80 b, uint16_t cw) {
    // These locals carry the exact names HOST_OP refers to (ba, bb, r, sw, and the parameter cw);
    // renaming any of them breaks the macro.
    const Bytes10 ba = bytes(a), bb = bytes(b);
    Bytes10 r{};
    uint16_t sw = 0;
    switch (op) {
    case Op::Add: HOST_OP("fadd %%st(1), %%st"); break;
    case Op::Sub: HOST_OP("fsub %%st(1), %%st"); break;
    case Op::Mul: HOST_OP("fmul %%st(1), %%st"); break;
    case Op::Div: HOST_OP("fdiv %%st(1), %%st"); break;
    case Op::Sqrt: HOST_OP("fsqrt"); break;
    case Op::Rndint: HOST_OP("frndint"); break;
    case Op::Prem: HOST_OP("fprem"); break;
    case Op::Prem1: HOST_OP("fprem1"); break;
    case Op::Com: HOST_OP("fcom %%st(1)"); break;
    case Op::Ucom: HOST_OP("fucom %%st(1)"); break;
    }
    return {value(r), sw};
}

// Status flag bits and control word mask bits share positions, so a set flag whose mask bit is
// clear is unmasked. Example: FLAG_ZE under cw 0x0278 (bits 0-2 clear) stops, but under 0x037F it
// does not. Only invalid, denormal and zero-divide count here.
bool stops(unsigned flags, unsigned cw) { return (flags & (FLAG_IE | FLAG_DE | FLAG_ZE) & ~cw) != 0; }

// The emulator's answer as the host reports it: ST(0) and the status word (flags,
// C1, and for the remainders and comparisons C0, C2, C3).
HostResult emulated(Op op, Fp80 a, Fp80 b, uint16_t cw) {
    // f gathers the exception flags and C1 that the routines raise; cc receives C0, C2 and C3, and
    // only remainder() writes it.
    unsigned f = 0, cc = 0;
    Fp80 r = a;
    switch (op) {
    case Op::Add: r = add(a, b, false, cw, f); break;
    case Op::Sub: r = add(a, b, true, cw, f); break;
    case Op::Mul: r = mul(a, b, cw, f); break;
    case Op::Div: r = x87::div(a, b, cw, f); break;
    case Op::Sqrt: r = x87::sqrt(a, cw, f); break;
    case Op::Rndint: r = round_to_int(a, cw, f); break;
    case Op::Prem: r = remainder(a, b, false, cw, f, cc); break;
    case Op::Prem1: r = remainder(a, b, true, cw, f, cc); break;
    case Op::Com:
    case Op::Ucom: {
        // Maps compare()'s result index to the condition codes: none, C0 (0x0100), C3 (0x4000), or
        // C3, C2 and C0 together (0x4500).
        static constexpr unsigned kCodes[4] = {0x0000, 0x0100, 0x4000, 0x4500};
        const unsigned c = compare(a, b, op == Op::Ucom, f);
        f &= ~FLAG_C1;
        uint16_t sw = static_cast<uint16_t>((f & 0x3F) | kCodes[c]);
        // Any unmasked flag also sets ES (0x80) and B (0x8000), as they appear in the host's
        // status word.
        if (sw & 0x3F & ~cw) sw |= 0x8080;
        return {a, sw};
    }
    }
    // With an unmasked invalid, denormal or zero-divide exception the host leaves ST(0) as it was,
    // so the emulated result falls back to a, and C1 and the condition codes are dropped.
    if (stops(f, cw)) {
        r = a;
        f &= ~FLAG_C1;
        cc = 0;
    }
    // C1 is bit 9 (0x200); cc already holds C0, C2 and C3 in their status-word positions.
    uint16_t sw = static_cast<uint16_t>((f & 0x3F) | ((f & FLAG_C1) ? 0x200 : 0) | cc);
    if (sw & 0x3F & ~cw) sw |= 0x8080;
    return {r, sw};
}

// Operands that exercise every path: zeros, denormals, pseudo-denormals, unnormals,
// pseudo-infinities and pseudo-NaNs, infinities, NaNs, the extremes of the range and
// values around 1.
std::vector<Fp80> edge_operands() {
    std::vector<Fp80> v;
    // T is the explicit integer bit, bit 63 of the significand.
    const uint64_t T = 0x8000000000000000ull;
    const std::pair<uint16_t, uint64_t> base[] = {
        {0x0000, 0},                     // zero
        {0x0000, 1},                     // smallest denormal
        {0x0000, 0x7FFFFFFFFFFFFFFFull}, // largest denormal
        {0x0000, 0x4000000000000123ull}, // denormal
        {0x0000, T},                     // pseudo-denormal
        {0x0000, T | 0x5555},            // pseudo-denormal
        {0x0001, T},                     // smallest normal
        {0x0001, T | 1},
        {0x0040, T | 0x12345},           // tiny normal
        {0x3FFF, T},                     // 1
        {0x3FFF, ~0ull},                 // just below 2
        {0x3FFE, ~0ull},                 // just below 1
        {0x3FFF, T | 1},                 // just above 1
        {0x4000, 0xC90FDAA22168C235ull}, // pi
        {0x3FFD, 0xAAAAAAAAAAAAAAABull}, // 1/6
        {0x403E, T},                     // 2^63
        {0x401E, 0xFFFFFFFF00000000ull},
        {0x7FFE, ~0ull},                 // largest finite
        {0x7FFE, T},
        {0x3FFF, 0x4000000000000000ull}, // unnormal
        {0x0005, 0x0000000000000001ull}, // unnormal
        {0x7FFF, T},                     // infinity
        {0x7FFF, 0},                     // pseudo-infinity
        {0x7FFF, 0x4000000000000000ull}, // pseudo-NaN
        {0x7FFF, 0xC000000000000000ull}, // QNaN (the indefinite's significand)
        {0x7FFF, 0xC000000000001234ull}, // QNaN
        {0x7FFF, 0x8000000000000001ull}, // SNaN
        {0x7FFF, 0xA000000000000000ull}, // SNaN
        {0x4005, 0xC800000000000000ull}, // 100
        {0x3FFE, T},                     // 0.5
        {0x4000, 0xC000000000000000ull}, // 3
    };
    // Each base value is pushed with both signs: 31 entries give 62 operands, so one control word
    // yields 62 × 62 = 3844 pairs.
    for (const auto& [se, sig] : base) {
        v.push_back(make_fp80(se, sig));
        v.push_back(make_fp80(static_cast<uint16_t>(se | 0x8000), sig));
    }
    return v;
}

Fp80 random_operand(std::mt19937_64& rng) {
    // The low three bits of bits decide truncation, bits 3-5 pick the exponent range and bit 63
    // the sign. sig keeps its integer bit until case 3 shifts it away.
    const uint64_t bits = rng();
    uint64_t sig = rng() | 0x8000000000000000ull;
    // Short significands now and then, so that sums and quotients come out exact.
    if ((bits & 7) == 0) sig &= ~0ull << (bits >> 8 & 63);
    uint16_t e;
    // Cases 4-7 share the default, so half the operands lie within 2^±70 of 1; case 2 spans
    // exponents 0x7FAF to 0x7FFE.
    switch ((bits >> 3) & 7) {
    case 0: e = static_cast<uint16_t>(rng() & 0x7FFF); break;  // anywhere
    case 1: e = static_cast<uint16_t>(rng() % 80); break;      // near the bottom
    case 2: e = static_cast<uint16_t>(0x7FFE - rng() % 80); break;
    case 3:
        e = 0;
        // Shifting right by 1 to 63 clears the integer bit, giving a true denormal rather than a
        // pseudo-denormal.
        sig >>= 1 + rng() % 63;  // denormal
        break;
    default: e = static_cast<uint16_t>(0x3FFF - 70 + rng() % 140); break;
    }
    // Keeps random operands finite; infinities and NaNs come from edge_operands() only.
    if (e == 0x7FFF) e = 0x7FFE;
    return make_fp80(static_cast<uint16_t>(e | ((bits >> 63) ? 0x8000 : 0)), sig);
}

// Control words: all masked in every rounding and precision; then overflow and
// underflow unmasked (their scaled results) and the others unmasked (no result).
std::vector<uint16_t> control_words() {
    std::vector<uint16_t> cws;
    for (uint16_t pc : {0x000, 0x200, 0x300})
        for (uint16_t rc : {0x000, 0x400, 0x800, 0xC00}) cws.push_back(static_cast<uint16_t>(0x7F | pc | rc));
    cws.push_back(0x0367);  // OE, UE unmasked
    // OE and UE unmasked again, this time with rounding up (0x800) and extended precision.
    cws.push_back(0x0B67);
    cws.push_back(0x0278);  // IE, DE, ZE unmasked
    cws.push_back(0x0360);  // everything unmasked
    return cws;
}

unsigned compare_op(Op op, Fp80 a, Fp80 b, uint16_t cw, unsigned& reported) {
    const HostResult h = host(op, a, b, cw);
    const HostResult e = emulated(op, a, b, cw);
    // 0xC2BF covers the six flags, ES, C1, C3 and B. TOP is left out because the emulated status
    // word is built without a TOP field, while the host's has two values pushed.
    uint16_t mask = 0xC2BF;  // flags, ES, C1, B
    // Remainders and comparisons also report C0, C2 and C3, so 0x4500 joins the mask for them.
    if (op == Op::Prem || op == Op::Prem1 || op == Op::Com || op == Op::Ucom) mask |= 0x4500;
    // The comparisons leave ST(0) as it was; C1 is cleared.
    const bool same = h.r == e.r && (h.sw & mask) == (e.sw & mask);
    // At most twelve mismatches are printed, so that a systematic error does not flood the log;
    // every mismatch is still counted through the return value.
    if (!same && reported < 12) {
        ++reported;
        ADD_FAILURE() << kOpNames[static_cast<int>(op)] << " cw=" << std::hex << cw << " a=" << text(a)
                      << " b=" << text(b) << ": host " << text(h.r) << " sw " << h.sw << ", emulated "
                      << text(e.r) << " sw " << e.sw;
    }
    return same ? 0 : 1;
}

// Runs every control word over every edge pair, then random_cases random pairs. With 16 words and
// 62 edges that is 61504 fixed cases before the random ones.
void differential(Op op, unsigned random_cases) {
    const std::vector<Fp80> edges = edge_operands();
    const std::vector<uint16_t> cws = control_words();
    // The seed depends only on the operation, so each test replays the same random sequence on
    // every run.
    std::mt19937_64 rng(0x5EED0000u + static_cast<unsigned>(op));
    unsigned failures = 0, reported = 0, cases = 0;
    for (uint16_t cw : cws)
        for (const Fp80& a : edges)
            for (const Fp80& b : edges) {
                failures += compare_op(op, a, b, cw, reported);
                ++cases;
            }
    for (unsigned k = 0; k < random_cases; ++k) {
        const uint16_t cw = cws[rng() % cws.size()];
        Fp80 a = random_operand(rng), b = random_operand(rng);
        // Operands of similar size, where cancellation and rounding are hardest.
        if (k % 3 == 0) b = make_fp80(static_cast<uint16_t>((b.se & 0x8000) | (a.se & 0x7FFF)), b.sig);
        // Every seventh pair gives b a's significand with some of its low eight bits flipped,
        // keeping b's sign and exponent. When k % 21 == 0 both rules apply, so b nearly equals a
        // in magnitude.
        if (k % 7 == 0) b = make_fp80(b.se, a.sig ^ (rng() & 0xFF));
        failures += compare_op(op, a, b, cw, reported);
        ++cases;
    }
    EXPECT_EQ(failures, 0u) << kOpNames[static_cast<int>(op)] << ": " << failures << " of " << cases << " differ";
}

}  // namespace

// Every operation runs the same edge cases; only the random count differs: 60000 for the four
// basic operations and 20000 for the rest.
TEST(HostX87, Add) { differential(Op::Add, 60000); }
TEST(HostX87, Subtract) { differential(Op::Sub, 60000); }
TEST(HostX87, Multiply) { differential(Op::Mul, 60000); }
TEST(HostX87, Divide) { differential(Op::Div, 60000); }
TEST(HostX87, SquareRoot) { differential(Op::Sqrt, 20000); }
TEST(HostX87, RoundToInteger) { differential(Op::Rndint, 20000); }
TEST(HostX87, PartialRemainder) { differential(Op::Prem, 20000); }
TEST(HostX87, IeeeRemainder) { differential(Op::Prem1, 20000); }
TEST(HostX87, Compare) { differential(Op::Com, 20000); }
TEST(HostX87, UnorderedCompare) { differential(Op::Ucom, 20000); }

namespace {

// Stores of ST(0) to memory: the bytes written (or the sentinel left when an unmasked
// exception forbids the store) and the status word.
enum class Store { F32, F64, I16, I32, I64, Bcd };
// Indexed by static_cast<int>(Store), in the same order as the enumerators.
const char* const kStoreNames[] = {"FST m32", "FST m64", "FIST m16", "FIST m32", "FIST m64", "FBSTP"};

// m is a read-write operand, so the 0xA5 sentinel stays in memory wherever the store writes
// nothing; each instruction here pops ST(0).
#define HOST_STORE(INSN)                                                                         \
    asm volatile("fninit\n\tfldcw %[cw]\n\tfldt %[a]\n\t" INSN " %[m]\n\tfnstsw %[sw]\n\tfninit"     \
                 : [sw] "=m"(sw), [m] "+m"(m)                                                      \
                 : [a] "m"(ba), [cw] "m"(cw))

// m holds the destination bytes, sentinel included; sw is the status word after the store.
struct Stored {
    Bytes10 m;
    uint16_t sw;
};

Stored host_store(Store kind, Fp80 a, uint16_t cw) {
    const Bytes10 ba = bytes(a);
    Bytes10 m;
    // The 0xA5 fill lets the comparison see the bytes a short store leaves untouched, eight past
    // FIST m16 and six past FST m32. It also shows a store that wrote nothing at all.
    std::memset(m.b, 0xA5, sizeof m.b);
    uint16_t sw = 0;
    switch (kind) {
    case Store::F32: HOST_STORE("fstps"); break;
    case Store::F64: HOST_STORE("fstpl"); break;
    case Store::I16: HOST_STORE("fistps"); break;
    case Store::I32: HOST_STORE("fistpl"); break;
    case Store::I64: HOST_STORE("fistpll"); break;
    case Store::Bcd: HOST_STORE("fbstp"); break;
    }
    return {m, sw};
}

Stored emulated_store(Store kind, Fp80 a, uint16_t cw) {
    Stored s;
    std::memset(s.m.b, 0xA5, sizeof s.m.b);
    unsigned f = 0;
    // ok is false when the converter reports no store. s.m then keeps the sentinel, matching a
    // host store that wrote nothing.
    bool ok = false;
    switch (kind) {
    case Store::F32: {
        uint32_t v = 0;
        ok = to_f32(a, cw, f, v);
        if (ok) std::memcpy(s.m.b, &v, 4);
        break;
    }
    case Store::F64: {
        uint64_t v = 0;
        ok = to_f64(a, cw, f, v);
        if (ok) std::memcpy(s.m.b, &v, 8);
        break;
    }
    case Store::I16:
    case Store::I32:
    case Store::I64: {
        const unsigned bits = kind == Store::I16 ? 16 : kind == Store::I32 ? 32 : 64;
        int64_t v = 0;
        ok = to_int(a, bits, cw, f, v);
        // On this little-endian host, the low bits/8 bytes of the int64_t form the 16-, 32- or
        // 64-bit integer that the host writes.
        if (ok) std::memcpy(s.m.b, &v, bits / 8);
        break;
    }
    case Store::Bcd: {
        uint8_t b[10];
        ok = to_bcd(a, cw, f, b);
        if (ok) std::memcpy(s.m.b, b, 10);
        break;
    }
    }
    // Stores report no condition codes beyond C1, so only the six flags and bit 9 are assembled.
    uint16_t sw = static_cast<uint16_t>((f & 0x3F) | ((f & FLAG_C1) ? 0x200 : 0));
    if (sw & 0x3F & ~cw) sw |= 0x8080;
    s.sw = sw;
    return s;
}

void store_differential(Store kind) {
    const std::vector<Fp80> edges = edge_operands();
    const std::vector<uint16_t> cws = control_words();
    // The seed depends only on the store kind, so each run repeats the same sequence.
    std::mt19937_64 rng(0x570E0000u + static_cast<unsigned>(kind));
    unsigned failures = 0, reported = 0, cases = 0;
    auto check = [&](Fp80 a, uint16_t cw) {
        const Stored h = host_store(kind, a, cw), e = emulated_store(kind, a, cw);
        ++cases;
        // All ten bytes are compared, so a conversion that writes too few or too many bytes shows
        // against the sentinel. The status bits use the same 0xC2BF mask as the arithmetic.
        if (std::memcmp(h.m.b, e.m.b, 10) == 0 && (h.sw & 0xC2BF) == (e.sw & 0xC2BF)) return;
        ++failures;
        if (reported++ < 12) {
            ADD_FAILURE() << kStoreNames[static_cast<int>(kind)] << " cw=" << std::hex << cw << " a=" << text(a)
                          << ": host " << text(value(h.m)) << " sw " << h.sw << ", emulated " << text(value(e.m))
                          << " sw " << e.sw;
        }
    };
    for (uint16_t cw : cws)
        for (const Fp80& a : edges) check(a, cw);
    // 40000 random operands follow the 16 × 62 = 992 edge cases.
    for (unsigned k = 0; k < 40000; ++k) {
        Fp80 a = random_operand(rng);
        // Values around the integer and BCD ranges and the single and double limits.
        const unsigned band = k % 4;
        // Exponents 0x3FFF to 0x3FFF+65 span magnitudes from 1 to below 2^66. That crosses the
        // 16-, 32- and 64-bit integer limits and the 18-digit BCD limit near 2^60.
        if (band == 1) a.se = static_cast<uint16_t>((a.se & 0x8000) | (0x3FFF + rng() % 66));
        // ±160 around 1 reaches past the single range, including its denormals down to 2^-149.
        if (band == 2) a.se = static_cast<uint16_t>((a.se & 0x8000) | (0x3FFF - 160 + rng() % 320));
        // ±1100 around 1 reaches past the double range, whose denormals go down to 2^-1074.
        if (band == 3) a.se = static_cast<uint16_t>((a.se & 0x8000) | (0x3FFF - 1100 + rng() % 2200));
        check(a, cws[rng() % cws.size()]);
    }
    EXPECT_EQ(failures, 0u) << kStoreNames[static_cast<int>(kind)] << ": " << failures << " of " << cases;
}

}  // namespace

TEST(HostX87, StoreSingle) { store_differential(Store::F32); }
TEST(HostX87, StoreDouble) { store_differential(Store::F64); }
TEST(HostX87, StoreInteger16) { store_differential(Store::I16); }
TEST(HostX87, StoreInteger32) { store_differential(Store::I32); }
TEST(HostX87, StoreInteger64) { store_differential(Store::I64); }
TEST(HostX87, StorePackedBcd) { store_differential(Store::Bcd); }

// Loads of singles and doubles: every class of the source format, exponents across
// the range, all masked (an unmasked invalid load pushes nothing).
TEST(HostX87, LoadSingleAndDouble) {
    // Fixed seed; even k load singles and odd k load doubles.
    std::mt19937_64 rng(0x10AD);
    unsigned failures = 0;
    for (unsigned k = 0; k < 40000; ++k) {
        uint64_t v = rng();
        const bool dbl = k & 1;
        switch (k % 10) {
        // Keeping only the sign and fraction bits leaves a zero exponent, so the value is a zero
        // or a denormal.
        case 0: v &= dbl ? 0x800FFFFFFFFFFFFFull : 0x807FFFFFull; break;        // zero, denormal
        // Setting every exponent bit gives an infinity, or a NaN when any fraction bit is set.
        case 2: v |= dbl ? 0x7FF0000000000000ull : 0x7F800000ull; break;         // infinity, NaN
        // Every exponent bit set and the fraction cleared: an infinity of either sign.
        case 4: v = (v | (dbl ? 0x7FF0000000000000ull : 0x7F800000ull)) & ~(dbl ? 0x000FFFFFFFFFFFFFull : 0x7FFFFFull); break;
        default: break;
        }
        if (!dbl) v &= 0xFFFFFFFFull;
        // All exceptions are masked, and the precision and rounding fields are random; the
        // comparison checks that neither changes the widened value.
        const uint16_t cw = static_cast<uint16_t>(0x7F | ((rng() & 3) << 8) | ((rng() & 3) << 10));
        Bytes10 r{};
        uint16_t sw = 0;
        // FNSTSW comes before FSTPT, so the flags reflect the load itself.
        if (dbl)
            asm volatile("fninit\n\tfldcw %[cw]\n\tfldl %[v]\n\tfnstsw %[sw]\n\tfstpt %[r]\n\tfninit"
                         : [sw] "=m"(sw), [r] "=m"(r)
                         : [v] "m"(v), [cw] "m"(cw));
        else {
            const uint32_t v32 = static_cast<uint32_t>(v);
            asm volatile("fninit\n\tfldcw %[cw]\n\tflds %[v]\n\tfnstsw %[sw]\n\tfstpt %[r]\n\tfninit"
                         : [sw] "=m"(sw), [r] "=m"(r)
                         : [v] "m"(v32), [cw] "m"(cw));
        }
        unsigned f = 0;
        const Fp80 e = dbl ? from_f64(v, f) : from_f32(static_cast<uint32_t>(v), f);
        // Only the six flags are expected, so C1 in the host word (bit 9 of the 0x023F mask) must
        // be clear.
        const uint16_t esw = static_cast<uint16_t>(f & 0x3F);
        if (!(e == value(r)) || (sw & 0x023F) != esw) {
            if (failures++ < 12)
                ADD_FAILURE() << (dbl ? "FLD m64 " : "FLD m32 ") << std::hex << v << ": host " << text(value(r))
                              << " sw " << sw << ", emulated " << text(e) << " sw " << esw;
        }
    }
    EXPECT_EQ(failures, 0u);
}
