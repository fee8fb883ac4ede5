// The P6 additions to the x87 that CPUID's CMOV and FPU bits promise together (Intel
// SDM Vol. 2A, CPUID, Table 3-11, CMOV: "if FPU is present, the FCOMI and FCMOV
// instructions are supported"): FCMOVcc, FCOMI, FCOMIP, FUCOMI and FUCOMIP, executed
// by the processor and by the host's own x87 from the same register file, control
// word, condition codes and EFLAGS, then compared: the status word, the tag word, every
// non-empty register and the six arithmetic flags.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu_rig.h"

using namespace x87;

namespace {

constexpr uint32_t kCode = 0x7000;

// The 32-bit FSAVE image as the host's FNSAVE writes it in 64-bit mode (Vol. 1,
// Figure 8-9): control, status and tag words, the pointers, then ST(0)-ST(7).
struct SaveImage {
    uint32_t cw, sw, tw, fip, fcs, fdp, fds;
    uint8_t st[8][10];
};
static_assert(sizeof(SaveImage) == 108);

Fp80 reg_of(const SaveImage& s, unsigned i) {
    Fp80 v;
    std::memcpy(&v.sig, s.st[i], 8);
    std::memcpy(&v.se, s.st[i] + 8, 2);
    return v;
}

std::string text(Fp80 v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04X:%016llX", v.se, static_cast<unsigned long long>(v.sig));
    return buf;
}

// EFLAGS bits the instructions read or write: CF, PF, AF, ZF, SF, OF.
constexpr uint32_t kArith = 0x8D5;

// One starting state: ST(0) = a, ST(1) = b with TOP = 0 (so ST(i) is physical register
// i), either of them possibly empty, physical registers 2-7 empty.
struct Start {
    Fp80 a, b;
    bool a_empty, b_empty;
    uint16_t cw;
    uint16_t cc;       // C0, C2, C3 before the instruction (C1 set too, to see it cleared)
    uint32_t eflags;   // arithmetic flags before the instruction
};

SaveImage image_of(const Start& s) {
    SaveImage img{};
    img.cw = 0xFFFF0000u | s.cw;
    img.sw = 0xFFFF0000u | s.cc;
    uint16_t tw = 0xFFFF;
    if (!s.a_empty) tw = static_cast<uint16_t>((tw & ~3u) | tag_of(s.a));
    if (!s.b_empty) tw = static_cast<uint16_t>((tw & ~0xCu) | (tag_of(s.b) << 2));
    img.tw = 0xFFFF0000u | tw;
    std::memcpy(img.st[0], &s.a.sig, 8);
    std::memcpy(img.st[0] + 8, &s.a.se, 2);
    std::memcpy(img.st[1], &s.b.sig, 8);
    std::memcpy(img.st[1] + 8, &s.b.se, 2);
    return img;
}

struct Outcome {
    uint16_t sw, tw;
    Fp80 st[8];
    uint32_t eflags;
};

// The instruction with ST(1) as its operand, by its ModRM-form bytes.
struct Insn {
    const char* name;
    uint8_t op, modrm;
};
const Insn kInsns[] = {
    {"FCMOVB", 0xDA, 0xC1},  {"FCMOVE", 0xDA, 0xC9},  {"FCMOVBE", 0xDA, 0xD1}, {"FCMOVU", 0xDA, 0xD9},
    {"FCMOVNB", 0xDB, 0xC1}, {"FCMOVNE", 0xDB, 0xC9}, {"FCMOVNBE", 0xDB, 0xD1}, {"FCMOVNU", 0xDB, 0xD9},
    {"FUCOMI", 0xDB, 0xE9},  {"FCOMI", 0xDB, 0xF1},   {"FUCOMIP", 0xDF, 0xE9},  {"FCOMIP", 0xDF, 0xF1},
};

#define HOST_P6(INSN)                                                                          \
    asm volatile("frstor %[in]\n\t"                                                           \
                 "lea -128(%%rsp), %%rsp\n\t"                                                 \
                 "push %[fl]\n\tpopfq\n\t" INSN "\n\tpushfq\n\tpop %[fl]\n\t"                 \
                 "lea 128(%%rsp), %%rsp\n\t"                                                  \
                 "fnsave %[out]\n\tfninit"                                                    \
                 : [fl] "+r"(fl), [out] "=m"(out)                                             \
                 : [in] "m"(in)                                                               \
                 : "cc", "memory")

Outcome host(const Insn& insn, const Start& s) {
    const SaveImage in = image_of(s);
    SaveImage out{};
    uint64_t fl = 0x202 | s.eflags;
    switch ((insn.op << 8) | insn.modrm) {
    case 0xDAC1: HOST_P6("fcmovb %%st(1), %%st"); break;
    case 0xDAC9: HOST_P6("fcmove %%st(1), %%st"); break;
    case 0xDAD1: HOST_P6("fcmovbe %%st(1), %%st"); break;
    case 0xDAD9: HOST_P6("fcmovu %%st(1), %%st"); break;
    case 0xDBC1: HOST_P6("fcmovnb %%st(1), %%st"); break;
    case 0xDBC9: HOST_P6("fcmovne %%st(1), %%st"); break;
    case 0xDBD1: HOST_P6("fcmovnbe %%st(1), %%st"); break;
    case 0xDBD9: HOST_P6("fcmovnu %%st(1), %%st"); break;
    case 0xDBE9: HOST_P6("fucomi %%st(1), %%st"); break;
    case 0xDBF1: HOST_P6("fcomi %%st(1), %%st"); break;
    case 0xDFE9: HOST_P6("fucomip %%st(1), %%st"); break;
    case 0xDFF1: HOST_P6("fcomip %%st(1), %%st"); break;
    default: ADD_FAILURE() << "no host form"; break;
    }
    Outcome o{};
    o.sw = static_cast<uint16_t>(out.sw);
    o.tw = static_cast<uint16_t>(out.tw);
    for (unsigned i = 0; i < 8; ++i) o.st[i] = reg_of(out, i);
    o.eflags = static_cast<uint32_t>(fl) & kArith;
    return o;
}

class P6X87 : public CpuRig {
protected:
    Outcome emulated(const Insn& insn, const Start& s) {
        CFpu& f = cpu->fpu;
        f.init();
        f.control_word = s.cw;
        f.status_word = s.cc;
        f.top = 0;
        f.regs[0] = s.a;
        f.regs[1] = s.b;
        f.tag_word = static_cast<uint16_t>(image_of(s).tw);
        cpu->write_eflags((cpu->read_eflags() & ~kArith) | s.eflags, false, false, false, false);
        load(kCode, {insn.op, insn.modrm, 0xF4});
        real_mode_at(0, static_cast<uint16_t>(kCode));
        step(1);
        Outcome o{};
        o.sw = f.status();
        o.tw = f.tag_word;
        for (unsigned i = 0; i < 8; ++i) o.st[i] = f.st(i);
        o.eflags = cpu->read_eflags() & kArith;
        return o;
    }

