// Reset state, run loop, exceptions, page-crossing fetch, paging with the translation
// buffer, and triple fault.
#include "cpu_rig.h"

namespace {

constexpr uint32_t CODE = 0x10000;  // 1000:0000
constexpr uint32_t HANDLER = 0x500;

class CpuCore : public CpuRig {
protected:
    // Every real-mode vector points at 0000:0500, which holds HLT.
    void vectors_to_hlt() {
        for (unsigned v = 0; v < 256; ++v) put32(v * 4, HANDLER);
        load(HANDLER, {0xF4});
    }
    unsigned last_interrupt_vector() const {
        for (auto it = dbg.events.rbegin(); it != dbg.events.rend(); ++it)
            if (it->event == CPU_EVENT_INTERRUPT) return it->w0;
        return 0xFFFF;
    }
};

}  // namespace

TEST_F(CpuCore, ResetStateMatchesTheDocumentedPowerOnValues) {
    EXPECT_EQ(cpu->EDX, 0x673u);  // the signature CPUID leaf 1 reports
    EXPECT_EQ(cpu->EIP, 0xFFF0u);
    EXPECT_EQ(cpu->read_eflags(), 2u);
    EXPECT_EQ(cpu->sregs[SEG_REG_CS].selector.value, 0xF000);
    EXPECT_EQ(cpu->cs_base() + cpu->EIP, 0xFFFFFFF0u);
    EXPECT_EQ(cpu->cr0, 0x60000010u);
    EXPECT_EQ(cpu->dr6, 0xFFFF0FF0u);
    EXPECT_EQ(cpu->dr7, 0x400u);
    EXPECT_EQ(cpu->idtr.limit, 0x3FF);
    EXPECT_EQ(cpu->SMBASE, 0x30000u);
    EXPECT_EQ(cpu->xmm[3][5], 16 * 3 + 5);
    EXPECT_TRUE(cpu->dbg_real_mode());
}

TEST_F(CpuCore, FirstInstructionIsFetchedAtTheResetVector) {
    // FFFFFFF0: mov ax, 1234h ; hlt at F000 would panic, so jump away first.
    bus.rom[0xFFF0] = 0xB8;
    bus.rom[0xFFF1] = 0x34;
    bus.rom[0xFFF2] = 0x12;
    step(1);
    EXPECT_EQ(cpu->EAX & 0xFFFF, 0x1234u);
    ASSERT_GE(dbg.count(CPU_EVENT_DECODED), 1u);
    EXPECT_EQ(dbg.events.front().event, CPU_EVENT_DECODED);
    EXPECT_EQ(dbg.events.front().w0, 0xFFFFFFF0u);
}

TEST_F(CpuCore, SingleStepExecutesTheWaitingInstructionAndDecodesTheNext) {
    real_mode_at(0x1000, 0);
    load(CODE, {0x40, 0x40, 0x40});  // inc ax x3
    cpu->cpu_mode = EXEC_STEP;
    cpu->multiStep(1);  // decode only
    EXPECT_EQ(cpu->EAX, 0u);
    EXPECT_EQ(cpu->need_decode, 0u);
    cpu->multiStep(1);
    EXPECT_EQ(cpu->EAX, 1u);
    EXPECT_EQ(cpu->instr_count, 1u);
    EXPECT_EQ(cpu->need_decode, 0u);
}

TEST_F(CpuCore, RunSliceExecutesAtMostTwiceTheBudget) {
    real_mode_at(0x1000, 0);
    load(CODE, {0xEB, 0xFE});  // jmp $
    cpu->cpu_mode = EXEC_RUN;
    cpu->multiStep(1000);
    EXPECT_EQ(cpu->instr_count, 2000u);
}

TEST_F(CpuCore, HaltedProcessorWithInterruptsOffOnlyCountsTicks) {
    real_mode_at(0x1000, 0);
    load(CODE, {0xFA, 0xF4});  // cli; hlt
    run_to_halt();
    EXPECT_TRUE(cpu->halted_for_good());
    uint64_t before = machine.ticks_left;
    cpu->multiStep(10);
    EXPECT_EQ(before - machine.ticks_left, 20u);
    EXPECT_EQ(cpu->EIP, 2u);
}

