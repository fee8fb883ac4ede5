// The 80-bit arithmetic against Berkeley TestFloat's vectors: every case must give
// the exact result bits and exception flags.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cpu/fpu/ext80.h"

using namespace x87;

namespace {

struct Vector {
    std::string fields[4];
    unsigned count = 0;
};

uint64_t hex(const std::string& s, size_t from, size_t len) {
    return std::strtoull(s.substr(from, len).c_str(), nullptr, 16);
}

// The first four hex digits are the sign and exponent word and the next sixteen are the
// significand, so "3FFF8000000000000000" gives se 3FFFh and sig 8000000000000000h.
Fp80 fp80(const std::string& s) { return make_fp80(static_cast<uint16_t>(hex(s, 0, 4)), hex(s, 4, 16)); }

// This is the inverse of fp80 and produces twenty zero-padded uppercase hex digits. Results are
// checked by exact string equality against the vector text, so the case and padding here must
// match the files.
std::string text(Fp80 v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04X%016llX", v.se, static_cast<unsigned long long>(v.sig));
    return buf;
}

// x87 status flags to TestFloat's (the denormal-operand flag has no counterpart).
unsigned testfloat_flags(unsigned f) {
    // TestFloat's bits are 01h inexact, 02h underflow, 04h overflow, 08h infinite (divide by zero)
    // and 10h invalid; each x87 flag maps to one of them.
    return ((f & FLAG_PE) ? 0x01 : 0) | ((f & FLAG_UE) ? 0x02 : 0) | ((f & FLAG_OE) ? 0x04 : 0) |
           ((f & FLAG_ZE) ? 0x08 : 0) | ((f & FLAG_IE) ? 0x10 : 0);
}

// Runs `check` on every line of one vector file; returns the number of lines.
template <class F> size_t for_each_vector(const std::string& name, F check) {
    // The vector file is decompressed by piping it through gzip, with the file name in single
    // quotes.
    const std::string cmd = std::string("gzip -dc '") + ZEL_TESTFLOAT_DIR + "/" + name + "'";
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr) << cmd;
    if (!p) return 0;
    char line[256];
    size_t n = 0, failures = 0;
    while (std::fgets(line, sizeof line, p)) {
        Vector v;
        char* save = nullptr;
        // Tokens are split on spaces and newlines, and any token past the fourth is dropped.
        for (char* tok = strtok_r(line, " \n", &save); tok && v.count < 4; tok = strtok_r(nullptr, " \n", &save))
            v.fields[v.count++] = tok;
        // Lines with fewer than three tokens, such as blank ones, are neither checked nor counted.
        if (v.count < 3) continue;
        ++n;
        // Reading stops after 20 failing lines to bound the output; each failure has already been
        // reported by check itself.
        if (!check(v) && ++failures >= 20) break;
    }
    pclose(p);
    EXPECT_EQ(failures, 0u) << name;
    return n;
}

// This masks all six x87 exceptions, so results are the masked responses and the flags record what
// happened.
constexpr unsigned kMasked = 0x3F;
// Precision control 11b selects the full 64-bit significand, and rounding control 00b rounds to
// nearest even.
constexpr unsigned kRne80 = kMasked | 0x300;
// Precision control 10b rounds the significand to double precision, and rounding control 11b
// rounds toward zero.
constexpr unsigned kRz64 = kMasked | 0x200 | 0xC00;

template <class Op> void binary_file(const char* name, unsigned cw, Op op) {
    const size_t n = for_each_vector(name, [&](const Vector& v) {
        unsigned flags = 0;
        const Fp80 r = op(fp80(v.fields[0]), fp80(v.fields[1]), cw, flags);
        const std::string want = v.fields[2];
        // The flags field is two hex digits.
        const unsigned want_flags = static_cast<unsigned>(hex(v.fields[3], 0, 2));
        const bool ok = text(r) == want && testfloat_flags(flags) == want_flags;
        EXPECT_TRUE(ok) << name << ": " << v.fields[0] << " " << v.fields[1] << " gave " << text(r) << " "
                        << std::hex << testfloat_flags(flags) << ", expected " << want << " " << want_flags;
        return ok;
    });
    // The count threshold keeps a missing, empty or truncated file from passing with no cases.
    EXPECT_GT(n, 500u) << name;
}

template <class Op> void unary_file(const char* name, unsigned cw, Op op) {
    const size_t n = for_each_vector(name, [&](const Vector& v) {
        unsigned flags = 0;
        const std::string got = op(v.fields[0], cw, flags);
        const unsigned want_flags = static_cast<unsigned>(hex(v.fields[2], 0, 2));
        const bool ok = got == v.fields[1] && testfloat_flags(flags) == want_flags;
        EXPECT_TRUE(ok) << name << ": " << v.fields[0] << " gave " << got << " " << std::hex
                        << testfloat_flags(flags) << ", expected " << v.fields[1] << " " << want_flags;
        return ok;
    });
    EXPECT_GT(n, 500u) << name;
}

}  // namespace

TEST(TestFloatExtF80, Add) {
    binary_file("extF80_add.rne.p80.txt.gz", kRne80,
                [](Fp80 a, Fp80 b, unsigned cw, unsigned& f) { return add(a, b, false, cw, f); });
}

TEST(TestFloatExtF80, Multiply) {
    binary_file("extF80_mul.rne.p80.txt.gz", kRne80,
                [](Fp80 a, Fp80 b, unsigned cw, unsigned& f) { return mul(a, b, cw, f); });
}

