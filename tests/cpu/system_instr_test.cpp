// Selector tests (LAR, LSL, VERR, VERW, ARPL), the descriptor-table registers, the
// control and model-specific registers, and the debug-register breakpoint matcher
// (Intel SDM Vol. 2 under each mnemonic; Vol. 3B, 17.2 for DR7).
#include "pm_rig.h"

using namespace pm_rig;

namespace {

// Adds nothing to PmRig. Each test below drives the CPU through its helpers: desc installs a
// descriptor, at_cpl sets the privilege level, run executes bytes, and delivered lists the
// exceptions taken.
class SystemInstr : public PmRig {};

// ModRM C3 is register-direct, with EAX in the reg field and EBX in the r/m field.
const std::vector<uint8_t> LAR_EAX_BX = {0x0F, 0x02, 0xC3};
const std::vector<uint8_t> LSL_EAX_BX = {0x0F, 0x03, 0xC3};
// ModRM E3 and EB put 4 and 5 in the reg field, the /4 and /5 extensions of 0F 00, with EBX as the
// operand.
const std::vector<uint8_t> VERR_BX = {0x0F, 0x00, 0xE3};
const std::vector<uint8_t> VERW_BX = {0x0F, 0x00, 0xEB};

}  // namespace

// Each case writes one descriptor at FREE, points EBX at it and runs a single instruction. The
// instruction must not fault: a failed check only clears ZF and leaves EAX as KEEP.
TEST_F(SystemInstr, SelectorTestsSetOnlyZf) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        uint16_t selector;
        uint32_t lo, hi;
        unsigned cpl;
        bool zf;
        uint32_t eax;  // DEADBEEF = unchanged
    };
    // A sentinel that shows whether EAX was written at all.
    const uint32_t KEEP = 0xDEADBEEF;
    // Selector 0x33 carries RPL 3, so the privilege check compares DPL 0 against both CPL 3 and
    // RPL 3. Conforming code is exempt from that check, which is why its LAR succeeds. The
    // byte-granular case has bit 23 (G) clear in 0x00409A00, so LSL returns the raw limit 0x1234.
    const Case cases[] = {
        {"LAR call gate", LAR_EAX_BX, 0x30, 0x00083000, 0x0000EC00, 0, true, 0x0000EC00},
        {"LAR interrupt gate", LAR_EAX_BX, 0x30, 0x00083000, 0x0000EE00, 0, false, KEEP},
        {"LAR data of DPL 0 at CPL 3", LAR_EAX_BX, 0x33, 0x0000FFFF, hi(0x92), 3, false, KEEP},
        {"LAR conforming code of DPL 0 at CPL 3", LAR_EAX_BX, 0x33, 0x0000FFFF, hi(0x9E), 3, true, 0x00CF9E00},
        {"LAR null selector", LAR_EAX_BX, 0x0000, 0, 0, 0, false, KEEP},
        {"LAR beyond the GDT", LAR_EAX_BX, 0x0100, 0, 0, 0, false, KEEP},
        {"LAR reserved system type", LAR_EAX_BX, 0x30, 0x0000FFFF, 0x00008800, 0, false, KEEP},
        {"LSL 4-GB data", LSL_EAX_BX, 0x30, 0x0000FFFF, hi(0x92), 0, true, 0xFFFFFFFF},
        {"LSL byte-granular code", LSL_EAX_BX, 0x30, 0x00001234, 0x00409A00, 0, true, 0x1234},
        {"LSL TSS", LSL_EAX_BX, 0x30, 0x00000067, 0x00008900, 0, true, 0x67},
        {"LSL call gate", LSL_EAX_BX, 0x30, 0x00083000, 0x0000EC00, 0, false, KEEP},
        {"VERR readable code", VERR_BX, 0x30, 0x0000FFFF, hi(0x9A), 0, true, KEEP},
        {"VERR execute-only code", VERR_BX, 0x30, 0x0000FFFF, hi(0x98), 0, false, KEEP},
        {"VERR data of DPL 0 at CPL 3", VERR_BX, 0x33, 0x0000FFFF, hi(0x92), 3, false, KEEP},
        {"VERR system descriptor", VERR_BX, 0x30, 0x00000067, 0x00008900, 0, false, KEEP},
        {"VERW writable data", VERW_BX, 0x30, 0x0000FFFF, hi(0x92), 0, true, KEEP},
        {"VERW read-only data", VERW_BX, 0x30, 0x0000FFFF, hi(0x90), 0, false, KEEP},
        {"VERW code", VERW_BX, 0x30, 0x0000FFFF, hi(0x9A), 0, false, KEEP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        at_cpl(c.cpl);
        desc(FREE, c.lo, c.hi);
        cpu->EBX = c.selector;
        cpu->EAX = KEEP;
        // CF set beforehand must survive: only ZF changes.
        cpu->write_eflags(c.zf ? 0x03 : 0x43, false, false, false, false);
        run(c.code);
        // A descriptor that fails the check must not raise an exception.
        EXPECT_TRUE(delivered().empty());
        EXPECT_EQ(cpu->get_ZF() != 0, c.zf);
        EXPECT_EQ(cpu->get_CF(), 1u);
        EXPECT_EQ(cpu->EAX, c.eax);
    }
}

