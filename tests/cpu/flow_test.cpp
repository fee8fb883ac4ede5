// Lazy flags across instructions, stack, string/REP, port I/O permission and near
// branches, run as small real-mode and protected-mode programs.
#include "cpu_rig.h"

namespace {

constexpr uint32_t CODE = 0x10000;  // 1000:0000

class CpuFlow : public CpuRig {
protected:
    void program(const std::vector<uint8_t>& code) {
        dbg.events.clear();
        for (unsigned v = 0; v < 256; ++v) put32(v * 4, 0x500);
        load(0x500, {0xF4});
        real_mode_at(0x1000, 0);
        load(CODE, code);
    }
    unsigned interrupts() const { return unsigned(dbg.count(CPU_EVENT_INTERRUPT)); }
};

}  // namespace

TEST_F(CpuFlow, CarryOfAnAddSurvivesAFollowingInc) {
    // add ax,bx ; inc cx ; jc +2 ; hlt ; hlt ; mov dx,1 ; jz +1 ...
    program({0x01, 0xD8, 0x41, 0x72, 0x01, 0xF4, 0xBA, 0x01, 0x00, 0x74, 0x01, 0xF4, 0x42});
    cpu->EAX = 0xFFFF;
    cpu->EBX = 1;
    cpu->ECX = 0xFFFF;
    step(6);
    EXPECT_EQ(cpu->EDX & 0xFFFF, 2u);  // JC taken (ADD carry) and JZ taken (INC result)
}

TEST_F(CpuFlow, AfFromAnAddReadsAsOneBitInTheFlagsImage) {
    program({0x04, 0x0F, 0x9F});  // add al,0Fh ; lahf
    cpu->EAX = 1;
    step(2);
    EXPECT_NE(cpu->read_eflags() & 0x10, 0u);
    EXPECT_EQ((cpu->EAX >> 8) & 0x10, 0x10u);
}

TEST_F(CpuFlow, MulLeavesZfOfThePreviousInstruction) {
    program({0x31, 0xC9, 0xB8, 0x02, 0x00, 0xF7, 0xE0});  // xor cx,cx ; mov ax,2 ; mul ax
    step(3);
    EXPECT_NE(cpu->get_ZF(), 0u);
    EXPECT_EQ(cpu->get_CF(), 0u);
}

TEST_F(CpuFlow, ShiftByAZeroCountChangesNothing) {
    program({0xD3, 0xE0});  // shl ax,cl with CL = 0
    cpu->EAX = 0x7F;
    cpu->write_flags(0x8C5, false, false);
    step(1);
    EXPECT_EQ(cpu->read_eflags() & 0x8D5, 0x8C5u);
    EXPECT_EQ(cpu->EAX, 0x7Fu);
}

TEST_F(CpuFlow, ShrByTwoKeepsTheOverflowOfThePreviousInstruction) {
    program({0x04, 0x01, 0xC1, 0xE8, 0x02, 0xD1, 0xE8});  // add al,1 ; shr ax,2 ; shr ax,1
    cpu->EAX = 0x7F;
    step(2);  // 7F + 1 overflows; SHR by 2 keeps that OF
    EXPECT_EQ(cpu->EAX, 0x20u);
    EXPECT_NE(cpu->get_OF(), 0u);
    step(1);  // SHR by 1: OF = top bit of the operand (0)
    EXPECT_EQ(cpu->get_OF(), 0u);
    EXPECT_EQ(cpu->get_CF(), 0u);
}

TEST_F(CpuFlow, RepStringEdgeCases) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        uint16_t cx, si, di;
        uint16_t cx_after, si_after, di_after;
    };
    const Case cases[] = {
        {"rep stosb cx=0", {0xF3, 0xAA}, 0, 0x100, 0x200, 0, 0x100, 0x200},
        {"rep movsw", {0xF3, 0xA5}, 3, 0x100, 0x200, 0, 0x106, 0x206},
        {"repe cmpsb stops at mismatch", {0xF3, 0xA6}, 8, 0x100, 0x200, 5, 0x103, 0x203},
        {"repne scasb finds al", {0xF2, 0xAE}, 8, 0, 0x200, 6, 0, 0x202},
        {"rep on a non-string instruction", {0xF3, 0x40}, 5, 0, 0, 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        program(c.code);
        load(0x100, {1, 2, 3, 4, 5, 6, 7, 8});
        load(0x200, {1, 2, 9, 4, 5, 6, 7, 8});
        cpu->EAX = 2;
        cpu->ECX = c.cx;
        cpu->ESI = c.si;
        cpu->EDI = c.di;
        step(1);
        EXPECT_EQ(cpu->ECX, c.cx_after);
        EXPECT_EQ(cpu->ESI, c.si_after);
        EXPECT_EQ(cpu->EDI, c.di_after);
        EXPECT_EQ(cpu->EIP, c.code.size());
    }
}

