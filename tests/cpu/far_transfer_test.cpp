// Far transfers in protected mode: call gates with a stack switch and parameter
// copy, returns to an outer level, IRET to virtual-8086 mode and to the linked task,
// and the RET paths that only report (Intel SDM Vol. 3A, 5.8.5-5.8.6, Figure 5-13).
#include "pm_rig.h"

using namespace pm_rig;

namespace {

class FarTransfers : public PmRig {};

const std::vector<uint8_t> CALL_FAR_33 = {0x9A, 0x00, 0x00, 0x00, 0x00, 0x33, 0x00};  // call 33h:0

}  // namespace

TEST_F(FarTransfers, CallGate32CopiesThreeDwordsToTheInnerStackAndRetNReleasesBoth) {
    at_cpl(3);
    desc(FREE, (CODE0 << 16) | 0x3000, 0x0000EC03);  // 32-bit call gate, DPL 3, 3 dwords
    cpu->ESP = STACK3 - 12;
    put32(STACK3 - 12, 0x11111111);
    put32(STACK3 - 8, 0x22222222);
    put32(STACK3 - 4, 0x33333333);
    load(0x3000, {0xCA, 0x0C, 0x00});  // retf 12
    run(CALL_FAR_33);
    ASSERT_TRUE(delivered().empty());
    EXPECT_EQ(cpu->CPL(), 0u);
    EXPECT_EQ(cpu->EIP, 0x3000u);
    EXPECT_EQ(cpu->sregs[SEG_REG_SS].selector.value, DATA0);
    ASSERT_EQ(cpu->ESP, STACK0 - 16 - 12);
    const uint32_t frame[7] = {CODE + 7, CODE3, 0x11111111, 0x22222222, 0x33333333, STACK3 - 12, DATA3};
    for (unsigned n = 0; n < 7; ++n) EXPECT_EQ(get32(cpu->ESP + 4 * n), frame[n]) << n;

    // RETF 12 back to ring 3; DS holding a ring-0 segment is nulled on the way out.
    cache_from_gdt(SEG_REG_DS, DATA0);
    step(1);
    EXPECT_EQ(cpu->CPL(), 3u);
    EXPECT_EQ(cpu->EIP, CODE + 7);
    EXPECT_EQ(cpu->sregs[SEG_REG_SS].selector.value, DATA3);
    EXPECT_EQ(cpu->ESP, STACK3) << "the caller's parameters are released too";
    EXPECT_EQ(cpu->sregs[SEG_REG_DS].cache.valid, 0u);
    EXPECT_EQ(cpu->sregs[SEG_REG_DS].selector.value, 0u);
    EXPECT_EQ(cpu->sregs[SEG_REG_ES].cache.valid, 1u) << "ring-3 data stays";
}

TEST_F(FarTransfers, CallGate16ToA16BitSegmentPushesWords) {
    at_cpl(3);
    desc(FREE, (0x38 << 16) | 0x0400, 0x0000E403);  // 16-bit call gate to 38h:0400h, 3 words
    desc(0x38, 0x0000FFFF, 0x00009A00);             // 16-bit code, DPL 0
    cpu->ESP = STACK3 - 6;
    bus.write_physical_word(STACK3 - 6, 0xAAAA);
    bus.write_physical_word(STACK3 - 4, 0xBBBB);
    bus.write_physical_word(STACK3 - 2, 0xCCCC);
    run(CALL_FAR_33);
    ASSERT_TRUE(delivered().empty());
    EXPECT_EQ(cpu->CPL(), 0u);
    EXPECT_EQ(cpu->EIP, 0x0400u);
    ASSERT_EQ(cpu->ESP, STACK0 - 8 - 6);
    const uint16_t frame[7] = {uint16_t(CODE + 7), CODE3, 0xAAAA, 0xBBBB, 0xCCCC, uint16_t(STACK3 - 6), DATA3};
    for (unsigned n = 0; n < 7; ++n) EXPECT_EQ(get16(cpu->ESP + 2 * n), frame[n]) << n;
}

