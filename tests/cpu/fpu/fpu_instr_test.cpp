// x87 instructions executed by the processor: the transcendental group against the
// host's x87 (share of identical results and the largest distance in units of the
// last place), and the unit's documented behaviour at the stack, control-word and
// exception edges (Intel SDM Vol. 1, chapter 8; Vol. 2A, the instruction pages).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu/cpu_rig.h"

using namespace x87;
using u128 = unsigned __int128;

namespace {

constexpr uint32_t kCode = 0x7000;
constexpr uint32_t kA = 0x1000, kB = 0x1010, kR0 = 0x1020, kR1 = 0x1030, kSw = 0x1040;

std::string text(Fp80 v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04X:%016llX", v.se, static_cast<unsigned long long>(v.sig));
    return buf;
}

class FpuInstr : public CpuRig {
protected:
    // Runs `instructions` instructions of `code` from 0000:7000 in real mode.
    void run(const std::vector<uint8_t>& code, unsigned instructions) {
        load(kCode, code);
        real_mode_at(0, static_cast<uint16_t>(kCode));
        step(instructions);
    }
    void put80(uint32_t at, Fp80 v) {
        std::memcpy(bus.at(at), &v.sig, 8);
        std::memcpy(bus.at(at + 8), &v.se, 2);
    }
    Fp80 get80(uint32_t at) {
        Fp80 v;
        std::memcpy(&v.sig, bus.at(at), 8);
        std::memcpy(&v.se, bus.at(at + 8), 2);
        return v;
    }
    uint16_t status() { return cpu->fpu.status(); }
    // The handler at 0000:9000 (a HLT) was entered.
    bool in_handler() const { return cpu->EIP == 0x9000 || cpu->EIP == 0x9001; }
};

// FLD m80 [kB]; FLD m80 [kA]; the operation; FNSTSW [kSw]; FSTP m80 [kR0]; FSTP m80
// [kR1]: ST(1) = b, ST(0) = a before, both results after.
std::vector<uint8_t> program(uint8_t op1, uint8_t op2) {
    return {0xDB, 0x2E, 0x10, 0x10, 0xDB, 0x2E, 0x00, 0x10, op1,  op2,  0xDD, 0x3E,
            0x40, 0x10, 0xDB, 0x3E, 0x20, 0x10, 0xDB, 0x3E, 0x30, 0x10};
}

struct Pair {
    Fp80 r0, r1;
    uint16_t sw;
};

#define HOST_FN(INSN)                                                                          \
    asm volatile("fninit\n\tfldt %[b]\n\tfldt %[a]\n\t" INSN                                     \
                 "\n\tfnstsw %[sw]\n\tfnclex\n\tfstpt %[r0]\n\tfstpt %[r1]\n\tfninit"              \
                 : [sw] "=m"(sw), [r0] "=m"(r0), [r1] "=m"(r1)                                   \
                 : [a] "m"(a), [b] "m"(b))

struct Fn {
    const char* name;
    uint8_t op;  // second byte after D9
};

Pair host_fn(uint8_t op, Fp80 a, Fp80 b) {
    Fp80 r0{}, r1{};
    uint16_t sw = 0;
    switch (op) {
    case 0xFE: HOST_FN("fsin"); break;
    case 0xFF: HOST_FN("fcos"); break;
    case 0xFB: HOST_FN("fsincos"); break;
    case 0xF2: HOST_FN("fptan"); break;
    case 0xF3: HOST_FN("fpatan"); break;
    case 0xF0: HOST_FN("f2xm1"); break;
    case 0xF1: HOST_FN("fyl2x"); break;
    case 0xF9: HOST_FN("fyl2xp1"); break;
    case 0xFD: HOST_FN("fscale"); break;
    case 0xF4: HOST_FN("fxtract"); break;
    }
    return {r0, r1, sw};
}

// Distance in units of the last place between two finite results of one sign.
uint64_t ulps(Fp80 a, Fp80 b) {
    if (a == b) return 0;
    if (a.sign() != b.sign() || a.exp() == 0x7FFF || b.exp() == 0x7FFF) return ~0ull;
    auto ordinal = [](Fp80 v) { return (u128(v.exp()) << 63) + (v.sig & 0x7FFFFFFFFFFFFFFFull); };
    const u128 x = ordinal(a), y = ordinal(b);
    const u128 d = x > y ? x - y : y - x;
    return d > 1000000 ? ~0ull : static_cast<uint64_t>(d);
}

Fp80 random_in(std::mt19937_64& rng, int min_exp, int max_exp, bool any_sign) {
    const int e = min_exp + static_cast<int>(rng() % static_cast<uint64_t>(max_exp - min_exp + 1));
    const bool neg = any_sign && (rng() & 1);
    return make_fp80(static_cast<uint16_t>((0x3FFF + e) | (neg ? 0x8000 : 0)), rng() | 0x8000000000000000ull);
}

}  // namespace