TEST_F(CpuFlow, InterruptDuringRepMovswResumesWithTheRemainingCount) {
    program({0xF3, 0xA5, 0x90});
    put32(0x40 * 4, 0x600);
    load(0x600, {0xCF});  // iret
    for (unsigned n = 0; n < 4; ++n) bus.write_physical_word(0x2000 + 2 * n, uint16_t(0x1000 + n));
    cpu->ECX = 4;
    cpu->ESI = 0x2000;
    cpu->EDI = 0x400;
    cpu->f_if = 1;
    bus.iac_vector = 0x40;
    step(0);
    machine.intr = 1;
    cpu->set_INTR(1);
    cpu->multiStep(1);  // one element, the loop yields, the interrupt is taken
    EXPECT_EQ(cpu->ECX, 3u);
    EXPECT_EQ(interrupts(), 1u);
    EXPECT_EQ(get16(0x8000 - 6), 0u);  // return IP: the REP prefix
    machine.intr = 0;
    for (unsigned n = 0; n < 10 && cpu->EIP != 3; ++n) step(1);
    EXPECT_EQ(cpu->EIP, 3u);
    EXPECT_EQ(cpu->ECX, 0u);
    EXPECT_EQ(interrupts(), 1u);
    for (unsigned n = 0; n < 4; ++n) EXPECT_EQ(get16(0x400 + 2 * n), 0x1000 + n);
}

TEST_F(CpuFlow, StackPushSpPopaAndEnterLevels) {
    // push sp ; pusha ; popa ; enter 4,3 ; leave
    program({0x54, 0x60, 0x61, 0xC8, 0x04, 0x00, 0x03, 0xC9});
    cpu->EBP = 0x7F00;
    bus.write_physical_word(0x7EFE, 0xAAAA);
    bus.write_physical_word(0x7EFC, 0xBBBB);
    step(1);
    EXPECT_EQ(get16(0x7FFE), 0x8000u);  // the value before the decrement
    step(1);
    EXPECT_EQ(get16(0x7FFE - 2 - 8), 0x7FFEu);  // PUSHA's SP image: before the first push
    cpu->ESP = 0x7FFE;
    step(1);
    EXPECT_EQ(cpu->ESP, 0x7FFEu + 16);
    cpu->ESP = 0x7FFE;
    cpu->EBP = 0x7F00;
    step(1);  // enter 4,3: push bp, copy two frame pointers, push the frame
    EXPECT_EQ(cpu->EBP, 0x7FFCu);
    EXPECT_EQ(get16(0x7FFC), 0x7F00u);
    EXPECT_EQ(get16(0x7FFA), 0xAAAAu);
    EXPECT_EQ(get16(0x7FF8), 0xBBBBu);
    EXPECT_EQ(get16(0x7FF6), 0x7FFCu);
    EXPECT_EQ(cpu->ESP, 0x7FF6u - 4);
    EXPECT_TRUE(dbg.panics.empty()) << "nested ENTER is legal code";
    step(1);
    EXPECT_EQ(cpu->EBP, 0x7F00u);
    EXPECT_EQ(cpu->ESP, 0x7FFEu);
}

TEST_F(CpuFlow, PopToEspBasedMemoryUsesTheIncrementedEsp) {
    // 32-bit code: pop dword [esp]
    program({0x8F, 0x04, 0x24});
    cpu->sregs[SEG_REG_CS].cache.d_b = 1;
    cpu->ESP = 0x7000;
    put32(0x7000, 0x11223344);
    step(1);
    EXPECT_EQ(cpu->ESP, 0x7004u);
    EXPECT_EQ(get32(0x7004), 0x11223344u);
}

TEST_F(CpuFlow, LoopAndJcxzEdges) {
    program({0xE2, 0xFE});  // loop $
    cpu->ECX = 1;
    step(1);
    EXPECT_EQ(cpu->ECX, 0u);
    EXPECT_EQ(cpu->EIP, 2u);
    program({0xE2, 0x10});
    cpu->ECX = 0;
    step(1);
    EXPECT_EQ(cpu->ECX, 0xFFFFu);
    EXPECT_EQ(cpu->EIP, 0x12u);
    program({0xE3, 0x05});  // jcxz
    cpu->ECX = 0x10000;     // CX = 0
    step(1);
    EXPECT_EQ(cpu->EIP, 7u);
    EXPECT_EQ(dbg.count(CPU_EVENT_BRANCH_TAKEN), 1u);
}

TEST_F(CpuFlow, JccInSixteenBitCodeWrapsAndNearEventsCarryTheTarget) {
    program({});
    real_mode_at(0x1000, 0xFFFD);
    load(CODE + 0xFFFD, {0x74, 0x10});  // jz +10h from FFFF -> 000F
    cpu->write_flags(0x40, false, false);
    step(1);
    EXPECT_EQ(cpu->EIP, 0x000Fu);
    program({0xE8, 0x03, 0x00, 0x90, 0x90, 0x90, 0xC3});  // call +3 ; ... ; ret
    step(2);
    EXPECT_EQ(cpu->EIP, 3u);
    std::vector<FakeDbg::Event> near;
    for (const auto& e : dbg.events)
        if (e.event == CPU_EVENT_NEAR_TRANSFER) near.push_back(e);
    ASSERT_EQ(near.size(), 2u);
    EXPECT_EQ(near[0].w0, 0u);
    EXPECT_EQ(near[0].w1, 6u);
    EXPECT_EQ(near[1].w0, 1u);
    EXPECT_EQ(near[1].w1, 3u);
}

