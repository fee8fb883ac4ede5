// Hardware task switches (Intel SDM Vol. 3A, 7.3 and Table 7-1): the faults a bad TSS
// or a bad new-task state raise, with their vectors and error codes, and the state a
// CALL through a task gate leaves behind.
#include "pm_rig.h"

using namespace pm_rig;

namespace {

constexpr uint32_t NEW_TSS = 0x7000, NEW_CODE = 0x2000, NEW_STACK = 0x30000;
constexpr uint16_t TARGET = 0x40, GATE_SEL = 0x48, NP_DATA = 0x50, NP_STACK = 0x58, LDT_SEL = 0x44;
constexpr uint16_t NP_LDT = 0x60, BEYOND_GDT = 0x100;

struct TaskCase {
    const char* name;
    uint8_t access;      // the target TSS descriptor's access byte
    uint16_t limit;
    uint16_t cs, ss, ds, ldt;
    unsigned cpl;
    enum Via { JMP, CALL, JMP_GATE, IRET } via;
    uint16_t gate_target;  // the TSS selector a gate names
    unsigned vector;
    uint16_t error;
    bool in_new_task;  // the fault is reported after the switch
};

class TaskSwitch : public PmRig, public ::testing::WithParamInterface<TaskCase> {
protected:
    void new_tss32(uint16_t cs, uint16_t ss, uint16_t ds, uint16_t ldt) {
        for (uint32_t a = 0; a < 0x68; a += 4) put32(NEW_TSS + a, 0);
        put32(NEW_TSS + 0x20, NEW_CODE);
        put32(NEW_TSS + 0x24, 2);
        put32(NEW_TSS + 0x28, 0xA1A2A3A4);  // EAX
        put32(NEW_TSS + 0x38, NEW_STACK);
        put32(NEW_TSS + 0x48, ds);
        put32(NEW_TSS + 0x4C, cs);
        put32(NEW_TSS + 0x50, ss);
        put32(NEW_TSS + 0x54, ds);
        put32(NEW_TSS + 0x60, ldt);
        load(NEW_CODE, {0xF4});
    }
    void tss_desc(uint16_t sel, uint8_t access, uint16_t limit) {
        desc(sel, (NEW_TSS << 16) | limit, uint32_t(access) << 8);
    }
    uint8_t gdt_type(uint16_t sel) { return (get32(GDT + (sel & ~7u) + 4) >> 8) & 0x0F; }
    std::vector<uint8_t> far(uint8_t opcode, uint16_t sel) {
        return {opcode, 0, 0, 0, 0, uint8_t(sel), uint8_t(sel >> 8)};
    }
};

}  // namespace

TEST_P(TaskSwitch, FaultsWithTheManualsVectorAndErrorCode) {
    const TaskCase& c = GetParam();
    desc(NP_DATA, 0x0000FFFF, hi(0x12));   // data, not present
    desc(NP_STACK, 0x0000FFFF, hi(0x12));
    desc(NP_LDT, 0x800000FF, 0x00000200);  // LDT at 8000h, not present
    desc(GATE_SEL, uint32_t(c.gate_target) << 16, 0x0000E500);
    tss_desc(TARGET, c.access, c.limit);
    new_tss32(c.cs, c.ss, c.ds, c.ldt);
    at_cpl(c.cpl);
    switch (c.via) {
    case TaskCase::JMP: run(far(0xEA, TARGET)); break;
    case TaskCase::CALL: run(far(0x9A, TARGET)); break;
    case TaskCase::JMP_GATE: run(far(0xEA, GATE_SEL)); break;
    case TaskCase::IRET:
        put32(TSS, TARGET);  // back-link of the current task
        cpu->f_nt = 1;
        run({0xCF});
        break;
    }
    ASSERT_FALSE(delivered().empty()) << c.name;
    EXPECT_EQ(delivered().front(), c.vector) << c.name;
    EXPECT_EQ(error_code(), c.error) << c.name;
    EXPECT_EQ(cpu->EIP, HANDLERS + c.vector * 16) << c.name;
    if (c.in_new_task) {
        EXPECT_EQ(cpu->tr.selector.value, TARGET) << c.name;
        EXPECT_EQ(get32(cpu->ESP + 4), NEW_CODE) << c.name;  // the fault points into the new task
        EXPECT_EQ(cpu->EAX, 0xA1A2A3A4u) << c.name;
    } else {
        EXPECT_EQ(cpu->tr.selector.value, TSS_SEL) << c.name;
        EXPECT_EQ(get32(cpu->ESP + 4), CODE) << c.name;
    }
    for (const auto& p : dbg.panics) ADD_FAILURE() << c.name << ": " << p;
}

