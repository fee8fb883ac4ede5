// Protected-mode delivery through the IDT: interrupt and trap gates, faults during
// delivery (contributory pairs become a double fault), and virtual-8086 INT n.
#include <algorithm>

#include "cpu_rig.h"

namespace {

constexpr uint32_t GDT = 0x3000, IDT = 0x4000, HANDLERS = 0x5000, STACK = 0x20000;

class PmInterrupts : public CpuRig {
protected:
    // Flat 32-bit protected mode at CPL 0; GDT: 08 code, 10 data.
    void enter_pm() {
        put32(GDT + 8, 0x0000FFFF);
        put32(GDT + 12, 0x00CF9A00);
        put32(GDT + 16, 0x0000FFFF);
        put32(GDT + 20, 0x00CF9200);
        cpu->gdtr = {GDT, 0x17};
        cpu->idtr = {IDT, 0x7FF};
        cpu->cr0_pe = 1;
        cpu->cr0 |= 1;
        for (unsigned s = 0; s < 6; ++s) {
            uint32_t d1 = get32(GDT + 16), d2 = get32(GDT + 20);
            selector_t sel;
            cpu->parse_selector(0x10, &sel);
            cpu->parse_descriptor(d1, d2, &cpu->sregs[s].cache);
            cpu->sregs[s].selector = sel;
        }
        selector_t cs;
        cpu->parse_selector(0x08, &cs);
        cpu->parse_descriptor(get32(GDT + 8), get32(GDT + 12), &cpu->sregs[SEG_REG_CS].cache);
        cpu->sregs[SEG_REG_CS].selector = cs;
        cpu->ESP = STACK;
        cpu->bytesleft = 0;
        cpu->need_decode = 1;
        for (unsigned v = 0; v < 32; ++v) gate(v, 0x08, HANDLERS + v * 16, 0xE);
        for (unsigned v = 0; v < 32; ++v) load(HANDLERS + v * 16, {0xF4});
    }
    void gate(unsigned vector, uint16_t selector, uint32_t offset, unsigned type, bool present = true,
              unsigned dpl = 0) {
        put32(IDT + vector * 8, (uint32_t(selector) << 16) | (offset & 0xFFFF));
        put32(IDT + vector * 8 + 4, (offset & 0xFFFF0000u) | (present ? 0x8000u : 0) | (dpl << 13) | (type << 8));
    }
    std::vector<uint32_t> delivered() const {
        std::vector<uint32_t> v;
        for (const auto& e : dbg.events)
            if (e.event == CPU_EVENT_INTERRUPT) v.push_back(e.w0);
        return v;
    }
};

}  // namespace

TEST_F(PmInterrupts, InterruptGateClearsIfTrapGateDoesNot) {
    enter_pm();
    gate(0x30, 0x08, HANDLERS, 0xE);
    gate(0x31, 0x08, HANDLERS, 0xF);
    load(0x1000, {0xCD, 0x30});
    cpu->EIP = 0x1000;
    cpu->f_if = 1;
    step(1);
    EXPECT_EQ(cpu->EIP, HANDLERS);
    EXPECT_EQ(cpu->f_if, 0u);
    EXPECT_EQ(get32(STACK - 12), 0x1002u);  // return EIP after INT n
    EXPECT_NE(get32(STACK - 4) & 0x200, 0u);

    load(0x1000, {0xCD, 0x31});
    cpu->EIP = 0x1000;
    cpu->ESP = STACK;
    cpu->need_decode = 1;
    cpu->bytesleft = 0;
    cpu->f_if = 1;
    step(1);
    EXPECT_EQ(cpu->EIP, HANDLERS);
    EXPECT_EQ(cpu->f_if, 1u);
}

TEST_F(PmInterrupts, SoftwareInterruptNeedsGateDplAtLeastCpl) {
    enter_pm();
    gate(0x40, 0x08, HANDLERS, 0xE, true, 0);
    cpu->sregs[SEG_REG_CS].selector.rpl = 3;  // pretend CPL 3 for the gate check
    load(0x1000, {0xCD, 0x40});
    cpu->EIP = 0x1000;
    step(1);
    std::vector<uint32_t> v = delivered();
    ASSERT_GE(v.size(), 2u);
    EXPECT_EQ(v[0], 0x40u);
    EXPECT_EQ(v[1], 13u);
}

// INT1 (F1h) is delivered like a debug exception: the gate's DPL is not checked
// (Intel SDM Vol. 2A, INT n/INTO/INT3/INT1).
TEST_F(PmInterrupts, Int1IsNotSubjectToTheGateDpl) {
    enter_pm();
    gate(0x01, 0x08, HANDLERS, 0xE, true, 0);
    cpu->sregs[SEG_REG_CS].selector.rpl = 3;  // pretend CPL 3 for the gate check
    load(0x1000, {0xF1});
    cpu->EIP = 0x1000;
    step(1);
    // The ring-0 handler needs a stack from a TSS this fixture lacks (#TS follows);
    // what matters is that the gate was taken without #GP.
    std::vector<uint32_t> v = delivered();
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0], 1u);
    EXPECT_EQ(std::count(v.begin(), v.end(), 13u), 0);
}

TEST_F(PmInterrupts, FaultsDuringDeliveryFollowTheDoubleFaultTable) {
    struct Case {
        const char* what;
        unsigned first_gate_fault;  // 1: vector 6's gate is not present
        bool break_13, break_11;
        std::vector<uint32_t> vectors;  // interrupt events in order
        uint32_t error_code;            // error code pushed by the final delivery
    };
    const Case cases[] = {
        // #UD's gate not present: #NP (benign then contributory: no double fault); the
        // error code names the IDT entry with EXT set (an earlier exception).
        {"benign then not-present", 1, false, false, {6, 11}, 6 * 8 + 2 + 1},
        // MOV DS with a selector beyond the GDT: #GP; #GP's gate is broken too: #DF.
        {"general protection during general protection", 0, true, false, {13, 8}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dbg.events.clear();
        enter_pm();
        if (c.first_gate_fault == 1) gate(6, 0x08, HANDLERS, 0xE, false);
        if (c.break_13) gate(13, 0x40, HANDLERS, 0xE);
        if (c.first_gate_fault)
            load(0x1000, {0x0F, 0x0B});
        else
            load(0x1000, {0x8E, 0xD8});  // mov ds, ax
        cpu->EAX = 0x40;
        cpu->EIP = 0x1000;
        step(1);
        EXPECT_EQ(delivered(), c.vectors);
        EXPECT_EQ(cpu->EIP, HANDLERS + c.vectors.back() * 16);
        EXPECT_EQ(get32(STACK - 16), c.error_code);
        EXPECT_EQ(get32(STACK - 12), 0x1000u);
        EXPECT_EQ(cpu->ESP, STACK - 16);
    }
}

TEST_F(PmInterrupts, Virtual8086IntWithIoplBelow3IsAGeneralProtectionFault) {
    enter_pm();
    cpu->f_vm = 1;
    cpu->iopl = 0;
    // Leaving virtual-8086 mode needs a ring-0 stack from the TSS: without one the
    // #GP cannot be delivered, so only the first event is checked.
    load(0x1000, {0xCD, 0x21});
    cpu->sregs[SEG_REG_CS].cache.base = 0;
    cpu->EIP = 0x1000;
    step(1);
    std::vector<uint32_t> v = delivered();
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0], 13u);
}
