// What real firmware meets at the edges of the instruction set: instruction length
// limit, reserved encodings and LOCK, P6 hint NOPs, the x87 escape without an FPU
// unit, model-specific registers, identity values and small faults, each checked
// against the Intel SDM in real mode.
#include "cpu_rig.h"

namespace {

constexpr uint32_t CODE = 0x10000;  // 1000:0000
constexpr uint32_t HANDLER = 0x500;

class Faithful : public CpuRig {
protected:
    Faithful() {
        for (unsigned v = 0; v < 256; ++v) put32(v * 4, HANDLER + v);
        for (unsigned v = 0; v < 256; ++v) *bus.at(HANDLER + v) = 0xF4;
    }
    // Runs `code` at 1000:0000 for `steps` instructions; answers the vector of the
    // exception or interrupt taken (its handler address tells), or -1.
    int run(const std::vector<uint8_t>& code, unsigned steps = 1) {
        real_mode_at(0x1000, 0);
        load(CODE, code);
        step(steps);
        if (cpu->sregs[SEG_REG_CS].selector.value == 0 && cpu->EIP >= HANDLER && cpu->EIP < HANDLER + 256)
            return int(cpu->EIP - HANDLER);
        return -1;
    }
};

}  // namespace

// An instruction longer than 15 bytes raises #GP(0), however long the prefix run,
// and whether it lies inside one page or crosses into the next.
TEST_F(Faithful, InstructionsLongerThanFifteenBytesRaiseGeneralProtection) {
    struct Case {
        uint8_t prefix;
        unsigned count;
        int vector;
    };
    const Case cases[] = {{0x66, 13, -1}, {0x66, 14, -1}, {0x66, 15, 13}, {0x66, 16, 13},
                          {0x3E, 140, 13}, {0x66, 200, 13}, {0xF3, 600, 13}, {0xF0, 14, 6}};
    for (uint32_t start : {0u, 0xFF8u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "prefix " << int(c.prefix) << " x" << c.count << " at " << start);
            std::vector<uint8_t> code(c.count, c.prefix);
            code.push_back(0x90);  // NOP: with 14 prefixes the instruction is 15 bytes
            real_mode_at(0x1000, uint16_t(start));
            load(CODE + start, code);
            step(1);
            const int vector = cpu->sregs[SEG_REG_CS].selector.value == 0 ? int(cpu->EIP - HANDLER) : -1;
            EXPECT_EQ(vector, c.vector);
            if (c.vector == 13) {
                EXPECT_EQ(get16(0x8000 - 6), start);  // the fault points at the instruction
            }
            if (c.vector == -1) {
                EXPECT_EQ(cpu->EIP, start + c.count + 1);
            }
        }
    }
}

// Groups 11 and 1A define reg field 0 only; LOCK is allowed only on the
// read-modify-write forms with a memory destination (Intel SDM Vol. 2A, LOCK).
TEST_F(Faithful, ReservedEncodingsAndMisplacedLockRaiseInvalidOpcode) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        int vector;
    };
    const Case cases[] = {
        {"mov byte [bx],1", {0xC6, 0x07, 0x01}, -1},
        {"c6 /1", {0xC6, 0x0F, 0x01}, 6},
        {"c7 /7", {0xC7, 0x3F, 0x01, 0x00}, 6},
        {"pop word [bx]", {0x8F, 0x07}, -1},
        {"8f /3", {0x8F, 0x1F}, 6},
        {"lock add [bx],al", {0xF0, 0x00, 0x07}, -1},
        {"lock add al,[bx]", {0xF0, 0x02, 0x07}, 6},
        {"lock add bl,al", {0xF0, 0x00, 0xC3}, 6},
        {"lock cmp [bx],al", {0xF0, 0x38, 0x07}, 6},
        {"lock mov [bx],al", {0xF0, 0x88, 0x07}, 6},
        {"lock xchg [bx],al", {0xF0, 0x86, 0x07}, -1},
        {"lock inc word [bx]", {0xF0, 0xFF, 0x07}, -1},
        {"lock push word [bx]", {0xF0, 0xFF, 0x37}, 6},
        {"lock not byte [bx]", {0xF0, 0xF6, 0x17}, -1},
        {"lock test byte [bx],1", {0xF0, 0xF6, 0x07, 0x01}, 6},
        {"lock sub word [bx],1", {0xF0, 0x83, 0x2F, 0x01}, -1},
        {"lock cmp word [bx],1", {0xF0, 0x83, 0x3F, 0x01}, 6},
        {"lock bts [bx],ax", {0xF0, 0x0F, 0xAB, 0x07}, -1},
        {"lock bt [bx],ax", {0xF0, 0x0F, 0xA3, 0x07}, 6},
        {"lock nop", {0xF0, 0x90}, 6},
        {"lock cmpxchg8b [bx]", {0xF0, 0x0F, 0xC7, 0x0F}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cpu->EBX = 0x2000;
        EXPECT_EQ(run(c.code), c.vector);
    }
}