INSTANTIATE_TEST_SUITE_P(
    BadTss, TaskSwitch,
    ::testing::Values(
        TaskCase{"limit_below_67h", 0x89, 0x66, CODE0, DATA0, DATA0, 0, 0, TaskCase::JMP, 0, 10, TARGET, false},
        TaskCase{"tss16_limit_below_2Bh", 0x81, 0x2A, CODE0, DATA0, DATA0, 0, 0, TaskCase::JMP, 0, 10, TARGET, false},
        TaskCase{"not_present", 0x09, 0x67, CODE0, DATA0, DATA0, 0, 0, TaskCase::JMP, 0, 11, TARGET, false},
        TaskCase{"jmp_to_busy", 0x8B, 0x67, CODE0, DATA0, DATA0, 0, 0, TaskCase::JMP, 0, 13, TARGET, false},
        TaskCase{"call_to_busy", 0x8B, 0x67, CODE0, DATA0, DATA0, 0, 0, TaskCase::CALL, 0, 13, TARGET, false},
        TaskCase{"dpl_below_cpl", 0x89, 0x67, CODE0, DATA0, DATA0, 0, 3, TaskCase::JMP, 0, 13, TARGET, false},
        TaskCase{"call_dpl_below_cpl", 0x89, 0x67, CODE0, DATA0, DATA0, 0, 3, TaskCase::CALL, 0, 13, TARGET, false},
        TaskCase{"gate_to_busy", 0x8B, 0x67, CODE0, DATA0, DATA0, 0, 0, TaskCase::JMP_GATE, TARGET, 13, TARGET, false},
        TaskCase{"gate_to_ldt_selector", 0x89, 0x67, CODE0, DATA0, DATA0, 0, 0, TaskCase::JMP_GATE, LDT_SEL, 13,
                 LDT_SEL & 0xFFFC, false},
        TaskCase{"gate_to_code_segment", 0x89, 0x67, CODE0, DATA0, DATA0, 0, 0, TaskCase::JMP_GATE, CODE0, 13, CODE0,
                 false},
        TaskCase{"iret_to_available", 0x89, 0x67, CODE0, DATA0, DATA0, 0, 0, TaskCase::IRET, 0, 10, TARGET, false},
        TaskCase{"jmp_to_ldt_descriptor", 0x82, 0x67, CODE0, DATA0, DATA0, 0, 0, TaskCase::JMP, 0, 13, TARGET, false},
        TaskCase{"ldt_selector_ti_set", 0x89, 0x67, CODE0, DATA0, DATA0, LDT_SEL, 0, TaskCase::JMP, 0, 10, LDT_SEL,
                 true},
        TaskCase{"ldt_beyond_gdt", 0x89, 0x67, CODE0, DATA0, DATA0, BEYOND_GDT, 0, TaskCase::CALL, 0, 10,
                 BEYOND_GDT, true},
        TaskCase{"ldt_not_present", 0x89, 0x67, CODE0, DATA0, DATA0, NP_LDT, 0, TaskCase::JMP, 0, 10, NP_LDT, true},
        TaskCase{"ldt_not_an_ldt", 0x89, 0x67, CODE0, DATA0, DATA0, DATA0, 0, TaskCase::JMP, 0, 10, DATA0, true},
        TaskCase{"cs_not_code", 0x89, 0x67, DATA0, DATA0, DATA0, 0, 0, TaskCase::JMP, 0, 10, DATA0, true},
        TaskCase{"ss_rpl_not_cpl", 0x89, 0x67, CODE0, DATA0 | 3, DATA0, 0, 0, TaskCase::JMP, 0, 10, DATA0, true},
        TaskCase{"ss_not_present", 0x89, 0x67, CODE0, NP_STACK, DATA0, 0, 0, TaskCase::JMP, 0, 12, NP_STACK, true},
        TaskCase{"ds_not_present", 0x89, 0x67, CODE0, DATA0, NP_DATA, 0, 0, TaskCase::JMP, 0, 11, NP_DATA, true}),
    [](const ::testing::TestParamInfo<TaskCase>& info) { return std::string(info.param.name); });