TEST_F(CpuCore, ExternalInterruptWakesAHaltedProcessor) {
    vectors_to_hlt();
    put32(0x20 * 4, 0x600);
    load(0x600, {0x40, 0xF4});  // inc ax; hlt
    real_mode_at(0x1000, 0);
    load(CODE, {0xFB, 0xF4});  // sti; hlt
    run_to_halt();
    ASSERT_EQ(cpu->EIP, 2u);
    bus.iac_vector = 0x20;
    machine.intr = 1;
    cpu->set_INTR(1);
    cpu->cpu_mode = EXEC_RUN;
    cpu->multiStep(2);
    EXPECT_EQ(last_interrupt_vector(), 0x20u);
    EXPECT_EQ(cpu->EAX & 0xFFFF, 1u);
    EXPECT_EQ(get16(0x8000 - 6), 2u);  // return IP: after the HLT
    EXPECT_EQ(cpu->f_if, 0u);
}

TEST_F(CpuCore, StiHoldsInterruptsForOneInstruction) {
    vectors_to_hlt();
    real_mode_at(0x1000, 0);
    load(CODE, {0xFB, 0x40, 0x40, 0x40});  // sti; inc ax; inc ax
    machine.intr = 1;
    bus.iac_vector = 0x30;
    cpu->event_pending = 1;
    step(1);  // sti: the interrupt waits until the next instruction has run
    EXPECT_EQ(dbg.count(CPU_EVENT_INTERRUPT), 0u);
    step(1);
    EXPECT_EQ(cpu->EAX & 0xFFFF, 1u);
    EXPECT_EQ(last_interrupt_vector(), 0x30u);
    EXPECT_EQ(get16(0x8000 - 6), 2u);
}

// Real-mode exceptions and software interrupts: the vector delivered and the
// stacked return IP (faults restart the instruction, traps and INT n continue).
TEST_F(CpuCore, RealModeExceptionTable) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        unsigned steps;
        unsigned vector;
        uint16_t stacked_ip;
    };
    const Case cases[] = {
        {"divide by zero", {0x31, 0xDB, 0xF7, 0xF3}, 2, 0, 2},
        {"aam 0", {0xD4, 0x00}, 1, 0, 0},
        {"ud2", {0x0F, 0x0B}, 1, 6, 0},
        {"word read at ffff", {0xBB, 0xFF, 0xFF, 0x8B, 0x07}, 2, 13, 3},
        {"ss word read at ffff", {0xBD, 0xFF, 0xFF, 0x8B, 0x46, 0x00}, 2, 12, 3},
        {"int 21h", {0xCD, 0x21}, 1, 0x21, 2},
        {"int3", {0xCC}, 1, 3, 1},
        {"into with overflow", {0xB0, 0x7F, 0x04, 0x01, 0xCE}, 3, 4, 5},
        {"bound out of range", {0xBB, 0x00, 0x20, 0xB8, 0x05, 0x00, 0x62, 0x07}, 3, 5, 6},
        {"idiv overflow", {0xB8, 0x00, 0x01, 0xB3, 0x01, 0xF6, 0xFB}, 3, 0, 5},
        {"lea with register", {0x8D, 0xC0}, 1, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dbg.events.clear();
        vectors_to_hlt();
        put32(0x2000, 0x00030001);  // BOUND limits 1..3
        real_mode_at(0x1000, 0);
        load(CODE, c.code);
        step(c.steps);
        EXPECT_EQ(last_interrupt_vector(), c.vector);
        EXPECT_EQ(cpu->sregs[SEG_REG_CS].selector.value, 0);
        EXPECT_EQ(cpu->EIP, HANDLER);
        EXPECT_EQ(get16(0x8000 - 6), c.stacked_ip);  // FLAGS, CS, IP pushed in that order
        EXPECT_EQ(get16(0x8000 - 4), 0x1000);
        EXPECT_EQ(cpu->ESP, 0x8000u - 6);
    }
}

TEST_F(CpuCore, DivideErrorLeavesTheRegistersUnchanged) {
    vectors_to_hlt();
    real_mode_at(0x1000, 0);
    load(CODE, {0xB8, 0x00, 0x01, 0xB3, 0x01, 0xF6, 0xFB});  // mov ax,100h; mov bl,1; idiv bl
    step(3);
    EXPECT_EQ(cpu->EAX & 0xFFFF, 0x100u);
}