// 0F 1F /0 and the hint NOPs 0F 18-1E execute as no-ops on every family-6 processor
// (Intel SDM Vol. 2B, NOP): no fault, no memory access, any addressing form.
TEST_F(Faithful, MultiByteAndHintNopsDoNothing) {
    const std::vector<std::vector<uint8_t>> nops = {
        {0x0F, 0x1F, 0x00},                                      // nop [bx+si]
        {0x0F, 0x1F, 0x44, 0x00},                                // nop [si+0]
        {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00},                    // nop word [si+0]
        {0x67, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},  // nop [eax+eax*1+0]
        {0x0F, 0x18, 0x06, 0xFF, 0xFF},                          // prefetchnta [ffff]
        {0x0F, 0x19, 0xC0}, {0x0F, 0x1A, 0x00}, {0x0F, 0x1B, 0x00}, {0x0F, 0x1C, 0x00},
        {0x0F, 0x1D, 0x00}, {0x0F, 0x1E, 0xFF}};
    for (const auto& code : nops) {
        SCOPED_TRACE(testing::Message() << "length " << code.size());
        const uint32_t flags = cpu->read_eflags();
        EXPECT_EQ(run(code), -1);
        EXPECT_EQ(cpu->EIP, code.size());
        EXPECT_EQ(cpu->read_eflags(), flags);
        EXPECT_TRUE(dbg.panics.empty());
    }
}

// Before the x87 unit computes: the escapes raise #NM with CR0.EM or CR0.TS set, WAIT
// raises #NM only with both CR0.MP and CR0.TS set and is otherwise a no-op (Vol. 3A,
// Table 2-2).
TEST_F(Faithful, EscapeAndWaitFollowEmMpAndTs) {
    struct Case {
        uint32_t cr0_bits;  // MP 2, EM 4, TS 8
        std::vector<uint8_t> code;
        int vector;
    };
    const Case cases[] = {
        {0x0, {0x9B}, -1},         {0x8, {0x9B}, -1},          {0x2, {0x9B}, -1},
        {0xA, {0x9B}, 7},          {0x4, {0x9B}, -1},          {0x4, {0xDB, 0xE3}, 7},  // fninit
        {0x8, {0xD9, 0x07}, 7},    {0xC, {0xDF, 0xE0}, 7},     {0x6, {0xD8, 0xC1}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "CR0 bits " << c.cr0_bits << " opcode " << int(c.code[0]));
        cpu->SetCR0((cpu->cr0 & ~0xEu) | c.cr0_bits);
        EXPECT_EQ(run(c.code), c.vector);
    }
}

// IA32_APIC_BASE reads FEE00900h after reset; moving or disabling the local APIC
// takes its register window with it (Vol. 3A, 10.4.4). Storage MSRs keep their value;
// unknown ones raise #GP(0) and leave EDX:EAX alone.
TEST_F(Faithful, ModelSpecificRegisters) {
    const std::vector<uint8_t> rdmsr = {0x0F, 0x32}, wrmsr = {0x0F, 0x30};
    cpu->ECX = 0x1B;
    ASSERT_EQ(run(rdmsr), -1);
    EXPECT_EQ(cpu->EAX, 0xFEE00900u);
    EXPECT_EQ(cpu->EDX, 0u);

    uint32_t icr = 0x000C4500, back = 0;
    cpu->write_physical(0xFEE00300, 4, &icr);
    EXPECT_EQ(bus.read_physical_dword(0xFEE00300 & 0xFFFFFF), 0u);
    cpu->EAX = 0xFEC00800;  // move the window to FEC00000h
    ASSERT_EQ(run(wrmsr), -1);
    icr = 0x11223344;
    cpu->write_physical(0xFEE00300 - 0xFEE00000 + 0x00400000, 4, &icr);  // plain RAM, 4 MB
    cpu->read_physical(0x00400300, 4, &back);
    EXPECT_EQ(back, 0x11223344u);
    cpu->EAX = 0x00400000 | 0x800;  // an enabled window over RAM hides it
    ASSERT_EQ(run(wrmsr), -1);
    cpu->read_physical(0x00400300, 4, &back);
    EXPECT_NE(back, 0x11223344u);
    cpu->EAX = 0x00400000;  // disabled: RAM again
    ASSERT_EQ(run(wrmsr), -1);
    cpu->read_physical(0x00400300, 4, &back);
    EXPECT_EQ(back, 0x11223344u);
    ASSERT_EQ(run(rdmsr), -1);
    EXPECT_EQ(cpu->EAX, 0x00400100u) << "the BSP flag stays";

    for (uint32_t index : {0x400u, 0x413u, 0x200u, 0x2FFu, 0x8Bu, 0x174u}) {
        SCOPED_TRACE(index);
        cpu->ECX = index;
        cpu->EAX = 0x5A5A0000 | index;
        cpu->EDX = 0x12;
        ASSERT_EQ(run(wrmsr), -1);
        cpu->EAX = cpu->EDX = 0;
        ASSERT_EQ(run(rdmsr), -1);
        EXPECT_EQ(cpu->EAX, 0x5A5A0000u | index);
        EXPECT_EQ(cpu->EDX, 0x12u);
    }
    for (uint32_t index : {0x3Au, 0x300u, 0x414u, 0xC0000080u}) {
        SCOPED_TRACE(index);
        cpu->ECX = index;
        cpu->EAX = 0xAAAAAAAA;
        cpu->EDX = 0xBBBBBBBB;
        EXPECT_EQ(run(rdmsr), 13);
        EXPECT_EQ(cpu->EAX, 0xAAAAAAAAu);
        EXPECT_EQ(cpu->EDX, 0xBBBBBBBBu);
        EXPECT_EQ(run(wrmsr), 13);
    }
    cpu->ECX = 0xFE;  // MTRRcap is read-only
    EXPECT_EQ(run(wrmsr), 13);
}