// CALL through a task gate links the tasks; IRET with NT comes back and frees the
// task it leaves (Vol. 3A, 7.4 and 7.3 steps 8-12).
TEST_F(TaskSwitch, CallThroughGateLinksAndIretReturns) {
    tss_desc(TARGET, 0x89, 0x67);
    desc(GATE_SEL, uint32_t(TARGET) << 16, 0x0000E500);
    new_tss32(CODE0, DATA0, DATA0, 0);
    load(NEW_CODE, {0xCF});  // IRETD
    cpu->EBX = 0x5555;
    run(far(0x9A, GATE_SEL));
    EXPECT_EQ(cpu->tr.selector.value, TARGET);
    EXPECT_EQ(cpu->EIP, NEW_CODE);
    EXPECT_EQ(cpu->EAX, 0xA1A2A3A4u);
    EXPECT_EQ(cpu->f_nt, 1u);
    EXPECT_EQ(get16(NEW_TSS), TSS_SEL);          // back-link
    EXPECT_EQ(gdt_type(TARGET), 0xB);
    EXPECT_EQ(get32(TSS + 0x20), CODE + 7);      // the caller resumes past its CALL
    EXPECT_EQ(get32(TSS + 0x34), 0x5555u);       // EBX saved
    EXPECT_NE(cpu->cr0 & 8, 0u);                 // CR0.TS

    // The caller's TSS is marked busy as a running task's is.
    desc(TSS_SEL, (TSS << 16) | 0x67, 0x00008B00);
    step(1);
    EXPECT_EQ(cpu->tr.selector.value, TSS_SEL);
    EXPECT_EQ(cpu->EIP, CODE + 7);
    EXPECT_EQ(cpu->EBX, 0x5555u);
    EXPECT_EQ(gdt_type(TARGET), 0x9);
    EXPECT_EQ(get32(NEW_TSS + 0x24) & 0x4000, 0u);  // saved with NT clear
    EXPECT_TRUE(dbg.panics.empty());
}

// A fault raised while an exception is switching tasks is the second of a
// contributory pair: the processor delivers a double fault (Vol. 3A, Table 6-5).
TEST_F(TaskSwitch, FaultDuringTaskGateDeliveryBecomesDoubleFault) {
    tss_desc(TARGET, 0x89, 0x66);  // too short: #TS
    gate(0, TARGET, 0, 0x5);       // #DE through a task gate
    cpu->ECX = 0;
    run({0xF7, 0xF1});             // DIV ECX
    const std::vector<uint32_t> v = delivered();
    ASSERT_GE(v.size(), 2u);
    EXPECT_EQ(v.front(), 0u);
    EXPECT_EQ(v.back(), 8u);
    EXPECT_EQ(cpu->EIP, HANDLERS + 8 * 16);
    EXPECT_EQ(error_code(), 0u);
    EXPECT_EQ(get32(cpu->ESP + 4), CODE);  // the DIV that started it
    EXPECT_EQ(cpu->tr.selector.value, TSS_SEL);
}

// A double fault whose own task gate names a bad TSS: the processor shuts down, and
// shutdown resets it (Vol. 3A, 6.15, interrupt 8).
TEST_F(TaskSwitch, FaultWhileDoubleFaultSwitchesTasksResets) {
    tss_desc(TARGET, 0x89, 0x66);  // too short: #TS
    gate(0, TARGET, 0, 0x5);
    gate(8, TARGET, 0, 0x5);
    cpu->ECX = 0;
    run({0xF7, 0xF1});  // DIV ECX
    EXPECT_EQ(cpu->EIP, 0xFFF0u);
    EXPECT_EQ(cpu->cs_base(), 0xFFFF0000u);
    EXPECT_EQ(cpu->cr0_pe, 0u);
    EXPECT_EQ(delivered(), (std::vector<uint32_t>{0, 8}));
    EXPECT_FALSE(dbg.panics.empty());  // the operator hears of the shutdown
}

namespace {

// Two page directories that differ only in where linear NEW_CODE lives.
class PagedTaskSwitch : public TaskSwitch {
protected:
    static constexpr uint32_t PD_A = 0x100000, PT_A = 0x101000, PD_B = 0x102000, PT_B = 0x103000;
    static constexpr uint32_t B_CODE = 0x200000;
    void page_tables() {
        put32(PD_A, PT_A | 3);
        put32(PD_B, PT_B | 3);
        for (uint32_t a = 0; a < 0x400000; a += 0x1000) {
            put32(PT_A + (a >> 12) * 4, a | 3);
            put32(PT_B + (a >> 12) * 4, a | 3);
        }
        put32(PT_B + (NEW_CODE >> 12) * 4, B_CODE | 3);
        cpu->CR3_change(PD_A);
        cpu->cr0 |= 0x80000000u;
        cpu->cr0_pg = 1;
        cpu->enable_paging();
    }
};

}  // namespace