// The vector holds a 16-bit IP: EIP[31:16] are cleared (Intel SDM Vol. 3A, 20.1.4).
TEST_F(CpuCore, RealModeInterruptClearsTheHighWordOfEip) {
    vectors_to_hlt();
    real_mode_at(0x1000, 0);
    cpu->EIP = 0x12340000;
    cpu->sregs[SEG_REG_CS].cache.byte_limit = 0xFFFFFFFF;
    cpu->interrupt(0x10, true, false, 0);
    EXPECT_EQ(cpu->EIP, uint32_t(HANDLER));
}

TEST_F(CpuCore, InstructionCrossingAPageIsDecodedFromBothPages) {
    real_mode_at(0x0100, 0x0FFE);  // linear 1FFE
    load(0x1FFE, {0x66, 0xB8, 0x78, 0x56, 0x34, 0x12, 0x40});  // mov eax,12345678h; inc ax
    step(2);
    EXPECT_EQ(cpu->EAX, 0x12345679u);
    EXPECT_EQ(cpu->EIP, 0x0FFEu + 7);
}

namespace {
// Page directory at 0x100000, one page table at 0x101000 mapping linear 0-4 MB.
class CpuPaging : public CpuCore {
protected:
    static constexpr uint32_t PD = 0x100000, PT = 0x101000;
    void map(uint32_t linear, uint32_t physical, uint32_t flags) {
        put32(PT + ((linear >> 12) & 0x3FF) * 4, (physical & 0xFFFFF000u) | flags);
    }
    void enable(bool wp = false) {
        put32(PD, PT | 7);
        for (uint32_t a = 0; a < 0x200000; a += 0x1000) map(a, a, 3);
        cpu->cr0_pe = 1;
        cpu->cr0 |= 1;
        cpu->cr0_wp = wp;
        cpu->CR3_change(PD);
        cpu->cr0_pg = 1;
        cpu->enable_paging();
        // Flat 32-bit code and data at CPL 0.
        for (auto& s : cpu->sregs) {
            s.cache.base = 0;
            s.cache.limit = s.cache.byte_limit = 0xFFFFFFFF;
            s.cache.d_b = 1;
            s.cache.type = 3;
        }
        cpu->sregs[SEG_REG_CS].cache.type = 0xB;
        cpu->sregs[SEG_REG_CS].cache.executable = 1;
        cpu->ESP = 0x20000;
        cpu->bytesleft = 0;
        cpu->need_decode = 1;
    }
};
}  // namespace

TEST_F(CpuPaging, CrossPageInstructionUsesBothTranslations) {
    enable();
    map(0x5000, 0x1A0000, 3);  // linear 5000 -> 1A0000, 6000 -> 1B0000
    map(0x6000, 0x1B0000, 3);
    load(0x1A0FFD, {0xB8, 0x44, 0x33});  // mov eax, 11223344h split 3 + 2
    load(0x1B0000, {0x22, 0x11, 0x90});
    cpu->EIP = 0x5FFD;
    step(1);
    EXPECT_EQ(cpu->EAX, 0x11223344u);
}

TEST_F(CpuPaging, FirstWriteSetsAccessedAndDirtyOnce) {
    enable();
    map(0x7000, 0x170000, 3);
    load(0x1000, {0x89, 0x03, 0x89, 0x03});  // mov [ebx], eax twice
    cpu->EIP = 0x1000;
    cpu->EBX = 0x7010;
    cpu->EAX = 0xCAFEBABE;
    step(1);
    const uint32_t pte = PT + 7 * 4;
    EXPECT_EQ(get32(pte) & 0x60, 0x60u);
    EXPECT_EQ(get32(0x170010), 0xCAFEBABEu);
    put32(pte, get32(pte) & ~0x40u);  // clear D: the buffered translation does not set it again
    step(1);
    EXPECT_EQ(get32(pte) & 0x40, 0u);
    EXPECT_EQ(get32(PD) & 0x20, 0x20u);
}