// This lambda is shared by the two divide tests, which differ only in file and control word.
constexpr auto kDiv = [](Fp80 a, Fp80 b, unsigned cw, unsigned& f) { return x87::div(a, b, cw, f); };

TEST(TestFloatExtF80, Divide) { binary_file("extF80_div.rne.p80.txt.gz", kRne80, kDiv); }

TEST(TestFloatExtF80, DivideUnderDoublePrecisionTowardZero) {
    binary_file("extF80_div.rz.p64.txt.gz", kRz64, kDiv);
}

// FPREM1 repeated until C2 is clear yields the IEEE remainder.
TEST(TestFloatExtF80, RemainderByRepeatedFprem1) {
    binary_file("extF80_rem.rne.p80.txt.gz", kRne80, [](Fp80 a, Fp80 b, unsigned cw, unsigned& f) {
        unsigned cc = 0;
        Fp80 r = a;
        // FPREM1 leaves C2 (bit 0400h of cc) set while the reduction is partial, so it is
        // reapplied to its own result. The guard caps the loop at 2000 steps.
        for (int guard = 0; guard < 2000; ++guard) {
            r = remainder(r, b, true, cw, f, cc);
            if (!(cc & 0x0400)) break;
        }
        return r;
    });
}

TEST(TestFloatExtF80, SquareRoot) {
    unary_file("extF80_sqrt.rne.p80.txt.gz", kRne80,
               [](const std::string& a, unsigned cw, unsigned& f) { return text(x87::sqrt(fp80(a), cw, f)); });
}

// The vectors were generated without TestFloat's "exact" option, so they never show
// the inexact flag; FRNDINT signals precision whenever the value changed (Intel SDM
// Vol. 2A, FRNDINT, #P), which the check adds.
TEST(TestFloatExtF80, RoundToInteger) {
    const size_t n = for_each_vector("extF80_roundToInt.rne.p80.txt.gz", [](const Vector& v) {
        unsigned flags = 0;
        const Fp80 a = fp80(v.fields[0]);
        const std::string got = text(round_to_int(a, kRne80, flags));
        unsigned want_flags = static_cast<unsigned>(hex(v.fields[2], 0, 2));
        // NaN and unsupported inputs are excluded from this rule. For any other input, a result
        // whose text differs from the input means the value was rounded, so inexact is expected.
        if (!is_nan(classify(a)) && classify(a) != Cls::Unsupported && got != v.fields[0]) want_flags |= 0x01;
        const bool ok = got == v.fields[1] && testfloat_flags(flags) == want_flags;
        EXPECT_TRUE(ok) << v.fields[0] << " gave " << got << " " << std::hex << testfloat_flags(flags)
                        << ", expected " << v.fields[1] << " " << want_flags;
        return ok;
    });
    EXPECT_GT(n, 500u);
}

TEST(TestFloatExtF80, LessThanAsFcom) {
    const size_t n = for_each_vector("extF80_lt.rne.p80.txt.gz", [](const Vector& v) {
        unsigned flags = 0;
        const unsigned c = compare(fp80(v.fields[0]), fp80(v.fields[1]), false, flags);
        // Only the condition code 1 is read as "less than"; every other result counts as not less.
        const bool lt = c == 1;
        const bool ok = lt == (v.fields[2] == "1") && testfloat_flags(flags) == hex(v.fields[3], 0, 2);
        EXPECT_TRUE(ok) << v.fields[0] << " < " << v.fields[1];
        return ok;
    });
    EXPECT_GT(n, 500u);
}

// Generated without "exact" as well: FIST signals precision for a non-integral value
// in range (Intel SDM Vol. 2A, FIST, #P).
TEST(TestFloatExtF80, ToInt32AsFist) {
    const size_t n = for_each_vector("extF80_to_i32.rne.p80.txt.gz", [](const Vector& v) {
        unsigned flags = 0;
        const Fp80 a = fp80(v.fields[0]);
        int64_t out = 0;
        to_int(a, 32, kRne80, flags, out);
        char buf[16];
        // Only the low 32 bits are printed, so an out of -1 gives "FFFFFFFF".
        std::snprintf(buf, sizeof buf, "%08X", static_cast<uint32_t>(out));
        unsigned want_flags = static_cast<unsigned>(hex(v.fields[2], 0, 2));
        unsigned integral = 0;
        // Unless invalid is expected, the input is rounded under the same control word. If that
        // changes it, the value was not integral and inexact is added. That call's flags go to a
        // separate variable so they stay out of the ones checked.
        if (!(want_flags & 0x10) && text(round_to_int(a, kRne80, integral)) != v.fields[0]) want_flags |= 0x01;
        const bool ok = buf == v.fields[1] && testfloat_flags(flags) == want_flags;
        EXPECT_TRUE(ok) << v.fields[0] << " gave " << buf << " " << std::hex << testfloat_flags(flags)
                        << ", expected " << v.fields[1] << " " << want_flags;
        return ok;
    });
    EXPECT_GT(n, 500u);
}

TEST(TestFloatExtF80, LoadDouble) {
    unary_file("f64_to_extF80.rne.p80.txt.gz", kRne80, [](const std::string& a, unsigned, unsigned& f) {
        unsigned g = 0;
        const Fp80 r = from_f64(hex(a, 0, 16), g);
        // The conversion's flags are collected apart and merged without the denormal-operand flag.
        f |= g & ~FLAG_DE;
        return text(r);
    });
}