// The word at 9000h holds 0x0010 (RPL 0) and BX holds 0x0023 (RPL 3). The first ARPL raises the
// RPL to give 0x0013 and sets ZF. The second finds the RPL already 3, so it leaves memory alone
// and clears ZF.
TEST_F(SystemInstr, ArplRaisesTheRplOfAMemorySelector) {
    bus.write_physical_word(0x9000, 0x0010);
    cpu->EBX = 0x0023;
    run({0x63, 0x1D, 0x00, 0x90, 0x00, 0x00});  // arpl [9000h], bx
    EXPECT_EQ(get16(0x9000), 0x0013u);
    EXPECT_NE(cpu->get_ZF(), 0u);
    run({0x63, 0x1D, 0x00, 0x90, 0x00, 0x00});
    EXPECT_EQ(get16(0x9000), 0x0013u);
    EXPECT_EQ(cpu->get_ZF(), 0u);
}

// With the 66h prefix, LGDT reads a limit word and then only three base bytes. At 9100h the bytes
// are FF 00 30 AB CD, giving limit 0x00FF and base 0x00CDAB30.
TEST_F(SystemInstr, TableRegistersByOperandSize) {
    cpu->gdtr = {0x12345678, 0x00FF};
    run({0x66, 0x0F, 0x01, 0x05, 0x00, 0x90, 0x00, 0x00});  // o16 sgdt [9000h]
    EXPECT_EQ(get16(0x9000), 0x00FFu);
    EXPECT_EQ(get32(0x9002), 0x12345678u) << "all 32 bits of the base, whatever the size";

    put32(0x9100, 0xAB3000FF);
    put32(0x9104, 0x000000CD);
    run({0x66, 0x0F, 0x01, 0x15, 0x00, 0x91, 0x00, 0x00});  // o16 lgdt [9100h]
    EXPECT_EQ(cpu->gdtr.limit, 0x00FFu);
    EXPECT_EQ(cpu->gdtr.base, 0x00CDAB30u) << "a 24-bit base";
    // Puts GDTR back on the rig's own table after the LGDT replaced it.
    cpu->gdtr = {GDT, 0xFF};
}