TEST_F(FarTransfers, InnerStackWithoutRoomFaultsBeforeAnythingChanges) {
    at_cpl(3);
    desc(FREE, (CODE0 << 16) | 0x3000, 0x0000EC1F);  // 31 dwords: 140 bytes needed
    desc(0x38, 0x0000007F, 0x00409204);              // ring-0 stack of 128 bytes at 40000h
    put32(TSS + 8, 0x38);
    put32(TSS + 4, 0x80);
    run(CALL_FAR_33);
    ASSERT_EQ(delivered(), std::vector<uint32_t>{12});
    EXPECT_EQ(get32(0x40000 + cpu->ESP), 0x38u) << "#SS(new SS)";
    EXPECT_EQ(get32(0x40000 + cpu->ESP + 4), CODE) << "the CALL is restarted";
    EXPECT_EQ(get32(0x40000 + cpu->ESP + 8), CODE3) << "from ring 3";
    EXPECT_EQ(get32(0x40000 + cpu->ESP + 16), STACK3) << "with the ring-3 stack untouched";
}

// The operator is warned, and the guest still sees the #GP(0) of the SDM (Vol. 2B,
// RET: "If the return code segment selector is NULL").
TEST_F(FarTransfers, RetWithNullCsWarnsAndRaisesGeneralProtection) {
    put32(STACK0 - 8, 0x1234);
    put32(STACK0 - 4, 0);
    cpu->ESP = STACK0 - 8;
    run({0xCB});  // retf
    ASSERT_EQ(delivered(), std::vector<uint32_t>{13});
    EXPECT_EQ(error_code(), 0u);
    EXPECT_EQ(get32(cpu->ESP + 4), CODE) << "the fault points at the RET";
    ASSERT_FALSE(dbg.panics.empty());
    EXPECT_EQ(dbg.panics.back(), "return_protected: CS null\n");
}

// Faults the SDM defines where the operator also gets a warning: each delivers its
// exception instead of completing the instruction.
TEST_F(FarTransfers, ArchitecturalFaultsAfterAWarning) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        uint32_t vector, error;
    };
    const Case cases[] = {
        {"near ret past the CS limit", {0xC3}, 13, 0},
        {"retf to ring-3 code with RPL 0", {0xCB}, 13, 0x18},
        {"ltr with an LDT selector", {0x0F, 0x00, 0xDB}, 13, 0x2C},
        {"ltr with a null selector", {0x0F, 0x00, 0xD9}, 13, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dbg.events.clear();
        at_cpl(0);
        desc(FREE, 0x0000FFFF, hi(0x9A, 0x4) & ~0x000F0000u);  // 64-KB ring-0 code at FREE
        cache_from_gdt(SEG_REG_CS, FREE);
        put32(STACK0 - 8, 0x20000);  // the near RET's target, past 64 KB
        put32(STACK0 - 4, 0x18);  // CODE3 with RPL 0
        cpu->ESP = STACK0 - 8;
        cpu->EBX = 0x2C;  // TI = 1
        cpu->ECX = 0;
        run(c.code);
        ASSERT_EQ(delivered(), std::vector<uint32_t>{c.vector});
        EXPECT_EQ(error_code(), c.error);
        EXPECT_EQ(get32(cpu->ESP + 4), CODE);
    }
}

TEST_F(FarTransfers, IretToAnOuterLevelTakesIoplOnlyAtCpl0) {
    const uint32_t frame[5] = {0x2000, CODE3, 0x00003202, STACK3 - 0x100, DATA3};  // IOPL 3, IF
    for (unsigned n = 0; n < 5; ++n) put32(STACK0 - 20 + 4 * n, frame[n]);
    cpu->ESP = STACK0 - 20;
    run({0xCF});  // iretd
    EXPECT_TRUE(delivered().empty());
    EXPECT_EQ(cpu->CPL(), 3u);
    EXPECT_EQ(cpu->EIP, 0x2000u);
    EXPECT_EQ(cpu->ESP, STACK3 - 0x100);
    EXPECT_EQ(unsigned(cpu->iopl), 3u);
    EXPECT_EQ(cpu->f_if, 1u);
}