TEST_F(CpuFlow, PortEventsComeBeforeTheDeviceAccess) {
    program({0xE6, 0x80, 0xEC, 0x66, 0xED});  // out 80h,al ; in al,dx ; in eax,dx
    cpu->EAX = 0x5A;
    cpu->EDX = 0x3F8;
    bus.in_value = 0x12345678;
    step(3);
    ASSERT_EQ(bus.ports.size(), 3u);
    EXPECT_TRUE(bus.ports[0].write);
    EXPECT_EQ(bus.ports[0].port, 0x80);
    EXPECT_EQ(bus.ports[0].value, 0x5Au);
    EXPECT_EQ(bus.ports[2].len, 4u);
    EXPECT_EQ(cpu->EAX, 0x12345678u);
    EXPECT_EQ(dbg.count(CPU_EVENT_PORT_OUT), 1u);
    EXPECT_EQ(dbg.count(CPU_EVENT_PORT_IN), 2u);
}

TEST_F(CpuFlow, IoPermissionBitmapAtCpl3) {
    // A 32-bit TSS at 0x6000 with its bitmap at offset 0x68 allowing port 0x60 and
    // refusing 0x61; CPL 3, IOPL 0.
    cpu->cr0_pe = 1;
    cpu->tr.cache = {};
    cpu->tr.cache.valid = 1;
    cpu->tr.cache.type = 9;
    cpu->tr.cache.base = 0x6000;
    cpu->tr.cache.byte_limit = 0x68 + 0x2000;
    bus.write_physical_word(0x6000 + 102, 0x68);
    bus.write_physical_word(0x6000 + 0x68 + 0x60 / 8, 0x0002);  // bit for 0x61
    cpu->sregs[SEG_REG_CS].selector.rpl = 3;
    EXPECT_EQ(cpu->allow_io(0x60, 1), 1u);
    EXPECT_EQ(cpu->allow_io(0x61, 1), 0u);
    EXPECT_EQ(cpu->allow_io(0x60, 2), 0u);  // the second byte's bit is set
    EXPECT_EQ(cpu->allow_io(0x62, 2), 1u);
}

TEST_F(CpuFlow, PushfPopfInVirtual8086ModeNeedIopl3) {
    program({0x9C});
    cpu->f_vm = 1;
    cpu->cr0_pe = 1;
    cpu->iopl = 0;
    // #GP in virtual-8086 mode goes through the IDT; with none the processor resets,
    // which shows that PUSHF did not complete.
    cpu->idtr = {0, 0};
    step(1);
    EXPECT_EQ(cpu->EIP, 0xFFF0u);
}

TEST_F(CpuFlow, MovSsHoldsOffInterruptsForOneInstruction) {
    program({0x8E, 0xD0, 0x40, 0x40});  // mov ss,ax ; inc ax ; inc ax
    cpu->EAX = 0;
    cpu->f_if = 1;
    machine.intr = 1;
    bus.iac_vector = 0x22;
    step(0);
    cpu->event_pending = 0;
    step(1);  // mov ss
    EXPECT_EQ(interrupts(), 0u);
    step(1);  // inc ax runs before the interrupt
    EXPECT_EQ(interrupts(), 1u);
    EXPECT_EQ(cpu->EAX & 0xFFFF, 1u);
}

TEST_F(CpuFlow, CpuidReportsGenuineIntelFamily6) {
    program({0x0F, 0xA2, 0x66, 0xB8, 0x01, 0x00, 0x00, 0x00, 0x0F, 0xA2});  // cpuid ; mov eax,1 ; cpuid
    cpu->EAX = 0;
    step(1);
    char vendor[13] = {};
    std::memcpy(vendor, &cpu->EBX, 4);
    std::memcpy(vendor + 4, &cpu->EDX, 4);
    std::memcpy(vendor + 8, &cpu->ECX, 4);
    EXPECT_STREQ(vendor, "GenuineIntel");
    EXPECT_EQ(cpu->EAX, 1u);
    step(2);
    EXPECT_EQ((cpu->EAX >> 8) & 0xF, 6u);
    EXPECT_EQ(cpu->EDX & 1, 1u);  // x87 present
}

// After reset EDX holds the same family/model/stepping signature that CPUID leaf 1
// returns in EAX (Intel SDM Vol. 3A, 9.1.4 "Processor Built-In Self-Test").
TEST_F(CpuFlow, ResetSignatureIsTheCpuidSignature) {
    cpu->reset(0);
    const uint32_t reset_edx = cpu->EDX;
    program({0x66, 0xB8, 0x01, 0x00, 0x00, 0x00, 0x0F, 0xA2});  // mov eax,1 ; cpuid
    step(2);
    EXPECT_EQ(reset_edx, cpu->EAX);
}
