// Interrupts and exceptions from virtual-8086 mode to a ring-0 handler (Intel SDM Vol.
// 2A, "INT n", INTERRUPT-FROM-VIRTUAL-8086-MODE, and Vol. 3A, 20.3.1.1): the frame
// holds GS, FS, DS, ES, SS, ESP, EFLAGS, CS, EIP and the error code, as words through
// a 16-bit gate and as dwords through a 32-bit one; the data segment registers are
// null in the handler.
#include "pm_rig.h"

using namespace pm_rig;

namespace {

constexpr uint16_t V86_CS = CODE >> 4, V86_SS = 0x7000, V86_DS = 0x4000, V86_ES = 0x5000, V86_FS = 0x6000,
                   V86_GS = 0x6100;
constexpr uint16_t V86_SP = 0xFFF0;

class V86Interrupt : public PmRig {
protected:
    // Virtual-8086 mode at CS:0 (linear CODE) with the given IOPL.
    void in_v86(unsigned iopl) {
        cpu->idtr.limit = 0x7FF;  // all 256 vectors
        cpu->f_vm = 1;
        cpu->iopl = static_cast<uint8_t>(iopl);
        const std::pair<unsigned, uint16_t> segs[] = {{SEG_REG_CS, V86_CS}, {SEG_REG_SS, V86_SS},
                                                      {SEG_REG_DS, V86_DS}, {SEG_REG_ES, V86_ES},
                                                      {SEG_REG_FS, V86_FS}, {SEG_REG_GS, V86_GS}};
        for (const auto& [s, value] : segs) cpu->load_real_mode_seg(s, value);
        cpu->ESP = V86_SP;
    }
    void run_v86(const std::vector<uint8_t>& bytes) {
        load(CODE, bytes);
        cpu->EIP = 0;
        cpu->bytesleft = 0;
        cpu->need_decode = 1;
        step(1);
    }
    // The frame the handler finds, from the top of the ring-0 stack down: each slot
    // `width` bytes.
    std::vector<uint32_t> frame(unsigned slots, unsigned width) {
        std::vector<uint32_t> v;
        for (unsigned k = 1; k <= slots; ++k) {
            const uint32_t at = STACK0 - k * width;
            v.push_back(width == 2 ? get16(at) : get32(at));
        }
        return v;
    }
};

struct GateCase {
    const char* name;
    unsigned type;                 // 6/7: 16-bit gate, 14/15: 32-bit gate
    std::vector<uint8_t> code;     // run in v86 at IP 0
    unsigned iopl;
    unsigned vector;
    bool error_code;
    uint16_t ip;                   // the IP in the frame
};

class V86Gate : public V86Interrupt, public ::testing::WithParamInterface<GateCase> {};

}  // namespace

TEST_P(V86Gate, PushesTheWholeV86StateAtTheGatesWidth) {
    const GateCase& c = GetParam();
    const bool gate16 = c.type < 8;
    const uint32_t offset = 0x00015432;  // a 16-bit gate keeps only the low half
    gate(c.vector, CODE0, offset, c.type, 3);
    in_v86(c.iopl);
    cpu->f_if = 1;
    const uint32_t eflags = cpu->read_eflags();
    run_v86(c.code);

    EXPECT_EQ(cpu->f_vm, 0u);
    EXPECT_EQ(cpu->CPL(), 0u);
    EXPECT_EQ(cpu->EIP, gate16 ? (offset & 0xFFFF) : offset);
    EXPECT_EQ(cpu->f_if, (c.type == 6 || c.type == 14) ? 0u : 1u);
    const unsigned width = gate16 ? 2 : 4;
    const unsigned slots = c.error_code ? 10 : 9;
    EXPECT_EQ(cpu->ESP, STACK0 - slots * width);
    // A fault's saved EFLAGS has RF set (Vol. 3A, 17.3.1.1); a 16-bit frame keeps no
    // RF and no VM.
    const uint32_t pushed = c.error_code ? (eflags | 0x10000) : eflags;
    const uint32_t flags = gate16 ? (pushed & 0xFFFF) : pushed;
    std::vector<uint32_t> want = {V86_GS, V86_FS, V86_DS, V86_ES, V86_SS, V86_SP, flags, V86_CS, c.ip};
    if (c.error_code) want.push_back(0);
    EXPECT_EQ(frame(slots, width), want);
    for (unsigned s : {SEG_REG_DS, SEG_REG_ES, SEG_REG_FS, SEG_REG_GS}) {
        EXPECT_EQ(cpu->sregs[s].selector.value, 0u) << s;
        EXPECT_EQ(cpu->sregs[s].cache.valid, 0u) << s;
    }
    EXPECT_EQ(cpu->sregs[SEG_REG_SS].selector.value, DATA0);
    for (const auto& p : dbg.panics) ADD_FAILURE() << p;
}