TEST_F(SystemInstr, LtrMarksTheTssBusyAndLldtLoadsTheLdt) {
    // Base 0x7000 sits in bits 16-31 of the low dword with limit 0x67. Type 9 is an available
    // 32-bit TSS.
    desc(FREE, (0x7000 << 16) | 0x67, 0x00008900);
    cpu->EBX = FREE;
    run({0x0F, 0x00, 0xDB});  // ltr bx
    EXPECT_TRUE(delivered().empty());
    EXPECT_EQ(cpu->tr.selector.value, FREE);
    EXPECT_EQ(cpu->tr.cache.base, 0x7000u);
    // Bits 8-11 of the high dword now read B: LTR marked the TSS busy in the GDT.
    EXPECT_EQ(get32(GDT + FREE + 4) & 0xF00, 0xB00u);

    // A type 2 LDT descriptor at 0x38 with base 8000h and limit 0Fh covers two entries. Entry 1,
    // at 8008h, is filled with a data descriptor.
    desc(0x38, (0x8000 << 16) | 0x0F, 0x00008200);
    put32(0x8008, 0x0000FFFF);
    put32(0x800C, hi(0x92));
    cpu->EBX = 0x38;
    run({0x0F, 0x00, 0xD3});  // lldt bx
    EXPECT_EQ(cpu->ldtr.cache.base, 0x8000u);
    // 0x0C is index 1 with TI set and RPL 0, so MOV DS, AX (8E D8) looks the selector up in the
    // LDT.
    cpu->EAX = 0x0C;  // index 1 of the LDT
    run({0x8E, 0xD8});
    EXPECT_TRUE(delivered().empty());
    EXPECT_EQ(cpu->sregs[SEG_REG_DS].selector.value, 0x0Cu);
    // Loading DS set the accessed bit (type bit 0) of the LDT entry.
    EXPECT_EQ(get32(0x800C) & 0x100, 0x100u);
}

TEST_F(SystemInstr, PrivilegedInstructionsFaultAtCpl3) {
    const std::vector<std::vector<uint8_t>> codes = {
        {0x0F, 0x22, 0xC0},                          // mov cr0, eax
        {0x0F, 0x20, 0xC0},                          // mov eax, cr0
        {0x0F, 0x23, 0xF8},                          // mov dr7, eax
        {0x0F, 0x01, 0x15, 0x00, 0x90, 0x00, 0x00},  // lgdt
        {0x0F, 0x01, 0xF0},                          // lmsw ax
        {0x0F, 0x06},                                // clts
        {0x0F, 0x09},                                // wbinvd
        {0x0F, 0x00, 0xD3},                          // lldt bx
    };
    for (const auto& code : codes) {
        SCOPED_TRACE(testing::PrintToString(code));
        dbg.events.clear();
        at_cpl(3);
        run(code);
        // Every listed instruction must give #GP with error code 0 at CPL 3, including the reads
        // of CR0.
        ASSERT_EQ(delivered(), std::vector<uint32_t>{13});
        EXPECT_EQ(error_code(), 0u);
    }
}

TEST_F(SystemInstr, ControlRegisters) {
    cpu->EAX = 0x00000010;
    // ModRM E0 selects CR4. Writing bit 4 is refused: CR4 stays 0 and the refusal shows up as a
    // panic message.
    run({0x0F, 0x22, 0xE0});  // mov cr4, eax
    EXPECT_EQ(cpu->cr4, 0u);
    ASSERT_FALSE(dbg.panics.empty());
    EXPECT_EQ(dbg.panics.back(), "MOV_CdRd: (CR4) write of 0x00000010\n");

    cpu->EAX = 0;
    // LMSW can set PE but never clear it, so writing 0 leaves protected mode on.
    run({0x0F, 0x01, 0xF0});  // lmsw ax: cannot leave protected mode
    EXPECT_EQ(cpu->cr0_pe, 1u);
    EXPECT_EQ(cpu->cr0 & 1, 1u);

    cpu->EAX = 0x0000000E;
    run({0x0F, 0x01, 0xF0});  // lmsw ax: MP, EM, TS
    cpu->EAX = 0xFFFFFFFF;
    // LMSW 0x0E set MP, EM and TS (bits 1-3). PE (bit 0) stays set and ET (bit 4) reads 1, giving
    // 0x1F. The preset FFFFFFFF shows that SMSW EAX also zeroes the upper half.
    run({0x0F, 0x01, 0xE0});  // smsw eax: the low half of CR0, ET included
    EXPECT_EQ(cpu->EAX, 0x0000001Fu);
    // CLTS clears only TS (bit 3), in both cr0_ts and cr0.
    run({0x0F, 0x06});  // clts
    EXPECT_EQ(cpu->cr0_ts, 0u);
    EXPECT_EQ(cpu->cr0 & 8, 0u);
    EXPECT_EQ(cpu->cr0 & 0x10, 0x10u) << "ET reads 1";
}

