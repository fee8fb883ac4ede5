// The host processor is the oracle for the XMM forms this processor carries out (66h
// before MOVD, MOVDQA, PINSRW, PEXTRW and group 14): each runs natively with SSE2
// (every x86-64 host has it) and through the emulator from the same registers and
// memory, and everything it may touch must agree. Also what selects the form (the
// 66h prefix, not the operand size), CR0.EM/TS, MOVDQA's alignment rule and the
// forms that stay reserved.
#include <cstring>
#include <random>

#include "cpu_rig.h"

#if defined(__x86_64__)

namespace {

struct State {
    alignas(16) uint8_t mem[16];  // the memory operand, at linear 3000h in the guest
    uint8_t x0[16], x1[16];       // XMM0, XMM1
    uint32_t eax;
    bool operator==(const State& o) const {
        return std::memcmp(mem, o.mem, 16) == 0 && std::memcmp(x0, o.x0, 16) == 0 &&
               std::memcmp(x1, o.x1, 16) == 0 && eax == o.eax;
    }
};

#define HOSTX(NAME, INSN)                                                                    \
    void NAME(State& s) {                                                                    \
        asm volatile("movdqu %[x0], %%xmm0\n\tmovdqu %[x1], %%xmm1\n\tmov %[eax], %%eax\n\t"    \
                     INSN "\n\tmovdqu %%xmm0, %[x0]\n\tmovdqu %%xmm1, %[x1]\n\tmov %%eax, %[eax]" \
                     : [x0] "+m"(s.x0), [x1] "+m"(s.x1), [eax] "+m"(s.eax), [mem] "+m"(s.mem) \
                     :                                                                       \
                     : "xmm0", "xmm1", "eax", "memory");                                     \
    }
HOSTX(h_movd_x0_eax, "movd %%eax, %%xmm0")
HOSTX(h_movd_x0_mem, "movd %[mem], %%xmm0")
HOSTX(h_movd_eax_x1, "movd %%xmm1, %%eax")
HOSTX(h_movd_mem_x1, "movd %%xmm1, %[mem]")
HOSTX(h_movdqa_x0_x1, "movdqa %%xmm1, %%xmm0")
HOSTX(h_movdqa_x0_mem, "movdqa %[mem], %%xmm0")
HOSTX(h_movdqa_mem_x1, "movdqa %%xmm1, %[mem]")
HOSTX(h_movdqa_x1_x0, "movdqa %%xmm0, %%xmm1")
HOSTX(h_pinsrw_x0_eax_5, "pinsrw $5, %%eax, %%xmm0")
HOSTX(h_pinsrw_x0_mem_13, "pinsrw $13, %[mem], %%xmm0")
HOSTX(h_pextrw_eax_x1_6, "pextrw $6, %%xmm1, %%eax")
HOSTX(h_pextrw_eax_x1_9, "pextrw $9, %%xmm1, %%eax")
#undef HOSTX

struct Case {
    const char* name;
    std::vector<uint8_t> code;  // 32-bit code; memory operands at [3000h]
    void (*host)(State&);
};
const Case kCases[] = {
    {"movd xmm0, eax", {0x66, 0x0F, 0x6E, 0xC0}, h_movd_x0_eax},
    {"movd xmm0, [m]", {0x66, 0x0F, 0x6E, 0x05, 0x00, 0x30, 0, 0}, h_movd_x0_mem},
    {"movd eax, xmm1", {0x66, 0x0F, 0x7E, 0xC8}, h_movd_eax_x1},
    {"movd [m], xmm1", {0x66, 0x0F, 0x7E, 0x0D, 0x00, 0x30, 0, 0}, h_movd_mem_x1},
    {"movdqa xmm0, xmm1", {0x66, 0x0F, 0x6F, 0xC1}, h_movdqa_x0_x1},
    {"movdqa xmm0, [m]", {0x66, 0x0F, 0x6F, 0x05, 0x00, 0x30, 0, 0}, h_movdqa_x0_mem},
    {"movdqa [m], xmm1", {0x66, 0x0F, 0x7F, 0x0D, 0x00, 0x30, 0, 0}, h_movdqa_mem_x1},
    {"movdqa xmm1, xmm0 (7F)", {0x66, 0x0F, 0x7F, 0xC1}, h_movdqa_x1_x0},
    {"pinsrw xmm0, eax, 5", {0x66, 0x0F, 0xC4, 0xC0, 5}, h_pinsrw_x0_eax_5},
    {"pinsrw xmm0, [m], 13", {0x66, 0x0F, 0xC4, 0x05, 0x00, 0x30, 0, 0, 13}, h_pinsrw_x0_mem_13},
    {"pextrw eax, xmm1, 6", {0x66, 0x0F, 0xC5, 0xC1, 6}, h_pextrw_eax_x1_6},
    {"pextrw eax, xmm1, 9", {0x66, 0x0F, 0xC5, 0xC1, 9}, h_pextrw_eax_x1_9},
};

// Group 14 on XMM2: the count is part of the instruction, one native function per count.
template <int N> void h_shift(unsigned reg_field, uint8_t* x) {
    switch (reg_field) {
#define SH(K, INSN)                                                                          \
    case K:                                                                                  \
        asm volatile("movdqu %[x], %%xmm2\n\t" INSN " %[n], %%xmm2\n\tmovdqu %%xmm2, %[x]"    \
                     : [x] "+m"(*reinterpret_cast<uint8_t(*)[16]>(x))                        \
                     : [n] "i"(N)                                                            \
                     : "xmm2");                                                              \
        break;
        SH(2, "psrlq") SH(3, "psrldq") SH(6, "psllq") SH(7, "pslldq")
#undef SH
    }
}

State random_state(std::mt19937_64& rng) {
    State s;
    for (auto* p : {s.mem, s.x0, s.x1})
        for (unsigned k = 0; k < 16; k += 8) {
            const uint64_t v = rng();
            std::memcpy(p + k, &v, 8);
        }
    s.eax = static_cast<uint32_t>(rng());
    return s;
}

class XmmOracle : public CpuRig {
protected:
    // Runs `code` from 0100:0000 as 32-bit code (or 16-bit) with the state loaded.
    State emulate(const std::vector<uint8_t>& code, const State& in, bool code32 = true) {
        real_mode_at(0x100, 0);
        cpu->sregs[SEG_REG_CS].cache.d_b = code32;
        load(0x1000, code);
        load(0x3000, std::vector<uint8_t>(in.mem, in.mem + 16));
        std::memcpy(cpu->xmm[0], in.x0, 16);
        std::memcpy(cpu->xmm[1], in.x1, 16);
        cpu->EAX = in.eax;
        step(1);
        EXPECT_EQ(cpu->EIP, code.size()) << "instruction did not complete";
        State out;
        for (unsigned k = 0; k < 16; ++k) out.mem[k] = *bus.at(0x3000 + k);
        std::memcpy(out.x0, cpu->xmm[0], 16);
        std::memcpy(out.x1, cpu->xmm[1], 16);
        out.eax = cpu->EAX;
        return out;
    }
    // Installs a HLT handler at 2000:v*16 for vectors 6, 7 and 13.
    void handlers() {
        for (uint8_t v : {6, 7, 13}) {
            put32(v * 4u, 0x20000000u | (v * 16u));
            load(0x20000 + v * 16u, {0xF4});
        }
    }
    unsigned vector_taken() const {
        return cpu->sregs[SEG_REG_CS].selector.value == 0x2000 ? cpu->EIP / 16 : 0;
    }
};

TEST_F(XmmOracle, MovesInsertAndExtractMatchTheHost) {
    std::mt19937_64 rng(66);
    for (const Case& c : kCases) {
        unsigned failures = 0;
        for (int n = 0; n < 200; ++n) {
            State s = random_state(rng);
            if (n == 0) std::memset(&s, 0, sizeof s);
            State want = s;
            c.host(want);
            const State got = emulate(c.code, s);
            if (!(got == want) && ++failures <= 3) ADD_FAILURE() << c.name << " differs from the host (case " << n << ")";
        }
    }
}

// Counts inside the lane, at its width and beyond: PSRLQ/PSLLQ clear a quadword from
// 64 on, PSRLDQ/PSLLDQ clear the register from 16 on.
TEST_F(XmmOracle, ShiftsByImmediateMatchTheHostAtAndBeyondTheWidth) {
    std::mt19937_64 rng(14);
    auto check = [&](auto native, uint8_t count) {
        for (unsigned reg : {2u, 3u, 6u, 7u})
            for (int n = 0; n < 20; ++n) {
                uint8_t want[16], x[16];
                for (unsigned k = 0; k < 16; k += 8) {
                    const uint64_t v = rng();
                    std::memcpy(x + k, &v, 8);
                }
                std::memcpy(want, x, 16);
                native(reg, want);
                real_mode_at(0x100, 0);
                cpu->sregs[SEG_REG_CS].cache.d_b = 1;
                load(0x1000, {0x66, 0x0F, 0x73, uint8_t(0xC2 | (reg << 3)), count});
                std::memcpy(cpu->xmm[2], x, 16);
                step(1);
                ASSERT_EQ(cpu->EIP, 5u);
                if (std::memcmp(cpu->xmm[2], want, 16) != 0) {
                    ADD_FAILURE() << "group 14 /" << reg << " by " << unsigned(count) << " differs from the host";
                    return;
                }
            }
    };
    check(h_shift<0>, 0);
    check(h_shift<1>, 1);
    check(h_shift<4>, 4);
    check(h_shift<8>, 8);
    check(h_shift<15>, 15);
    check(h_shift<16>, 16);
    check(h_shift<17>, 17);
    check(h_shift<63>, 63);
    check(h_shift<64>, 64);
    check(h_shift<255>, 255);
}

// The 66h prefix selects the XMM form in 16-bit code too, where it also makes the
// operand size 32 bits, and in 32-bit code, where it makes it 16; without it the MMX
// form runs. Neither XMM form touches the x87 stack top or tags.
TEST_F(XmmOracle, ThePrefixNotTheOperandSizeSelectsTheForm) {
    State s{};
    s.eax = 0xCAFEF00D;
    for (bool code32 : {false, true}) {
        cpu->fpu.top = 5;
        cpu->fpu.tag_word = 0xFFFF;
        const State xmm = emulate({0x66, 0x0F, 0x6E, 0xC8}, s, code32);  // movd xmm1, eax
        EXPECT_EQ(xmm.x1[0], 0x0D);
        EXPECT_EQ(xmm.x1[3], 0xCA);
        EXPECT_EQ(cpu->fpu.top, 5u);
        EXPECT_EQ(cpu->fpu.tag_word, 0xFFFF);
        emulate({0x0F, 0x6E, 0xC8}, s, code32);  // movd mm1, eax
        EXPECT_EQ(cpu->fpu.regs[1].sig, 0xCAFEF00Dull) << code32;
        EXPECT_EQ(cpu->fpu.top, 0u);
    }
}

// CR0.EM: invalid opcode; CR0.TS: device not available (Vol. 3A, 2.5, Table 2-2). A
// misaligned MOVDQA operand: #GP(0). Each faults before any effect.
TEST_F(XmmOracle, EmulationTaskSwitchedAndAlignmentFaultBeforeAnyEffect) {
    struct {
        bool em, ts;
        std::vector<uint8_t> code;
        unsigned vector;
    } cases[] = {
        {true, false, {0x66, 0x0F, 0x6F, 0xC1}, 6},
        {false, true, {0x66, 0x0F, 0x6F, 0xC1}, 7},
        {true, true, {0x66, 0x0F, 0x73, 0xD8, 4}, 6},
        {false, false, {0x66, 0x0F, 0x6F, 0x05, 0x08, 0x30, 0, 0}, 13},  // movdqa xmm0, [3008h]
        {false, false, {0x66, 0x0F, 0x7F, 0x05, 0x04, 0x30, 0, 0}, 13},  // movdqa [3004h], xmm0
    };
    for (const auto& c : cases) {
        real_mode_at(0x100, 0);
        cpu->sregs[SEG_REG_CS].cache.d_b = 1;
        handlers();
        load(0x1000, c.code);
        cpu->cr0_em = c.em;
        cpu->cr0_ts = c.ts;
        std::memset(cpu->xmm[0], 0x5A, 16);
        std::memset(cpu->xmm[1], 0xA5, 16);
        put32(0x3004, 0x11111111);
        step(1);
        EXPECT_EQ(vector_taken(), c.vector);
        EXPECT_EQ(cpu->xmm[0][15], 0x5A);
        EXPECT_EQ(cpu->xmm[0][0], 0x5A);
        EXPECT_EQ(get32(0x3004), 0x11111111u);
        cpu->cr0_em = cpu->cr0_ts = false;
    }
}

// 66h forms of MMX opcodes that this processor does not carry out, group 14's other
// fields, the memory forms of group 14 and PEXTRW, and F3h before an XMM form.
TEST_F(XmmOracle, OtherFormsAreInvalid) {
    const std::vector<uint8_t> codes[] = {
        {0x66, 0x0F, 0xEF, 0xC1},              // pxor xmm0, xmm1
        {0x66, 0x0F, 0x73, 0xC2, 4},           // group 14 /0
        {0x66, 0x0F, 0x73, 0x1D, 0x00, 0x30, 0, 0, 4},  // psrldq with a memory operand
        {0x66, 0x0F, 0xC5, 0x05, 0x00, 0x30, 0, 0, 1},  // pextrw with a memory operand
        {0xF3, 0x66, 0x0F, 0x6F, 0xC1},        // movdqu
        {0x0F, 0xC4, 0xC0, 1},                 // pinsrw mm0 (SSE, not announced)
    };
    for (const auto& code : codes) {
        real_mode_at(0x100, 0);
        cpu->sregs[SEG_REG_CS].cache.d_b = 1;
        handlers();
        load(0x1000, code);
        step(1);
        EXPECT_EQ(vector_taken(), 6u) << std::hex << int(code[2]) << " " << int(code[3]);
    }
}

}  // namespace

#endif