INSTANTIATE_TEST_SUITE_P(
    Gates, V86Gate,
    ::testing::Values(
        // INT 40h at IOPL 3 goes straight through the gate; the frame holds the IP after it.
        GateCase{"int_16bit_interrupt_gate", 6, {0xCD, 0x40}, 3, 0x40, false, 2},
        GateCase{"int_16bit_trap_gate", 7, {0xCD, 0x40}, 3, 0x40, false, 2},
        GateCase{"int_32bit_interrupt_gate", 14, {0xCD, 0x40}, 3, 0x40, false, 2},
        // CLI at IOPL 0 raises #GP(0): the frame holds the CLI and the error code.
        GateCase{"gp_16bit_gate", 6, {0xFA}, 0, 13, true, 0},
        GateCase{"gp_32bit_gate", 14, {0xFA}, 0, 13, true, 0}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

// A ring-0 stack too small for the frame: #SS naming the new stack, before anything
// changes (Vol. 2A, "INT n"). The #SS itself goes through a task gate, which needs no
// stack of the interrupted task.
TEST_F(V86Interrupt, RingZeroStackWithoutRoomRaisesStackFaultWithItsSelector) {
    constexpr uint16_t SMALL_SS = FREE, SS_TSS = FREE + 8;
    constexpr uint32_t SS_TSS_BASE = 0x7000, SS_HANDLER = 0x7800;
    desc(SMALL_SS, 0x0000000F, 0x00409200);          // data, byte limit 0Fh
    put32(TSS + 4, 0x10);                              // ESP0: 16 bytes below
    put32(TSS + 8, SMALL_SS);
    desc(SS_TSS, (SS_TSS_BASE << 16) | 0x67, 0x00008900);
    for (uint32_t a = 0; a < 0x68; a += 4) put32(SS_TSS_BASE + a, 0);
    put32(SS_TSS_BASE + 0x20, SS_HANDLER);
    put32(SS_TSS_BASE + 0x24, 2);
    put32(SS_TSS_BASE + 0x38, 0x30000);
    put32(SS_TSS_BASE + 0x4C, CODE0);
    put32(SS_TSS_BASE + 0x50, DATA0);
    put32(SS_TSS_BASE + 0x54, DATA0);
    load(SS_HANDLER, {0xF4});
    gate(12, SS_TSS, 0, 5);
    gate(0x40, CODE0, HANDLERS, 6, 3);
    in_v86(3);
    run_v86({0xCD, 0x40});

    EXPECT_EQ(delivered(), (std::vector<uint32_t>{0x40, 12}));
    EXPECT_EQ(cpu->tr.selector.value, SS_TSS);
    EXPECT_EQ(cpu->EIP, SS_HANDLER);
    EXPECT_EQ(get32(cpu->ESP), SMALL_SS);  // EXT clear: INT n is no external event
    // The interrupted task is saved as it was in v86 before the INT.
    EXPECT_NE(get32(TSS + 0x24) & 0x20000, 0u);
    EXPECT_EQ(get32(TSS + 0x20), 0u);
    EXPECT_EQ(get32(TSS + 0x38), V86_SP);
    EXPECT_EQ(get16(TSS + 0x54), V86_DS);
    for (const auto& p : dbg.panics) ADD_FAILURE() << p;
}

// Virtual-8086 code runs at CPL 3, IOPL 3 here: the instructions real mode lacks raise
// #UD (Vol. 3A, 20.2.7, and each one's "Virtual-8086 Mode Exceptions" in Vol. 2), the
// privileged ones #GP(0); INT3 is not IOPL-sensitive and meets the gate's DPL.
TEST_F(V86Interrupt, InstructionsRefusedInVirtual8086Mode) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        unsigned vector;
        uint32_t error;
    };
    const Case cases[] = {
        {"SLDT", {0x0F, 0x00, 0xC0}, 6, 0},          {"STR", {0x0F, 0x00, 0xC8}, 6, 0},
        {"LLDT", {0x0F, 0x00, 0xD0}, 6, 0},          {"LTR", {0x0F, 0x00, 0xD8}, 6, 0},
        {"VERR", {0x0F, 0x00, 0xE0}, 6, 0},          {"VERW", {0x0F, 0x00, 0xE8}, 6, 0},
        {"LAR", {0x0F, 0x02, 0xC3}, 6, 0},           {"LSL", {0x0F, 0x03, 0xC3}, 6, 0},
        {"ARPL", {0x63, 0xC3}, 6, 0},                {"LGDT", {0x0F, 0x01, 0x16, 0x00, 0x00}, 13, 0},
        {"LIDT", {0x0F, 0x01, 0x1E, 0x00, 0x00}, 13, 0}, {"LMSW", {0x0F, 0x01, 0xF0}, 13, 0},
        {"CLTS", {0x0F, 0x06}, 13, 0},               {"MOV_from_CR0", {0x0F, 0x20, 0xC0}, 13, 0},
        {"MOV_to_CR0", {0x0F, 0x22, 0xC0}, 13, 0},   {"MOV_from_DR7", {0x0F, 0x21, 0xF8}, 13, 0},
        {"MOV_to_DR7", {0x0F, 0x23, 0xF8}, 13, 0},   {"HLT", {0xF4}, 13, 0},
        {"INVLPG", {0x0F, 0x01, 0x3E, 0x00, 0x00}, 13, 0}, {"RDMSR", {0x0F, 0x32}, 13, 0},
        {"WRMSR", {0x0F, 0x30}, 13, 0},              {"INT3_through_DPL0_gate", {0xCC}, 13, 3 * 8 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dbg.events.clear();
        in_v86(3);
        run_v86(c.code);
        ASSERT_FALSE(delivered().empty());
        EXPECT_EQ(delivered().back(), c.vector);
        EXPECT_EQ(cpu->EIP, HANDLERS + c.vector * 16);
        EXPECT_EQ(get32(STACK0 - 36), 0u);  // the faulting IP
        if (c.vector == 13) {
            EXPECT_EQ(error_code(), c.error);
        }
    }
}