// Each function over its domain: the results against the host's; status flags apart
// from C1 must agree, and the result must be within one unit in the last place.
TEST_F(FpuInstr, TranscendentalsAgainstTheHost) {
    struct Domain {
        Fn fn;
        int a_min, a_max;  // binary exponents of |ST(0)|
        bool a_signed;
        int b_min, b_max;  // of |ST(1)|
    };
    const Domain domains[] = {
        {{"FSIN", 0xFE}, -30, 5, true, 0, 0},     {{"FCOS", 0xFF}, -30, 5, true, 0, 0},
        {{"FSINCOS", 0xFB}, -30, 5, true, 0, 0},  {{"FPTAN", 0xF2}, -30, 5, true, 0, 0},
        {{"FSIN", 0xFE}, 6, 62, true, 0, 0},      {{"FCOS", 0xFF}, 6, 62, true, 0, 0},
        {{"FPATAN", 0xF3}, -40, 40, true, -40, 40}, {{"F2XM1", 0xF0}, -60, -1, true, 0, 0},
        {{"FYL2X", 0xF1}, -200, 200, false, -20, 20}, {{"FYL2XP1", 0xF9}, -60, -3, true, -20, 20},
        {{"FSCALE", 0xFD}, -200, 200, true, 0, 8}, {{"FXTRACT", 0xF4}, -16000, 16000, true, 0, 0},
    };
    std::mt19937_64 rng(0x7A4C);
    for (const Domain& d : domains) {
        unsigned cases = 0, same = 0, flag_mismatch = 0;
        uint64_t worst = 0;
        std::string worst_case;
        for (unsigned k = 0; k < 600; ++k) {
            const Fp80 a = random_in(rng, d.a_min, d.a_max, d.a_signed);
            Fp80 b = random_in(rng, d.b_min, d.b_max, true);
            const Pair h = host_fn(d.fn.op, a, b);
            cpu->fpu.init();
            put80(kA, a);
            put80(kB, b);
            run(program(0xD9, d.fn.op), 6);
            const Pair e{get80(kR0), get80(kR1), bus.read_physical_word(kSw)};
            ++cases;
            const uint64_t u = std::max(ulps(h.r0, e.r0), ulps(h.r1, e.r1));
            if (u == 0) ++same;
            if (u > worst) {
                worst = u;
                worst_case = text(a) + " " + text(b) + ": host " + text(h.r0) + " " + text(h.r1) + ", emulated " +
                             text(e.r0) + " " + text(e.r1);
            }
            // C1 tells the rounding direction, which differs where the results do.
            if ((h.sw ^ e.sw) & 0x45FF) {
                if (flag_mismatch++ < 3)
                    ADD_FAILURE() << d.fn.name << " " << text(a) << " " << text(b) << ": status host " << std::hex
                                  << h.sw << ", emulated " << e.sw;
            }
        }
        std::printf("%-8s %u of %u identical (%.1f %%), largest difference %llu ulp%s%s\n", d.fn.name, same, cases,
                    100.0 * same / cases, static_cast<unsigned long long>(worst), worst ? " at " : "",
                    worst_case.c_str());
        EXPECT_LE(worst, 1u) << d.fn.name << " " << worst_case;
        EXPECT_EQ(flag_mismatch, 0u) << d.fn.name;
    }
}