TEST_F(CpuPaging, SupervisorWriteToReadOnlyPageDependsOnWP) {
    vectors_to_hlt();
    enable(false);
    map(0x8000, 0x180000, 1);  // present, read-only
    load(0x1000, {0x89, 0x03});
    cpu->EIP = 0x1000;
    cpu->EBX = 0x8004;
    cpu->EAX = 0x55AA55AA;
    step(1);
    EXPECT_EQ(get32(0x180004), 0x55AA55AAu);

    cpu->cr0_wp = 1;
    cpu->TLB_flush();
    cpu->EIP = 0x1000;
    cpu->need_decode = 1;
    cpu->EAX = 0x11111111;
    // Protected-mode delivery needs an IDT: vector 14 -> a 32-bit interrupt gate.
    put32(0x3000 + 8, 0x0000FFFF);  // GDT entry 1 (selector 8): flat 32-bit code
    put32(0x3000 + 12, 0x00CF9A00);
    cpu->gdtr = {0x3000, 0x17};
    cpu->sregs[SEG_REG_CS].selector.value = 8;
    put32(0x4000 + 14 * 8, 0x00080000 | 0x2000);
    put32(0x4000 + 14 * 8 + 4, 0x00008E00);
    cpu->idtr = {0x4000, 0x7FF};
    load(0x2000, {0xF4});
    step(1);
    EXPECT_EQ(get32(0x180004), 0x55AA55AAu);
    EXPECT_EQ(cpu->cr2, 0x8004u);
    EXPECT_EQ(cpu->EIP, 0x2000u);
    // EFLAGS, CS, EIP, error code pushed in that order.
    EXPECT_NE(get32(0x20000 - 4) & 0x10000, 0u);  // RF in the stacked EFLAGS
    EXPECT_EQ(get32(0x20000 - 12), 0x1000u);      // faulting EIP
    EXPECT_EQ(get32(0x20000 - 16), 3u);           // error code: protection, write, supervisor
    for (const auto& p : dbg.panics) ADD_FAILURE() << p;
}

TEST_F(CpuPaging, WriteCrossingIntoANotPresentPageWritesNothing) {
    vectors_to_hlt();
    enable();
    map(0x9000, 0x190000, 3);
    put32(PT + 0xA * 4, 0);  // linear A000 not present
    put32(0x3000 + 8, 0x0000FFFF);
    put32(0x3000 + 12, 0x00CF9A00);
    cpu->gdtr = {0x3000, 0x17};
    cpu->sregs[SEG_REG_CS].selector.value = 8;
    put32(0x4000 + 14 * 8, 0x00080000 | 0x2000);
    put32(0x4000 + 14 * 8 + 4, 0x00008E00);
    cpu->idtr = {0x4000, 0x7FF};
    load(0x2000, {0xF4});
    put32(0x190FFC, 0);
    load(0x1000, {0x89, 0x03});
    cpu->EIP = 0x1000;
    cpu->EBX = 0x9FFE;
    cpu->EAX = 0xFFFFFFFF;
    step(1);
    EXPECT_EQ(cpu->cr2, 0xA000u);
    EXPECT_EQ(get32(0x190FFC), 0u);
    EXPECT_EQ(get32(0x20000 - 16), 2u);  // not present, write
}

TEST_F(CpuPaging, DebuggerTranslationHasNoSideEffects) {
    enable();
    map(0xB000, 0x1B5000, 3);
    uint32_t physical = 0;
    EXPECT_TRUE(cpu->dbg_xlate_linear2physical(0xB123, &physical));
    EXPECT_EQ(physical, 0x1B5123u);
    EXPECT_EQ(get32(PT + 0xB * 4) & 0x20, 0u);  // accessed bit untouched
    put32(PT + 0xC * 4, 0);
    EXPECT_FALSE(cpu->dbg_xlate_linear2physical(0xC000, &physical));
}

TEST_F(CpuPaging, TripleFaultResetsTheProcessor) {
    enable();
    cpu->idtr = {0x4000, 0};  // every vector lies beyond the IDT limit
    load(0x1000, {0x0F, 0x0B});
    cpu->EIP = 0x1000;
    step(1);
    EXPECT_EQ(cpu->EIP, 0xFFF0u);
    EXPECT_EQ(cpu->cr0, 0x60000010u);
    EXPECT_EQ(cpu->cs_base(), 0xFFFF0000u);
    EXPECT_FALSE(dbg.panics.empty());
}

TEST_F(CpuCore, ApicIcrWriteKeepsTheRegisterWithoutDeliveryStatus) {
    uint32_t v = 0x00005430;
    cpu->write_physical(0xFEE00300, 4, &v);
    EXPECT_EQ(cpu->apic_icr_low, 0x4430u);
    uint32_t r = 0;
    cpu->read_physical(0xFEE00300, 4, &r);
    EXPECT_EQ(r, 0x4430u);
    v = 0xFFFFFFFF;
    cpu->write_physical(0xFEE00310, 4, &v);
    EXPECT_EQ(cpu->apic_icr_high, 0xFF000000u);
}