// The new task's CR3 is loaded and the translation buffer flushed (Vol. 3A, 7.3 step
// 14 and 4.10.4.1): the code the old task saw at NEW_CODE is not what the new one runs.
TEST_F(PagedTaskSwitch, NewTaskRunsUnderItsOwnPageDirectory) {
    tss_desc(TARGET, 0x89, 0x67);
    new_tss32(CODE0, DATA0, DATA0, 0);
    put32(NEW_TSS + 0x1C, PD_B);
    load(NEW_CODE, {0xB8, 0x11, 0x11, 0x11, 0x11, 0xF4});  // mov eax, 11111111h
    load(B_CODE, {0xB8, 0x22, 0x22, 0x22, 0x22, 0xF4});    // mov eax, 22222222h
    page_tables();
    put32(TSS + 0x1C, PD_A);
    // mov ebx, [NEW_CODE] puts the old mapping in the translation buffer; jmp TARGET:0
    load(CODE, {0x8B, 0x1D, 0x00, 0x20, 0x00, 0x00, 0xEA, 0, 0, 0, 0, uint8_t(TARGET), 0});
    cpu->EIP = CODE;
    step(2);
    EXPECT_EQ(get32(TSS + 0x34), 0x111111B8u);  // the old task's EBX, as it saw NEW_CODE
    EXPECT_EQ(cpu->tr.selector.value, TARGET);
    EXPECT_EQ(cpu->cr3, PD_B);
    EXPECT_EQ(cpu->EIP, NEW_CODE);
    step(1);
    EXPECT_EQ(cpu->EAX, 0x22222222u);
    EXPECT_TRUE(dbg.panics.empty());
}

// A TSS whose last byte lies on a page that is not present: the page fault comes
// before anything of the switch is done (Vol. 3A, 7.3 step 4 and Table 7-1).
TEST_F(PagedTaskSwitch, TssOnAMissingPageFaultsBeforeTheSwitch) {
    constexpr uint32_t SPLIT_TSS = 0x7FC0;
    desc(TARGET, (SPLIT_TSS << 16) | 0x67, 0x00008900);
    page_tables();
    put32(PT_A + (0x8000 >> 12) * 4, 0);
    put32(TSS + 0x20, 0xDEADBEEF);  // the old task's saved EIP
    run(far(0xEA, TARGET));
    ASSERT_FALSE(delivered().empty());
    EXPECT_EQ(delivered().front(), 14u);
    EXPECT_EQ(cpu->cr2, SPLIT_TSS + 0x67);
    EXPECT_EQ(error_code(), 0u);  // supervisor read of a page not present
    EXPECT_EQ(get32(cpu->ESP + 4), CODE);
    EXPECT_EQ(cpu->tr.selector.value, TSS_SEL);
    EXPECT_EQ(get32(TSS + 0x20), 0xDEADBEEFu);
    EXPECT_EQ(gdt_type(TSS_SEL), 0x9);
    EXPECT_EQ(gdt_type(TARGET), 0x9);
}

// A 32-bit TSS whose EFLAGS has VM set starts a virtual-8086 task (Vol. 3A, 20.2.5):
// every segment register is a paragraph number and CPL is 3.
TEST_F(TaskSwitch, TaskWithVmSetRunsInVirtual8086Mode) {
    tss_desc(TARGET, 0x89, 0x67);
    new_tss32(NEW_CODE >> 4, 0x3000, 0x4000, 0);
    put32(NEW_TSS + 0x20, 0);           // IP
    put32(NEW_TSS + 0x24, 0x00023002);  // VM, IOPL 3
    put32(NEW_TSS + 0x38, 0x100);       // SP
    put32(NEW_TSS + 0x58, 0x5000);      // FS
    load(NEW_CODE, {0xA1, 0x10, 0x00, 0xF4});  // mov ax, [10h]
    put32(0x40010, 0x4455);
    run(far(0xEA, TARGET));
    EXPECT_EQ(cpu->f_vm, 1u);
    EXPECT_EQ(cpu->CPL(), 3u);
    EXPECT_EQ(cpu->iopl, 3u);
    EXPECT_EQ(cpu->EIP, 0u);
    EXPECT_EQ(cpu->cs_base(), NEW_CODE);
    const std::pair<unsigned, uint32_t> bases[] = {
        {SEG_REG_ES, 0x40000}, {SEG_REG_SS, 0x30000}, {SEG_REG_DS, 0x40000}, {SEG_REG_FS, 0x50000}};
    for (const auto& [s, base] : bases) {
        EXPECT_EQ(cpu->sregs[s].cache.base, base) << s;
        EXPECT_EQ(cpu->sregs[s].cache.byte_limit, 0xFFFFu) << s;
        EXPECT_EQ(cpu->sregs[s].cache.dpl, 3u) << s;
    }
    step(1);
    EXPECT_EQ(cpu->EAX & 0xFFFF, 0x4455u);
    EXPECT_TRUE(dbg.panics.empty());
}
