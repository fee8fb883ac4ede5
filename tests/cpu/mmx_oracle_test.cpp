// The host processor is the oracle for the MMX instruction set: every instruction runs
// natively (inline asm on MMX registers, EMMS after) and through the emulator on edge
// and random operands, in its register and memory forms; the 64-bit results must agree.
// Also the x87 state MMX leaves (Intel SDM Vol. 1, Table 9-3), EMMS, CR0.EM/TS and the
// CPUID identity.
#include <random>

#include "cpu_rig.h"

#if defined(__x86_64__)

namespace {

using Native = uint64_t (*)(uint64_t, uint64_t);

#define NAT(NAME, INSN)                                                                      \
    uint64_t NAME(uint64_t a, uint64_t b) {                                                  \
        uint64_t r;                                                                          \
        asm volatile("movq %[a], %%mm0\n\tmovq %[b], %%mm1\n\t" INSN " %%mm1, %%mm0\n\t"     \
                     "movq %%mm0, %[r]\n\temms"                                              \
                     : [r] "=m"(r)                                                           \
                     : [a] "m"(a), [b] "m"(b)                                                \
                     : "mm0", "mm1", "memory");                                              \
        return r;                                                                            \
    }
NAT(n_punpcklbw, "punpcklbw") NAT(n_punpcklwd, "punpcklwd") NAT(n_punpckldq, "punpckldq")
NAT(n_packsswb, "packsswb") NAT(n_pcmpgtb, "pcmpgtb") NAT(n_pcmpgtw, "pcmpgtw")
NAT(n_pcmpgtd, "pcmpgtd") NAT(n_packuswb, "packuswb") NAT(n_punpckhbw, "punpckhbw")
NAT(n_punpckhwd, "punpckhwd") NAT(n_punpckhdq, "punpckhdq") NAT(n_packssdw, "packssdw")
NAT(n_pcmpeqb, "pcmpeqb") NAT(n_pcmpeqw, "pcmpeqw") NAT(n_pcmpeqd, "pcmpeqd")
NAT(n_psrlw, "psrlw") NAT(n_psrld, "psrld") NAT(n_psrlq, "psrlq") NAT(n_pmullw, "pmullw")
NAT(n_psubusb, "psubusb") NAT(n_psubusw, "psubusw") NAT(n_pand, "pand")
NAT(n_paddusb, "paddusb") NAT(n_paddusw, "paddusw") NAT(n_pandn, "pandn")
NAT(n_psraw, "psraw") NAT(n_psrad, "psrad") NAT(n_pmulhw, "pmulhw") NAT(n_psubsb, "psubsb")
NAT(n_psubsw, "psubsw") NAT(n_por, "por") NAT(n_paddsb, "paddsb") NAT(n_paddsw, "paddsw")
NAT(n_pxor, "pxor") NAT(n_psllw, "psllw") NAT(n_pslld, "pslld") NAT(n_psllq, "psllq")
NAT(n_pmaddwd, "pmaddwd") NAT(n_psubb, "psubb") NAT(n_psubw, "psubw") NAT(n_psubd, "psubd")
NAT(n_paddb, "paddb") NAT(n_paddw, "paddw") NAT(n_paddd, "paddd") NAT(n_movq, "movq")
#undef NAT

struct Case {
    const char* name;
    uint8_t opcode;
    Native native;
    bool low_dword_source;  // memory form reads m32
};
const Case kCases[] = {
    {"punpcklbw", 0x60, n_punpcklbw, true}, {"punpcklwd", 0x61, n_punpcklwd, true},
    {"punpckldq", 0x62, n_punpckldq, true}, {"packsswb", 0x63, n_packsswb, false},
    {"pcmpgtb", 0x64, n_pcmpgtb, false},    {"pcmpgtw", 0x65, n_pcmpgtw, false},
    {"pcmpgtd", 0x66, n_pcmpgtd, false},    {"packuswb", 0x67, n_packuswb, false},
    {"punpckhbw", 0x68, n_punpckhbw, false}, {"punpckhwd", 0x69, n_punpckhwd, false},
    {"punpckhdq", 0x6A, n_punpckhdq, false}, {"packssdw", 0x6B, n_packssdw, false},
    {"movq", 0x6F, n_movq, false},          {"pcmpeqb", 0x74, n_pcmpeqb, false},
    {"pcmpeqw", 0x75, n_pcmpeqw, false},    {"pcmpeqd", 0x76, n_pcmpeqd, false},
    {"psrlw", 0xD1, n_psrlw, false},        {"psrld", 0xD2, n_psrld, false},
    {"psrlq", 0xD3, n_psrlq, false},        {"pmullw", 0xD5, n_pmullw, false},
    {"psubusb", 0xD8, n_psubusb, false},    {"psubusw", 0xD9, n_psubusw, false},
    {"pand", 0xDB, n_pand, false},          {"paddusb", 0xDC, n_paddusb, false},
    {"paddusw", 0xDD, n_paddusw, false},    {"pandn", 0xDF, n_pandn, false},
    {"psraw", 0xE1, n_psraw, false},        {"psrad", 0xE2, n_psrad, false},
    {"pmulhw", 0xE5, n_pmulhw, false},      {"psubsb", 0xE8, n_psubsb, false},
    {"psubsw", 0xE9, n_psubsw, false},      {"por", 0xEB, n_por, false},
    {"paddsb", 0xEC, n_paddsb, false},      {"paddsw", 0xED, n_paddsw, false},
    {"pxor", 0xEF, n_pxor, false},          {"psllw", 0xF1, n_psllw, false},
    {"pslld", 0xF2, n_pslld, false},        {"psllq", 0xF3, n_psllq, false},
    {"pmaddwd", 0xF5, n_pmaddwd, false},    {"psubb", 0xF8, n_psubb, false},
    {"psubw", 0xF9, n_psubw, false},        {"psubd", 0xFA, n_psubd, false},
    {"paddb", 0xFC, n_paddb, false},        {"paddw", 0xFD, n_paddw, false},
    {"paddd", 0xFE, n_paddd, false},
};

// Shifts by an immediate: the count is part of the instruction, so one native
// function per count.
template <int N> uint64_t n_shift_imm(unsigned which, uint64_t a) {
    uint64_t r = a;
    switch (which) {
#define SH(K, INSN)                                                                          \
    case K:                                                                                  \
        asm volatile("movq %[r], %%mm2\n\t" INSN " %[n], %%mm2\n\tmovq %%mm2, %[r]\n\temms"   \
                     : [r] "+m"(r)                                                           \
                     : [n] "i"(N)                                                            \
                     : "mm2", "memory");                                                     \
        break;
        SH(0, "psrlw") SH(1, "psraw") SH(2, "psllw") SH(3, "psrld") SH(4, "psrad") SH(5, "pslld")
        SH(6, "psrlq") SH(7, "psllq")
#undef SH
    }
    return r;
}
// Opcode and ModRM reg field of each immediate shift, in the order above.
const uint8_t kShiftOp[8][2] = {{0x71, 2}, {0x71, 4}, {0x71, 6}, {0x72, 2}, {0x72, 4},
                                {0x72, 6}, {0x73, 2}, {0x73, 6}};

std::vector<uint64_t> operands(std::mt19937_64& rng) {
    std::vector<uint64_t> v = {0,
                               ~0ull,
                               0x7F7F7F7F7F7F7F7Full,
                               0x8080808080808080ull,
                               0x7FFF80007FFF8000ull,
                               0x8000800080008000ull,
                               0x7FFFFFFF80000000ull,
                               0x0001000200030004ull,
                               0x00FF00FF7F80FF01ull,
                               0x0123456789ABCDEFull,
                               15, 16, 31, 32, 63, 64, 0x100000000ull};
    for (int n = 0; n < 24; ++n) v.push_back(rng());
    return v;
}

class MmxOracle : public CpuRig {
protected:
    // 32-bit code at 1000h; MM0 = a, MM1 = b, b also as a qword at 3000h.
    uint64_t emulate(const std::vector<uint8_t>& code, uint64_t a, uint64_t b) {
        real_mode_at(0x100, 0);
        cpu->sregs[SEG_REG_CS].cache.d_b = 1;
        load(0x1000, code);
        cpu->fpu.regs[0] = {a, 0x1234};
        cpu->fpu.regs[1] = {b, 0x4321};
        cpu->fpu.regs[2] = {a, 0};
        put32(0x3000, uint32_t(b));
        put32(0x3004, uint32_t(b >> 32));
        step(1);
        EXPECT_EQ(cpu->EIP, code.size()) << "instruction did not complete";
        return cpu->fpu.regs[0].sig;
    }
};

TEST_F(MmxOracle, EveryInstructionMatchesTheHostInRegisterAndMemoryForms) {
    std::mt19937_64 rng(24);
    const auto ops = operands(rng);
    for (const Case& c : kCases) {
        unsigned failures = 0;
        for (uint64_t a : ops)
            for (uint64_t b : ops) {
                const uint64_t want = c.native(a, b);
                // mm0, mm1 (ModRM C1h); mm0, [3000h] (ModRM 05h, disp32).
                const uint64_t reg = emulate({0x0F, c.opcode, 0xC1}, a, b);
                // The memory form reads m32 for the low unpacks: the upper source
                // dword is not an input (the host's register form uses it neither).
                const uint64_t mem = emulate({0x0F, c.opcode, 0x05, 0x00, 0x30, 0x00, 0x00}, a, b);
                if ((reg != want || mem != want) && ++failures <= 3)
                    ADD_FAILURE() << c.name << " a=" << std::hex << a << " b=" << b << " host=" << want
                                  << " reg=" << reg << " mem=" << mem;
            }
    }
}

TEST_F(MmxOracle, ImmediateShiftsMatchTheHostForCountsAtAndBeyondTheWidth) {
    std::mt19937_64 rng(7);
    const auto ops = operands(rng);
    auto run = [&](unsigned w, uint8_t count, uint64_t a) {
        real_mode_at(0x100, 0);
        cpu->sregs[SEG_REG_CS].cache.d_b = 1;
        load(0x1000, {0x0F, kShiftOp[w][0], uint8_t(0xC2 | (kShiftOp[w][1] << 3)), count});
        cpu->fpu.regs[2] = {a, 0};
        step(1);
        EXPECT_EQ(cpu->EIP, 4u);
        return cpu->fpu.regs[2].sig;
    };
    auto compare = [&](auto native, uint8_t count) {
        for (unsigned w = 0; w < 8; ++w)
            for (uint64_t a : ops) {
                const uint64_t want = native(w, a), got = run(w, count, a);
                if (want != got) {
                    ADD_FAILURE() << "shift " << w << " by " << unsigned(count) << " a=" << std::hex << a
                                  << " host=" << want << " emulated=" << got;
                    return;
                }
            }
    };
    compare(n_shift_imm<0>, 0);
    compare(n_shift_imm<1>, 1);
    compare(n_shift_imm<7>, 7);
    compare(n_shift_imm<15>, 15);
    compare(n_shift_imm<16>, 16);
    compare(n_shift_imm<31>, 31);
    compare(n_shift_imm<32>, 32);
    compare(n_shift_imm<63>, 63);
    compare(n_shift_imm<64>, 64);
    compare(n_shift_imm<200>, 200);
}

TEST_F(MmxOracle, MovesBetweenGeneralRegistersMemoryAndMmxRegisters) {
    real_mode_at(0x100, 0);
    cpu->sregs[SEG_REG_CS].cache.d_b = 1;
    load(0x1000, {0x0F, 0x6E, 0xC8,                    // movd mm1, eax
                  0x0F, 0x7F, 0x0D, 0x00, 0x30, 0, 0,  // movq [3000h], mm1
                  0x0F, 0x6F, 0x15, 0x08, 0x30, 0, 0,  // movq mm2, [3008h]
                  0x0F, 0x7E, 0xD3,                    // movd ebx, mm2
                  0x0F, 0x7E, 0x15, 0x10, 0x30, 0, 0,  // movd [3010h], mm2
                  0x0F, 0x7F, 0xD5});                  // movq mm5, mm2
    put32(0x3008, 0x89ABCDEF);
    put32(0x300C, 0x01234567);
    put32(0x3004, 0xFFFFFFFF);
    cpu->EAX = 0xCAFEF00D;
    cpu->fpu.top = 6;
    cpu->fpu.tag_word = 0xFFFF;
    step(1);
    // MM1 is physical register 1 whatever the stack top; TOP becomes 0, all tags valid.
    EXPECT_EQ(cpu->fpu.regs[1].sig, 0xCAFEF00Dull);
    EXPECT_EQ(cpu->fpu.regs[1].se, 0xFFFF);
    EXPECT_EQ(cpu->fpu.top, 0u);
    EXPECT_EQ(cpu->fpu.tag_word, 0);
    step(5);
    EXPECT_EQ(get32(0x3000), 0xCAFEF00Du);
    EXPECT_EQ(get32(0x3004), 0u);
    EXPECT_EQ(cpu->EBX, 0x89ABCDEFu);
    EXPECT_EQ(get32(0x3010), 0x89ABCDEFu);
    EXPECT_EQ(cpu->fpu.regs[5].sig, 0x0123456789ABCDEFull);
    EXPECT_EQ(cpu->fpu.regs[5].se, 0xFFFF);
}

TEST_F(MmxOracle, EmmsEmptiesEveryTagAndFnstenvShowsIt) {
    real_mode_at(0x100, 0);
    cpu->sregs[SEG_REG_CS].cache.d_b = 1;
    load(0x1000, {0x0F, 0xEF, 0xC0,                   // pxor mm0, mm0
                  0x0F, 0x77,                         // emms
                  0xD9, 0x35, 0x00, 0x40, 0, 0});     // fnstenv [4000h]
    cpu->fpu.tag_word = 0xFFFF;
    step(1);
    EXPECT_EQ(cpu->fpu.tag_word, 0);
    step(2);
    EXPECT_EQ(cpu->fpu.tag_word, 0xFFFF);
    EXPECT_EQ(get16(0x4008), 0xFFFF);  // tag word of the 32-bit environment
}

// CR0.EM: invalid opcode; CR0.TS: device not available (Vol. 3A, 2.5, Table 2-2). The
// registers are left untouched and the fault points at the instruction.
TEST_F(MmxOracle, EmulationAndTaskSwitchedBitsFaultBeforeAnyEffect) {
    struct {
        bool em, ts;
        uint8_t vector;
    } cases[] = {{true, false, 6}, {false, true, 7}, {true, true, 6}};
    for (const auto& c : cases) {
        real_mode_at(0x100, 0);
        load(0x1000, {0x0F, 0xFC, 0xC1});  // paddb mm0, mm1
        for (uint8_t v : {6, 7}) {  // handlers at 2000:v*16
            put32(v * 4u, 0x20000000u | (v * 16u));
            load(0x20000 + v * 16u, {0xF4});
        }
        cpu->cr0_em = c.em;
        cpu->cr0_ts = c.ts;
        cpu->fpu.regs[0] = {0x0101010101010101ull, 0};
        cpu->fpu.regs[1] = {0x0101010101010101ull, 0};
        cpu->fpu.top = 3;
        cpu->fpu.tag_word = 0xFFFF;
        step(1);
        EXPECT_EQ(cpu->sregs[SEG_REG_CS].selector.value, 0x2000) << int(c.vector);
        EXPECT_EQ(cpu->EIP, c.vector * 16u);
        EXPECT_EQ(cpu->fpu.regs[0].sig, 0x0101010101010101ull);
        EXPECT_EQ(cpu->fpu.top, 3u);
        EXPECT_EQ(cpu->fpu.tag_word, 0xFFFF);
        EXPECT_EQ(get16(0x8000 - 6), 0x0000);  // return IP: the faulting instruction
    }
}

TEST_F(MmxOracle, SseFormsAndUnknownShiftGroupsAreInvalid) {
    const std::vector<uint8_t> codes[] = {
        {0x66, 0x0F, 0xFC, 0xC1},  // paddb xmm0, xmm1 (SSE2)
        {0xF3, 0x0F, 0x7E, 0xC1},  // movq xmm0, xmm1 (SSE2)
        {0x0F, 0x73, 0xDA, 0x04},  // psrldq with no prefix: no such MMX form
        {0x0F, 0x71, 0x02, 0x04},  // psrlw with a memory operand
        {0x0F, 0xD4, 0xC1},        // paddq mm0, mm1 (SSE2)
    };
    for (const auto& code : codes) {
        real_mode_at(0x100, 0);
        load(0x1000, code);
        put32(6 * 4, 0x20000010u);
        load(0x20010, {0xF4});
        step(1);
        EXPECT_EQ(cpu->sregs[SEG_REG_CS].selector.value, 0x2000) << std::hex << int(code[code[0] == 0x0F ? 1 : 2]);
        EXPECT_EQ(cpu->EIP, 0x10u);
    }
}

// The identity is one constant: reset EDX and CPUID leaf 1 EAX agree, and the feature
// bits name what this processor implements, MMX among them and SSE not.
TEST_F(MmxOracle, CpuidAnnouncesTheIdentityAndFeaturesThatExist) {
    cpu->reset(0);
    const uint32_t reset_edx = cpu->EDX;
    real_mode_at(0x100, 0);
    load(0x1000, {0x66, 0xB8, 1, 0, 0, 0, 0x0F, 0xA2});  // mov eax,1 ; cpuid
    step(2);
    EXPECT_EQ(cpu->EAX, reset_edx);
    EXPECT_EQ(cpu->EAX, CCpu::PROCESSOR_SIGNATURE);
    EXPECT_EQ((cpu->EAX >> 8) & 0xF, 6u);  // P6 family
    const uint32_t expected = (1u << 0) | (1u << 4) | (1u << 5) | (1u << 8) | (1u << 11) | (1u << 12) |
                              (1u << 14) | (1u << 15) | (1u << 23);
    EXPECT_EQ(cpu->EDX & ~(1u << 9), expected);
    EXPECT_EQ(cpu->EDX & ((1u << 25) | (1u << 26) | (1u << 24)), 0u);  // no SSE, SSE2, FXSR
}

}  // namespace

#endif