// Nine FLD1 with all exceptions masked: the ninth overflows the stack; ST(0) becomes
// the indefinite with IE, SF and C1; unmasked, ES is set too and the next FADD raises
// #MF (CR0.NE set) without executing.
TEST_F(FpuInstr, NinthPushIsAStackOverflow) {
    std::vector<uint8_t> code;
    for (int k = 0; k < 9; ++k) code.insert(code.end(), {0xD9, 0xE8});
    run(code, 9);
    EXPECT_EQ(cpu->fpu.st(0), kIndefinite);
    EXPECT_EQ(status() & 0x02C1, 0x0241);

    cpu->fpu.init();
    cpu->cr0_ne = 1;
    bus.write_physical_word(0x10 * 4, 0x9000);  // #MF handler at 0000:9000: HLT
    bus.write_physical_word(0x10 * 4 + 2, 0);
    load(0x9000, {0xF4});
    code.insert(code.begin(), {0xD9, 0x2E, 0x00, 0x11});  // FLDCW [1100h] = 037Eh (IM unmasked)
    code.insert(code.end(), {0xD8, 0xC1});                // FADD ST, ST(1)
    bus.write_physical_word(0x1100, 0x037E);
    run(code, 11);
    EXPECT_EQ(status() & 0x80C1, 0x80C1);
    EXPECT_TRUE(in_handler()) << "#MF taken";
    EXPECT_EQ(bus.read_physical_word(0x8000 - 6), kCode + 22) << "the FADD is the faulting instruction";
}

// FLDPI under the four rounding controls, FLDL2T rounded up (Intel SDM Vol. 1, 8.3.8).
TEST_F(FpuInstr, ConstantsFollowTheRoundingControl) {
    const struct {
        uint16_t cw;
        uint8_t op;
        uint64_t sig;
    } cases[] = {{0x037F, 0xEB, 0xC90FDAA22168C235ull}, {0x077F, 0xEB, 0xC90FDAA22168C234ull},
                 {0x0B7F, 0xEB, 0xC90FDAA22168C235ull}, {0x0F7F, 0xEB, 0xC90FDAA22168C234ull},
                 {0x0B7F, 0xE9, 0xD49A784BCD1B8AFFull}, {0x037F, 0xE9, 0xD49A784BCD1B8AFEull}};
    for (const auto& c : cases) {
        cpu->fpu.init();
        bus.write_physical_word(0x1100, c.cw);
        run({0xD9, 0x2E, 0x00, 0x11, 0xD9, c.op}, 2);
        EXPECT_EQ(cpu->fpu.st(0).sig, c.sig) << std::hex << c.cw << " " << unsigned(c.op);
    }
}

// FCOM and FUCOM of a quiet NaN, FXAM of a denormal, FTST of a negative value.
TEST_F(FpuInstr, ComparisonsAndClassification) {
    const Fp80 qnan = make_fp80(0x7FFF, 0xC000000000000001ull);
    put80(kB, qnan);
    put80(kA, kOne);
    run({0xDB, 0x2E, 0x10, 0x10, 0xDB, 0x2E, 0x00, 0x10, 0xD8, 0xD1}, 3);  // FCOM ST(1)
    EXPECT_EQ(status() & 0x4701, 0x4501);
    cpu->fpu.init();
    run({0xDB, 0x2E, 0x10, 0x10, 0xDB, 0x2E, 0x00, 0x10, 0xDD, 0xE1}, 3);  // FUCOM ST(1)
    EXPECT_EQ(status() & 0x4701, 0x4500);
    cpu->fpu.init();
    put80(kA, make_fp80(0x8000, 0x0000000000001234ull));
    run({0xDB, 0x2E, 0x00, 0x10, 0xD9, 0xE5}, 2);  // FXAM
    EXPECT_EQ(status() & 0x4700, 0x4600) << "denormal, sign in C1";
    run({0xDB, 0x2E, 0x00, 0x10, 0xD9, 0xE4}, 2);  // FTST
    EXPECT_EQ(status() & 0x4502, 0x0102) << "negative, DE";
}