TEST_F(SystemInstr, MsrFileAndTimeStampCounter) {
    // WRMSR and RDMSR move register 0x2FF as EDX:EAX, high half in EDX.
    cpu->ECX = 0x2FF;
    cpu->EDX = 0x89ABCDEF;
    cpu->EAX = 0x01234567;
    run({0x0F, 0x30});  // wrmsr
    cpu->EDX = cpu->EAX = 0;
    run({0x0F, 0x32});  // rdmsr
    EXPECT_EQ(cpu->EDX, 0x89ABCDEFu);
    EXPECT_EQ(cpu->EAX, 0x01234567u);

    // RDTSC, five NOPs, RDTSC: 333 counts per instruction, the first RDTSC included.
    load(CODE, {0x0F, 0x31, 0x89, 0xC3, 0x90, 0x90, 0x90, 0x90, 0x0F, 0x31});  // mov ebx, eax
    cpu->EIP = CODE;
    cpu->bytesleft = 0;
    cpu->need_decode = 1;
    // step(7) runs all seven instructions. The first RDTSC, the MOV and four NOPs lie between the
    // two reads, hence six times 333.
    step(7);
    EXPECT_EQ(cpu->EAX - cpu->EBX, 333u * 6);
}

// In case 1, DR7 0x000D0001 has L0 set, R/W0 = 01 (write) and LEN0 = 11 (four bytes). DR0 0x1003
// is aligned down to 1000h-1003h, so a one-byte access at 1000h matches but one at 1004h does not.
// In the 2-byte case, DR0 2001h covers 2000h-2001h, and an access of 1FFFh-2000h overlaps it.
TEST_F(SystemInstr, HwDebugCompareLengthsAlignmentAndAccessCodes) {
    struct Case {
        const char* what;
        uint32_t dr0, dr7, linear;
        unsigned len, code1, code2;
        unsigned expected;
    };
    // DR7: L0 = bit 0, R/W0 = bits 16-17, LEN0 = bits 18-19.
    const Case cases[] = {
        {"4-byte write breakpoint aligned down", 0x1003, 0x000D0001, 0x1000, 1, 3, 1, 1},
        {"4-byte breakpoint, access just past it", 0x1003, 0x000D0001, 0x1004, 4, 3, 1, 0},
        {"write breakpoint, read access", 0x1000, 0x000D0001, 0x1000, 4, 3, 3, 0},
        {"read/write breakpoint, read access", 0x1000, 0x000F0001, 0x1002, 1, 3, 3, 1},
        {"2-byte breakpoint, access ending on it", 0x2001, 0x00070001, 0x1FFF, 2, 3, 1, 1},
        {"execute breakpoint on fetch", 0x3000, 0x00000001, 0x3000, 1, 0, 0, 1},
        {"execute breakpoint, data access", 0x3000, 0x00000001, 0x3000, 1, 3, 1, 0},
        {"disabled breakpoint", 0x1000, 0x000F0000, 0x1000, 4, 3, 1, 0},
        {"global enable", 0x1000, 0x000F0002, 0x1000, 4, 3, 1, 1},
    };
    for (const Case& c : cases) {
        cpu->dr0 = c.dr0;
        cpu->dr7 = c.dr7;
        EXPECT_EQ(cpu->hwdebug_compare(c.linear, c.len, c.code1, c.code2), c.expected) << c.what;
    }
}

