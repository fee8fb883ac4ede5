// Address expressions: the edge cases of both languages as one table, the interrupt
// vector look-ups in real and protected mode against tables written into memory, and
// random text that must never crash the evaluator.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "debugger/expr_eval.h"
#include "tests/cpu/cpu_rig.h"

namespace {

class ExprEval : public CpuRig {
protected:
    ExprEval() {
        real_mode_at(0xF000, 0xE05B);
        cpu->load_real_mode_seg(SEG_REG_DS, 0x1234);
        cpu->ESI = 0xABCD0010;
        cpu->EAX = 0x11223344;
        cpu->EBX = 0x0000BEEF;
    }
    // Evaluates with the processor (cpu true) or in the plain language.
    bool eval(const char* text, uint32_t* v, bool with_cpu = true) {
        return eval_cpu_address(text, v, with_cpu ? cpu.get() : nullptr);
    }
};

TEST_F(ExprEval, EdgeCases) {
    struct Case {
        const char* text;
        bool with_cpu;
        bool ok;
        uint32_t value;
    };
    const Case cases[] = {
        {"0x1F", true, true, 31},
        {"017", true, true, 15},
        {"17", true, true, 17},
        {"08", true, true, 0},
        {"0778", true, true, 63},
        {"1+2*3", true, true, 7},
        {"1-2-3", true, true, 0xFFFFFFFCu},
        {"--1", true, true, 1},
        {"1*-2", true, true, 0xFFFFFFFEu},
        {"(1+2)*3", true, true, 9},
        {"100/7", true, true, 14},
        {"-1/2", true, true, 0x7FFFFFFFu},  // unsigned division
        {"F000:FFF0", true, false, 0},      // F000 is not a number
        {"0xF000:0xFFF0", true, true, 0xFFFF0},
        {"0xF000:0xE05B", false, true, 0xFE05B},
        {"ds:si+2", true, true, 0x12340 + 0x0010 + 2},
        {"cs:ip", true, true, 0xF0000 + 0xE05B},
        {"CS:IP", true, true, 0xF0000 + 0xE05B},
        {"eax", true, true, 0x11223344},
        {"ax+ah+al", true, true, 0x3344 + 0x33 + 0x44},
        {"bx*2", true, true, 0x17DDE},
        {"eip", true, true, 0xE05B},
        {"es:10:20", true, false, 0},
        {"gdtr+1", true, false, 0},
        {"1 2", true, false, 0},
        {"", true, false, 0},
        {"   ", true, false, 0},
        {"int eax", true, false, 0},
        {"eax", false, false, 0},  // no machine open
        {"ds:1", false, false, 0},
        {"int 1", false, false, 0},
        {"0x10:0x20", false, true, 0x120},
        {"  0x20  ", false, true, 0x20},
        {"\t7\r", false, true, 7},
        {"1 /* a comment */ + 2", false, true, 3},
        {"1 /* open comment + 2", false, false, 0},
        {"1\n", false, false, 0},  // the newline token is never accepted
        {"1/0", false, false, 0},
        {"1/(2-2)", true, false, 0},
        {"10h", false, false, 0},
        {"0x", false, false, 0},
        {"0x100000000", false, false, 0},  // beyond 32 bits
        {"4294967295", false, true, 0xFFFFFFFFu},
        {"4294967296", false, false, 0},
        {"(1", false, false, 0},
        {"1)", false, false, 0},
        {"1+", false, false, 0},
        {"$", false, false, 0},
        {"fs", true, false, 0},
        {"ds+1", true, false, 0},
        {"-0x10:5", true, false, 0},  // only a plain number before the colon
    };
    for (const Case& c : cases) {
        uint32_t v = 0xDEADBEEF;
        const bool ok = eval(c.text, &v, c.with_cpu);
        EXPECT_EQ(ok, c.ok) << "'" << c.text << "'";
        if (ok && c.ok) {
            EXPECT_EQ(v, c.value) << "'" << c.text << "'";
        }
    }
}

TEST_F(ExprEval, TableRegistersStandAlone) {
    cpu->gdtr.base = 0x00012000;
    cpu->idtr.base = 0x00013000;
    cpu->ldtr.cache.base = 0x00014000;
    cpu->tr.cache.base = 0x00015000;
    const std::pair<const char*, uint32_t> cases[] = {
        {"gdtr", 0x12000}, {"idtr", 0x13000}, {"ldtr", 0x14000}, {"tr", 0x15000}, {"TSS", 0x15000}};
    for (const auto& [text, want] : cases) {
        uint32_t v = 0;
        ASSERT_TRUE(eval(text, &v)) << text;
        EXPECT_EQ(v, want) << text;
    }
}

// Real mode: offset word then segment word at IDTR.base + 4n (Intel SDM Vol. 3A,
// 20.1.4), within the IDTR limit.
TEST_F(ExprEval, IntInRealModeReadsTheVectorTable) {
    cpu->idtr.base = 0;
    cpu->idtr.limit = 0x3FF;
    put32(0x21 * 4, 0xF000'1234);  // F000:1234
    uint32_t v = 0;
    ASSERT_TRUE(eval("int 0x21", &v));
    EXPECT_EQ(v, 0xF1234u);
    ASSERT_TRUE(get_int_addr(cpu.get(), 0x21, &v));
    EXPECT_EQ(v, 0xF1234u);
    cpu->idtr.limit = 0x21 * 4 + 2;  // entry crosses the limit
    EXPECT_FALSE(eval("int 0x21", &v));
    EXPECT_FALSE(get_int_addr(nullptr, 0x21, &v));
}

// Protected mode: interrupt/trap gates through the code segment's base and limit,
// task gates to the TSS base (Intel SDM Vol. 3A, 6.11, 6.14.1).
TEST_F(ExprEval, IntInProtectedModeFollowsTheGate) {
    const uint32_t gdt = 0x1000, idt = 0x2000;
    // GDT: 1 = code base 0x00100000 limit 0xFFFF, 2 = 32-bit TSS base 0x00030000.
    put32(gdt + 8, 0x0000FFFF);
    put32(gdt + 12, 0x00009A10);
    put32(gdt + 16, 0x00000067);
    put32(gdt + 20, 0x00008903);
    // IDT: 0x20 = 32-bit interrupt gate 08:00001234, 0x21 = 16-bit trap gate 08:00015678
    // (offset taken as 5678), 0x22 = task gate to 10h, 0x23 = gate past the code limit,
    // 0x24 = call gate (not an IDT gate).
    auto gate = [&](unsigned v, uint32_t lo, uint32_t hi) {
        put32(idt + v * 8, lo);
        put32(idt + v * 8 + 4, hi);
    };
    gate(0x20, 0x00081234, 0x00008E00);
    gate(0x21, 0x00085678, 0x00018700);
    gate(0x22, 0x00100000, 0x00008500);
    gate(0x23, 0x00080000, 0x00028E00);
    gate(0x24, 0x00080000, 0x00008C00);
    cpu->gdtr.base = gdt;
    cpu->gdtr.limit = 0x17;
    cpu->idtr.base = idt;
    cpu->idtr.limit = 0x24 * 8 + 7;
    cpu->cr0_pe = 1;
    const std::pair<unsigned, uint32_t> ok[] = {{0x20, 0x00101234}, {0x21, 0x00105678}, {0x22, 0x00030000}};
    for (const auto& [vector, want] : ok) {
        uint32_t v = 0;
        ASSERT_TRUE(get_int_addr(cpu.get(), vector, &v)) << vector;
        EXPECT_EQ(v, want) << vector;
    }
    uint32_t v;
    EXPECT_FALSE(get_int_addr(cpu.get(), 0x23, &v));  // offset past the code segment's limit
    EXPECT_FALSE(get_int_addr(cpu.get(), 0x24, &v));
    EXPECT_FALSE(get_int_addr(cpu.get(), 0x25, &v));  // past the IDT limit
    uint32_t d1, d2;
    EXPECT_TRUE(fetch_raw_descriptor(cpu.get(), 0x08, &d1, &d2));
    EXPECT_EQ(d2, 0x00009A10u);
    EXPECT_FALSE(fetch_raw_descriptor(cpu.get(), 0x18, &d1, &d2));  // past the GDT limit
    cpu->ldtr.cache.valid = 0;
    EXPECT_FALSE(fetch_raw_descriptor(cpu.get(), 0x0C, &d1, &d2));  // TI = 1, no LDT
}

TEST(ExprEvalFuzz, RandomTextNeverCrashes) {
    std::mt19937 rng(7);
    const std::string alphabet = "0123456789abcdefxX+-*/():() \t\r\n/*eaxdsipintgdr";
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        const int len = static_cast<int>(rng() % 40);
        for (int k = 0; k < len; ++k) text += alphabet[rng() % alphabet.size()];
        uint32_t v;
        eval_cpu_address(text.c_str(), &v, nullptr);
    }
    std::string deep(100000, '-');
    deep += "1";
    uint32_t v;
    EXPECT_FALSE(eval_cpu_address(deep.c_str(), &v, nullptr));
    std::string nested(100000, '(');
    EXPECT_FALSE(eval_cpu_address(nested.c_str(), &v, nullptr));
}

}  // namespace