// FLDCW that unmasks a standing flag sets ES; the no-wait FNSTSW still runs, FWAIT
// raises #MF. FNCLEX clears it again.
TEST_F(FpuInstr, UnmaskingAStandingFlagSetsTheErrorSummary) {
    cpu->cr0_ne = 1;
    bus.write_physical_word(0x10 * 4, 0x9000);
    bus.write_physical_word(0x10 * 4 + 2, 0);
    load(0x9000, {0xF4});
    bus.write_physical_word(0x1100, 0x037B);
    put80(kA, kOne);
    // FLD1; FLDZ; FDIVP (ZE masked); FLDCW 037Bh; FNSTSW AX; FWAIT
    run({0xD9, 0xE8, 0xD9, 0xEE, 0xDE, 0xF9, 0xD9, 0x2E, 0x00, 0x11, 0xDF, 0xE0, 0x9B}, 6);
    EXPECT_EQ(cpu->AX() & 0x8084, 0x8084);
    EXPECT_TRUE(in_handler());
    EXPECT_EQ(cpu->fpu.st(0), kInfinity) << "masked zero divide gave +infinity";
}

// #NM: ESC with CR0.EM or CR0.TS; WAIT only with TS and MP both set.
TEST_F(FpuInstr, DeviceNotAvailable) {
    bus.write_physical_word(7 * 4, 0x9000);
    bus.write_physical_word(7 * 4 + 2, 0);
    load(0x9000, {0xF4});
    const struct {
        uint32_t em, ts, mp;
        uint8_t first;
        bool faults;
    } cases[] = {{1, 0, 0, 0xD9, true}, {0, 1, 0, 0xD9, true}, {0, 0, 0, 0xD9, false},
                 {0, 1, 0, 0x9B, false}, {0, 1, 1, 0x9B, true}, {1, 0, 1, 0x9B, false}};
    for (const auto& c : cases) {
        cpu->cr0_em = c.em;
        cpu->cr0_ts = c.ts;
        cpu->cr0_mp = c.mp;
        run({c.first, 0xE8}, 1);  // FLD1 or WAIT
        EXPECT_EQ(in_handler(), c.faults) << c.em << c.ts << c.mp << " " << std::hex << unsigned(c.first);
    }
}

// The edge cases of the group: FSIN of 2^63 sets C2 and changes nothing; FPTAN of 0
// pushes 1.0; FXTRACT of 0 gives -infinity and the zero with ZE; F2XM1 outside its
// domain leaves the operand; FSQRT of -0 is -0; FPREM with an exponent difference of
// 70 is partial.
TEST_F(FpuInstr, TranscendentalEdges) {
    const Fp80 big = make_fp80(0x403E, 0x8000000000000000ull);
    put80(kA, big);
    run({0xDB, 0x2E, 0x00, 0x10, 0xD9, 0xFE}, 2);
    EXPECT_EQ(cpu->fpu.st(0), big);
    EXPECT_EQ(status() & 0x0400, 0x0400);

    cpu->fpu.init();
    run({0xD9, 0xEE, 0xD9, 0xF2}, 2);  // FLDZ; FPTAN
    EXPECT_EQ(cpu->fpu.st(0), kOne);
    EXPECT_EQ(cpu->fpu.st(1), kPlusZero);

    cpu->fpu.init();
    run({0xD9, 0xEE, 0xD9, 0xF4}, 2);  // FLDZ; FXTRACT
    EXPECT_EQ(cpu->fpu.st(0), kPlusZero);
    EXPECT_EQ(cpu->fpu.st(1), make_fp80(0xFFFF, 0x8000000000000000ull));
    EXPECT_EQ(status() & 0x04, 0x04);

    cpu->fpu.init();
    const Fp80 one_and_half = make_fp80(0x3FFF, 0xC000000000000000ull);
    put80(kA, one_and_half);
    run({0xDB, 0x2E, 0x00, 0x10, 0xD9, 0xF0}, 2);
    EXPECT_EQ(cpu->fpu.st(0), one_and_half);

    cpu->fpu.init();
    run({0xD9, 0xEE, 0xD9, 0xE0, 0xD9, 0xFA}, 3);  // FLDZ; FCHS; FSQRT
    EXPECT_EQ(cpu->fpu.st(0), make_fp80(0x8000, 0));

    cpu->fpu.init();
    put80(kB, make_fp80(0x3FFF, 0xC90FDAA22168C235ull));
    put80(kA, make_fp80(0x3FFF + 70, 0xB504F333F9DE6484ull));
    run({0xDB, 0x2E, 0x10, 0x10, 0xDB, 0x2E, 0x00, 0x10, 0xD9, 0xF8}, 3);
    EXPECT_EQ(status() & 0x0400, 0x0400);
    EXPECT_LT(cpu->fpu.st(0).exp(), 0x3FFFu + 64);
}