TEST_F(SystemInstr, DataBreakpointTrapsAfterTheWriteWithAndWithoutPaging) {
    for (bool paging : {false, true}) {
        SCOPED_TRACE(paging ? "paging" : "no paging");
        dbg.events.clear();
        at_cpl(0);
        if (paging) {
            // Identity map of the first 4 MB: directory at 80000h, table at 81000h.
            put32(0x80000, 0x81003);
            // Each entry maps page p to itself with present and writable set (3).
            for (uint32_t p = 0; p < 1024; ++p) put32(0x81000 + 4 * p, (p << 12) | 3);
            cpu->CR3_change(0x80000);
            cpu->SetCR0(cpu->cr0 | 0x80000000u);
        }
        cpu->dr0 = 0x9000;
        // Bit 10 (0x400) is the DR7 bit that reads as 1. Bits 16-19 = 1101 select a four-byte
        // write breakpoint.
        cpu->dr7 = 0x000D0401;  // L0, write, 4 bytes
        // B0-B3 start clear, so the check on dr6 & 0xF shows that B0 was set by this write.
        cpu->dr6 = 0xFFFF0FF0;
        // A3 with a 32-bit address is five bytes long, so the NOP sits at CODE+5.
        load(CODE, {0xA3, 0x00, 0x90, 0x00, 0x00, 0x90});  // mov [9000h], eax; nop
        cpu->EAX = 0x5A5A5A5A;
        cpu->EIP = CODE;
        cpu->bytesleft = 0;
        cpu->need_decode = 1;
        step(2);
        EXPECT_EQ(get32(0x9000), 0x5A5A5A5Au);
        ASSERT_EQ(delivered(), std::vector<uint32_t>{1});
        EXPECT_EQ(get32(cpu->ESP), CODE + 5) << "a trap: the next instruction is stacked";
        EXPECT_EQ(cpu->dr6 & 0xF, 1u);
        // Turns paging off so the next pass starts unpaged.
        if (paging) cpu->SetCR0(cpu->cr0 & ~0x80000000u);
    }
}

namespace {
// Runs LOADALL from real mode on CpuRig rather than the protected-mode rig.
class LoadAll : public CpuRig {};
}  // namespace

// The 80286 LOADALL table at 800h: registers, selectors with their caches, GDTR.
TEST_F(LoadAll, LoadsRegistersAndDescriptorCachesFromTheTable) {
    // CS 1000h puts the LOADALL bytes at linear 10000h, IP 0.
    real_mode_at(0x1000, 0);
    load(0x10000, {0x0F, 0x05});
    // The eight words from 826h load DI first and AX last: 0x1110 times 1 gives DI 0x1110, and
    // times 8 gives AX 0x8880.
    for (unsigned n = 0; n < 8; ++n) bus.write_physical_word(0x826 + 2 * n, uint16_t(0x1110 * (n + 1)));
    bus.write_physical_word(0x818, 0x0002);  // FLAGS
    bus.write_physical_word(0x81A, 0x0040);  // IP
    bus.write_physical_word(0x81E, 0x2000);  // DS selector
    bus.write_physical_word(0x822, 0x1000);  // CS selector
    // Each cache entry is three base bytes (low first), the access byte, then a limit word. Here
    // that is base 010000h, access 9Bh and limit FFFFh.
    load(0x83C, {0x00, 0x00, 0x01, 0x9B, 0xFF, 0xFF});  // CS cache: base 10000h, code, 64 KB
    load(0x848, {0x00, 0x00, 0x34, 0x93, 0xFF, 0x0F});  // DS cache: base 340000h, limit FFFh
    load(0x84E, {0x00, 0x30, 0x01, 0x00, 0x7F, 0x00});  // GDTR: base 13000h, limit 7Fh
    step(1);
    EXPECT_EQ(cpu->EIP, 0x0040u);
    EXPECT_EQ(cpu->DI(), 0x1110u);
    EXPECT_EQ(cpu->AX(), 0x8880u);
    EXPECT_EQ(cpu->sregs[SEG_REG_DS].selector.value, 0x2000u);
    EXPECT_EQ(cpu->sregs[SEG_REG_DS].cache.base, 0x340000u) << "the cache, not selector x 16";
    EXPECT_EQ(cpu->sregs[SEG_REG_DS].cache.byte_limit, 0x0FFFu);
    EXPECT_EQ(cpu->sregs[SEG_REG_CS].cache.base, 0x10000u);
    EXPECT_EQ(cpu->gdtr.base, 0x13000u);
    EXPECT_EQ(cpu->gdtr.limit, 0x7Fu);
    EXPECT_EQ(cpu->cr0_pe, 0u);
    // The table is still loaded, but the emulator reports LOADALL as unsupported on a 386.
    ASSERT_FALSE(dbg.panics.empty());
    EXPECT_EQ(dbg.panics[0], "loadall: not implemented for 386\n");
}