// Identity and small faults.
TEST_F(Faithful, IdentityAndSmallFaults) {
    // CPUID leaf 1 and the reset EDX agree; SEP (bit 11) and FPU (bit 0) are announced.
    const uint32_t reset_edx = CCpu(&machine).EDX;
    cpu->EAX = 1;
    ASSERT_EQ(run({0x0F, 0xA2}), -1);
    EXPECT_EQ(cpu->EAX, reset_edx);
    EXPECT_EQ(cpu->EDX & 0x801, 0x801u);

    // SMSW: the low half of CR0 with ET (bit 4) and NE (bit 5).
    cpu->SetCR0(0x60000030);
    ASSERT_EQ(run({0x0F, 0x01, 0xE0}), -1);  // smsw ax
    EXPECT_EQ(cpu->EAX & 0xFFFF, 0x0030u);

    // BOUND with 16-bit operands and 32-bit addressing: the upper bound at EA+2.
    put32(0x2000, 0x00080004);  // bounds 4..8
    cpu->EAX = 6;
    cpu->EBX = 0x2000;
    EXPECT_EQ(run({0x67, 0x62, 0x03}), -1);  // bound ax,[ebx]
    cpu->EAX = 9;
    EXPECT_EQ(run({0x67, 0x62, 0x03}), 5);

    // CR0: PG without PE, NW without CD raise #GP(0); CR1, CR5-CR7 are #UD.
    cpu->SetCR0(0x00000010);
    cpu->EAX = 0x80000010;
    EXPECT_EQ(run({0x0F, 0x22, 0xC0}), 13);  // mov cr0,eax
    cpu->EAX = 0x20000010;
    EXPECT_EQ(run({0x0F, 0x22, 0xC0}), 13);
    cpu->EAX = 0x60000010;
    EXPECT_EQ(run({0x0F, 0x22, 0xC0}), -1);
    EXPECT_EQ(run({0x0F, 0x20, 0xC8}), 6);  // mov eax,cr1
    EXPECT_EQ(run({0x0F, 0x22, 0xE8}), 6);  // mov cr5,eax
    EXPECT_EQ(run({0x0F, 0x20, 0xF8}), 6);  // mov eax,cr7

    // MOV from CR0 with mod 00: the operand is still EAX and no displacement follows.
    cpu->EAX = 0;
    EXPECT_EQ(run({0x0F, 0x20, 0x00, 0x90}), -1);
    EXPECT_EQ(cpu->EIP, 3u);
    EXPECT_EQ(cpu->EAX, cpu->cr0);
    cpu->EDX = 0;
    EXPECT_EQ(run({0x0F, 0x21, 0x3A}), -1);  // mov edx,dr7 with mod 00
    EXPECT_EQ(cpu->EIP, 3u);
    EXPECT_EQ(cpu->EDX, cpu->dr7);

    // RDPMC reads the 40-bit counters 0 and 1; counter 2 does not exist.
    cpu->msr[0xC2] = 0xFF123456789Aull;
    cpu->ECX = 1;
    EXPECT_EQ(run({0x0F, 0x33}), -1);
    EXPECT_EQ(cpu->EAX, 0x3456789Au);
    EXPECT_EQ(cpu->EDX, 0x12u);
    cpu->ECX = 2;
    EXPECT_EQ(run({0x0F, 0x33}), 13);

    // SYSENTER and SYSEXIT need protected mode.
    EXPECT_EQ(run({0x0F, 0x34}), 13);
    EXPECT_EQ(run({0x0F, 0x35}), 13);
}

// A real-mode vector holds a 16-bit IP: EIP[31:16] are cleared on delivery.
TEST_F(Faithful, RealModeInterruptLoadsA16BitIp) {
    real_mode_at(0x1000, 0);
    cpu->sregs[SEG_REG_CS].cache.byte_limit = 0xFFFFFFFF;
    cpu->EIP = 0x00010000;
    load(CODE + 0x10000, {0xCD, 0x21});
    step(1);
    EXPECT_EQ(cpu->EIP, HANDLER + 0x21);
}