// FNSAVE then FRSTOR in real mode: registers in stack order and tags come back.
TEST_F(FpuInstr, SaveAndRestoreRoundTrip) {
    // FLD1; FLDPI; FLDZ; FNSAVE [1200h]; FLD1; FRSTOR [1200h]
    run({0xD9, 0xE8, 0xD9, 0xEB, 0xD9, 0xEE, 0xDD, 0x36, 0x00, 0x12, 0xD9, 0xE8, 0xDD, 0x26, 0x00, 0x12}, 6);
    EXPECT_EQ(cpu->fpu.top, 5u);
    EXPECT_EQ(cpu->fpu.tag_word, 0x07FF);
    EXPECT_EQ(cpu->fpu.st(0), kPlusZero);
    EXPECT_EQ(cpu->fpu.st(2), kOne);
    EXPECT_EQ(bus.read_physical_word(0x1200 + 4), 0x07FF);
}

// Reserved encodings panic and change nothing when the operator carries on.
// Precision control 01b is reserved: a rounding under it records every flag with ES
// (nothing is computed), and the next waiting instruction reports the error.
TEST_F(FpuInstr, ReservedPrecisionControlStopsTheRounding) {
    cpu->cr0_ne = 1;
    bus.write_physical_word(0x10 * 4, 0x9000);
    bus.write_physical_word(0x10 * 4 + 2, 0);
    load(0x9000, {0xF4});
    bus.write_physical_word(0x1100, 0x017F);
    // FLDCW [1100h]; FLD1; FLD1; FADD ST, ST(1); FWAIT
    run({0xD9, 0x2E, 0x00, 0x11, 0xD9, 0xE8, 0xD9, 0xE8, 0xD8, 0xC1, 0x9B}, 5);
    EXPECT_EQ(status() & 0x82FF, 0x82FF);
    EXPECT_TRUE(in_handler());
}

// FBLD accumulates nibbles above 9 with their own value (Intel SDM Vol. 2A, FBLD:
// invalid digits give an undefined result, no exception); FBSTP of 10^18 is out of
// range and stores the BCD indefinite.
TEST_F(FpuInstr, PackedBcdEdges) {
    const uint8_t bcd[10] = {0x0F, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x80};
    for (unsigned k = 0; k < 10; ++k) *bus.at(0x1100 + k) = bcd[k];
    run({0xDF, 0x26, 0x00, 0x11}, 1);  // FBLD [1100h]: -(1 x 100 + 0 x 10 + 15) = -115
    EXPECT_EQ(cpu->fpu.st(0), make_fp80(0xC005, 0xE600000000000000ull));
    EXPECT_EQ(status() & 0x3F, 0);

    cpu->fpu.init();
    put80(kA, make_fp80(0x403A, 0xDE0B6B3A76400000ull));  // 10^18
    run({0xDB, 0x2E, 0x00, 0x10, 0xDF, 0x36, 0x00, 0x12}, 2);  // FLD; FBSTP [1200h]
    const uint8_t indefinite[10] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(bus.at(0x1200), indefinite, 10), 0);
    EXPECT_EQ(status() & 0x01, 0x01);
}