    // Returns the number of differences, reporting the first few.
    unsigned compare(const Insn& insn, const Start& s, unsigned& reported) {
        const Outcome h = host(insn, s), e = emulated(insn, s);
        // FCMOVcc leaves C0, C2 and C3 undefined (Vol. 2A, FCMOVcc, "FPU Flags Affected").
        const uint16_t mask = insn.modrm < 0xE0 ? 0xBAFF : 0xFFFF;
        bool same = (h.sw & mask) == (e.sw & mask) && h.tw == e.tw && h.eflags == e.eflags;
        const unsigned top = (h.sw >> 11) & 7;
        for (unsigned i = 0; i < 8 && same; ++i)
            if (((h.tw >> (2 * ((top + i) & 7))) & 3) != 3) same = h.st[i] == e.st[i];
        if (!same && reported++ < 12)
            ADD_FAILURE() << insn.name << " cw=" << std::hex << s.cw << " a=" << text(s.a)
                          << (s.a_empty ? "(empty)" : "") << " b=" << text(s.b) << (s.b_empty ? "(empty)" : "")
                          << " eflags=" << s.eflags << ": host sw " << h.sw << " tw " << h.tw << " fl " << h.eflags
                          << " st0 " << text(h.st[0]) << ", emulated sw " << e.sw << " tw " << e.tw << " fl "
                          << e.eflags << " st0 " << text(e.st[0]);
        return same ? 0 : 1;
    }
};

// Zeros, a denormal and a pseudo-denormal, normals of either order, an unnormal, the
// infinities, quiet and signalling NaNs and a pseudo-NaN.
std::vector<Fp80> operands() {
    const uint64_t T = 0x8000000000000000ull;
    const std::pair<uint16_t, uint64_t> base[] = {
        {0x0000, 0},        {0x0000, 0x4000000000000123ull}, {0x0000, T | 5},
        {0x3FFF, T},        {0x3FFF, T | 1},                 {0x4000, 0xC90FDAA22168C235ull},
        {0x3FFF, 0x4000000000000000ull},                     {0x7FFF, T},
        {0x7FFF, 0xC000000000000000ull},                     {0x7FFF, 0x8000000000000001ull},
        {0x7FFF, 0x4000000000000000ull},
    };
    std::vector<Fp80> v;
    for (const auto& [se, sig] : base) {
        v.push_back(make_fp80(se, sig));
        v.push_back(make_fp80(static_cast<uint16_t>(se | 0x8000), sig));
    }
    return v;
}

// All masked; invalid operation unmasked; denormal operand unmasked.
constexpr uint16_t kControlWords[] = {0x037F, 0x037E, 0x037D};

}  // namespace