TEST_F(FarTransfers, Iret32AtCpl0WithVmEntersVirtual8086Mode) {
    const uint32_t frame[9] = {0x0100, 0x2000, 0x00020202, 0x0800, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000};
    for (unsigned n = 0; n < 9; ++n) put32(STACK0 - 36 + 4 * n, frame[n]);
    cpu->ESP = STACK0 - 36;
    run({0xCF});
    EXPECT_TRUE(delivered().empty());
    EXPECT_EQ(cpu->f_vm, 1u);
    EXPECT_EQ(cpu->CPL(), 3u);
    EXPECT_EQ(cpu->EIP, 0x0100u);
    EXPECT_EQ(cpu->ESP, 0x0800u);
    EXPECT_EQ(cpu->sregs[SEG_REG_CS].cache.base, 0x20000u);
    EXPECT_EQ(cpu->sregs[SEG_REG_SS].cache.base, 0x30000u);
    EXPECT_EQ(cpu->sregs[SEG_REG_ES].cache.base, 0x40000u);
    EXPECT_EQ(cpu->sregs[SEG_REG_GS].cache.base, 0x70000u);
    EXPECT_EQ(cpu->sregs[SEG_REG_DS].cache.byte_limit, 0xFFFFu);
}

TEST_F(FarTransfers, IretWithNtToAnAvailableTssRaisesInvalidTss) {
    desc(FREE, (0x7000 << 16) | 0x67, 0x00008900);  // available, not busy
    bus.write_physical_word(TSS, FREE);             // back-link
    cpu->f_nt = 1;
    run({0xCF});
    ASSERT_EQ(delivered().size(), 1u);
    EXPECT_EQ(delivered()[0], 10u);
    EXPECT_EQ(error_code(), FREE);
}

TEST_F(FarTransfers, FarPointerLoadLeavesTheRegisterWhenTheSegmentFaults) {
    put32(0x9000, 0xCAFEBABE);
    bus.write_physical_word(0x9004, 0x0100);  // beyond the GDT
    cpu->EBX = 0x12345678;
    run({0x0F, 0xB4, 0x1D, 0x00, 0x90, 0x00, 0x00});  // lfs ebx, [9000h]
    ASSERT_EQ(delivered().size(), 1u);
    EXPECT_EQ(delivered()[0], 13u);
    EXPECT_EQ(cpu->EBX, 0x12345678u);
}

// ---------------- real-address mode ----------------

TEST_F(FarTransfers, RealModeKeepsDataLimitsButResetsCs) {
    // A 4-GB DS limit from protected mode survives the return to real mode.
    cpu->cr0_pe = 0;
    cpu->cr0 &= ~1u;
    cpu->sregs[SEG_REG_CS].selector.rpl = 0;
    cpu->load_seg_reg(SEG_REG_DS, 0x1234);
    EXPECT_EQ(cpu->sregs[SEG_REG_DS].cache.base, 0x12340u);
    EXPECT_EQ(cpu->sregs[SEG_REG_DS].cache.byte_limit, 0xFFFFFFFFu);
    cpu->load_seg_reg(SEG_REG_CS, 0x2000);
    EXPECT_EQ(cpu->sregs[SEG_REG_CS].cache.base, 0x20000u);
    EXPECT_EQ(cpu->sregs[SEG_REG_CS].cache.byte_limit, 0xFFFFu);
    EXPECT_EQ(cpu->sregs[SEG_REG_CS].cache.d_b, 0u);
}

TEST(DescriptorParse, ScaledLimits) {
    struct Case {
        uint32_t lo, hi, byte_limit;
    };
    const Case cases[] = {
        {0x0000FFFF, hi(0x92, 0x8), 0xFFFFFFFFu},  // expand-up, G
        {0x0000FFFF, hi(0x96, 0x8), 0xFFFFF000u},  // expand-down, G: low 12 bits clear
        {0x0000FFFF, hi(0x96, 0x0), 0x000FFFFFu},  // expand-down, byte granular
        {0x00000067, 0x00008900, 0x67},            // 32-bit TSS
    };
    for (const Case& c : cases) {
        descriptor_t d;
        CCpu::parse_descriptor(c.lo, c.hi, &d);
        EXPECT_EQ(d.byte_limit, c.byte_limit) << std::hex << c.hi;
    }
}