// Every comparison of every operand pair, in each masking, starting from EFLAGS all set
// and all clear, and with either register empty.
TEST_F(P6X87, CompareIntoEflagsAgainstTheHost) {
    const std::vector<Fp80> v = operands();
    unsigned failures = 0, cases = 0, reported = 0;
    for (const Insn& insn : kInsns) {
        if (insn.modrm < 0xE0) continue;
        for (uint16_t cw : kControlWords)
            for (const Fp80& a : v)
                for (const Fp80& b : v)
                    for (uint32_t fl : {0u, kArith}) {
                        failures += compare(insn, {a, b, false, false, cw, 0x4700, fl}, reported);
                        ++cases;
                    }
        for (uint16_t cw : kControlWords)
            for (unsigned empties = 1; empties < 4; ++empties) {
                failures += compare(insn, {v[6], v[8], (empties & 1) != 0, (empties & 2) != 0, cw, 0x0200, kArith},
                                    reported);
                ++cases;
            }
    }
    EXPECT_EQ(failures, 0u) << failures << " of " << cases << " differ";
}

// Every condition under every combination of CF, PF and ZF (with SF, OF and AF set
// or clear alongside), moving a value of each class, and with either register empty.
TEST_F(P6X87, ConditionalMoveAgainstTheHost) {
    const std::vector<Fp80> v = operands();
    unsigned failures = 0, cases = 0, reported = 0;
    for (const Insn& insn : kInsns) {
        if (insn.modrm >= 0xE0) continue;
        for (uint32_t combo = 0; combo < 16; ++combo) {
            const uint32_t fl = (combo & 1 ? 0x001u : 0) | (combo & 2 ? 0x004u : 0) | (combo & 4 ? 0x040u : 0) |
                                (combo & 8 ? 0x890u : 0);
            for (const Fp80& b : v) {
                failures += compare(insn, {v[6], b, false, false, 0x037F, 0x4500, fl}, reported);
                ++cases;
            }
            for (uint16_t cw : {uint16_t{0x037F}, uint16_t{0x037E}})
                for (unsigned empties = 1; empties < 4; ++empties) {
                    failures += compare(insn, {v[6], v[8], (empties & 1) != 0, (empties & 2) != 0, cw, 0x0200, fl},
                                        reported);
                    ++cases;
                }
        }
    }
    EXPECT_EQ(failures, 0u) << failures << " of " << cases << " differ";
}
