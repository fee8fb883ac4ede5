// System-management mode: entry from the SMI line and from the local APIC, the
// state-save map (Intel SDM Vol. 3C, 34.4 and Table 34-4, P6 layout), RSM, SMBASE
// relocation and the auto-HALT restart field.
#include "pm_rig.h"

namespace {

class Smm : public CpuRig {
protected:
    static constexpr uint32_t MAP = 0x30000;  // SMBASE after reset
    void raise_smi() {
        machine.smi_pending = 1;
        cpu->lower_SMI();
    }
    // At an instruction boundary: take pending events, decode the next instruction.
    void boundary() {
        cpu->cpu_mode = EXEC_STEP;
        if (cpu->need_decode) cpu->multiStep(1);
    }
    // Execute the decoded instruction, then the next boundary.
    void exec1() {
        cpu->cpu_mode = EXEC_STEP;
        cpu->multiStep(1);
    }
    uint32_t map32(uint32_t offset, uint32_t smbase = MAP) { return get32(smbase + offset); }
    uint16_t map16(uint32_t offset, uint32_t smbase = MAP) { return get16(smbase + offset); }
};

}  // namespace

TEST_F(Smm, EntryWritesTheMapAndStartsAt8000WithFlatSegments) {
    real_mode_at(0x1000, 0x0010);
    load(0x10010, {0x90, 0x90});
    cpu->EAX = 0x11111111;
    cpu->ECX = 0x22222222;
    cpu->EDI = 0x88888888;
    cpu->ESP = 0x7FF0;
    cpu->load_real_mode_seg(SEG_REG_DS, 0x2345);
    cpu->f_cf = 1;
    cpu->lazy_flags_status = 0;
    boundary();
    exec1();  // one NOP; the SMI comes before the next
    raise_smi();
    exec1();
    ASSERT_EQ(cpu->smm_active, 1u);
    EXPECT_EQ(map32(0xFFFC), 0x60000010u);
    EXPECT_EQ(map32(0xFFF0), 0x0012u) << "EIP of the next instruction";
    EXPECT_EQ(map32(0xFFF4) & 0x1, 1u);
    EXPECT_EQ(map32(0xFFD0), 0x11111111u);
    EXPECT_EQ(map32(0xFFD4), 0x22222222u);
    EXPECT_EQ(map32(0xFFE0), 0x7FF0u);
    EXPECT_EQ(map32(0xFFEC), 0x88888888u);
    EXPECT_EQ(map32(0xFFC8), 0x400u);
    EXPECT_EQ(map16(0xFFAC), 0x1000u);
    EXPECT_EQ(map16(0xFFB4), 0x2345u);
    EXPECT_EQ(map32(0xFEFC), 0x00023412u);
    EXPECT_EQ(map32(0xFEF8), 0x30000u);
    EXPECT_EQ(cpu->sregs[SEG_REG_CS].selector.value, 0x3000u);
    EXPECT_EQ(cpu->sregs[SEG_REG_CS].cache.base, 0x30000u);
    EXPECT_EQ(cpu->EIP, 0x8000u);
    for (unsigned s = 0; s < 6; ++s) EXPECT_EQ(cpu->sregs[s].cache.byte_limit, 0xFFFFFFFFu) << s;
    EXPECT_EQ(cpu->sregs[SEG_REG_DS].cache.base, 0u);
    EXPECT_EQ(cpu->read_eflags(), 0x2u);
}

TEST_F(Smm, RsmRestoresTheMapAndTakesTheNewSmbase) {
    real_mode_at(0x1000, 0x0010);
    load(0x10010, {0x90, 0x90, 0x90});
    load(MAP + 0x8000, {0x0F, 0xAA});  // rsm
    raise_smi();
    boundary();
    ASSERT_EQ(cpu->smm_active, 1u);
    // The handler edits the map: EAX, and SMBASE for the next SMI.
    put32(MAP + 0xFFD0, 0xA5A5A5A5);
    put32(MAP + 0xFEF8, 0x50000);
    exec1();  // rsm
    EXPECT_EQ(cpu->smm_active, 0u);
    EXPECT_EQ(cpu->EAX, 0xA5A5A5A5u);
    EXPECT_EQ(cpu->EIP, 0x0010u);
    EXPECT_EQ(cpu->sregs[SEG_REG_CS].cache.base, 0x10000u);
    EXPECT_EQ(cpu->sregs[SEG_REG_CS].cache.byte_limit, 0xFFFFu);
    EXPECT_EQ(cpu->SMBASE, 0x50000u);

    load(0x50000 + 0x8000, {0x0F, 0xAA});
    raise_smi();
    exec1();  // the NOP at 10h, then the SMI
    EXPECT_EQ(cpu->smm_active, 1u);
    EXPECT_EQ(cpu->sregs[SEG_REG_CS].cache.base, 0x50000u);
    EXPECT_EQ(map32(0xFFF0, 0x50000), 0x0011u);
}

TEST_F(Smm, ProtectedModeWithPagingComesBackWhole) {
    // Flat protected mode, identity-paged first 4 MB.
    put32(0x3008, 0x0000FFFF);
    put32(0x300C, 0x00CF9A00);
    put32(0x3010, 0x0000FFFF);
    put32(0x3014, 0x00CF9200);
    cpu->gdtr = {0x3000, 0x17};
    put32(0x80000, 0x81003);
    for (uint32_t p = 0; p < 1024; ++p) put32(0x81000 + 4 * p, (p << 12) | 3);
    cpu->SetCR0(cpu->cr0 | 1);
    cpu->parse_selector(0x08, &cpu->sregs[SEG_REG_CS].selector);
    cpu->parse_descriptor(0x0000FFFF, 0x00CF9A00, &cpu->sregs[SEG_REG_CS].cache);
    for (unsigned s : {SEG_REG_SS, SEG_REG_DS, SEG_REG_ES}) {
        cpu->parse_selector(0x10, &cpu->sregs[s].selector);
        cpu->parse_descriptor(0x0000FFFF, 0x00CF9200, &cpu->sregs[s].cache);
    }
    cpu->CR3_change(0x80000);
    cpu->SetCR0(cpu->cr0 | 0x80000000u);
    cpu->EIP = 0x200000;
    cpu->ESP = 0x7000;
    cpu->bytesleft = 0;
    cpu->need_decode = 1;
    load(0x200000, {0x90, 0x90});
    load(MAP + 0x8000, {0x0F, 0xAA});
    raise_smi();
    boundary();
    ASSERT_EQ(cpu->smm_active, 1u);
    EXPECT_EQ(cpu->cr0_pe, 0u);
    EXPECT_EQ(cpu->cr0_pg, 0u);
    EXPECT_EQ(map32(0xFFF8), 0x80000u);
    EXPECT_EQ(map32(0xFFFC) & 0x80000001u, 0x80000001u);
    exec1();  // rsm
    EXPECT_EQ(cpu->cr0_pe, 1u);
    EXPECT_EQ(cpu->cr0_pg, 1u);
    EXPECT_EQ(cpu->cr3, 0x80000u);
    EXPECT_EQ(cpu->EIP, 0x200000u);
    EXPECT_EQ(cpu->sregs[SEG_REG_CS].cache.d_b, 1u);
    EXPECT_EQ(cpu->sregs[SEG_REG_DS].cache.byte_limit, 0xFFFFFFFFu);
    exec1();
    EXPECT_EQ(cpu->EIP, 0x200001u);
}

TEST_F(Smm, ApicCommandRegisterRaisesAnSmiAtTheNextInstruction) {
    real_mode_at(0x1000, 0);
    // mov dword [fs:0300h], eax with FS based at FEE00000h
    cpu->load_real_mode_seg(SEG_REG_FS, 0);
    cpu->sregs[SEG_REG_FS].cache.base = 0xFEE00000u;
    load(0x10000, {0x64, 0x66, 0xA3, 0x00, 0x03, 0x90});
    load(MAP + 0x8000, {0x0F, 0xAA});
    cpu->EAX = 0x00000200;  // delivery mode 010b: SMI
    boundary();
    EXPECT_EQ(cpu->smm_active, 0u);
    exec1();
    ASSERT_EQ(cpu->smm_active, 1u);
    EXPECT_EQ(map32(0xFFF0), 0x0005u);
    EXPECT_EQ(cpu->apic_icr_low, 0x200u);
}

TEST_F(Smm, AnSmiDuringSmmWaitsForRsm) {
    real_mode_at(0x1000, 0);
    load(0x10000, {0x90, 0x90, 0x90});
    load(MAP + 0x8000, {0x90, 0x0F, 0xAA});
    raise_smi();
    boundary();
    ASSERT_EQ(cpu->smm_active, 1u);
    raise_smi();
    exec1();  // nop in the handler: no nested entry
    EXPECT_EQ(cpu->EIP, 0x8001u);
    exec1();  // rsm, and the pending SMI enters again at once
    EXPECT_EQ(cpu->smm_active, 1u);
    EXPECT_EQ(cpu->EIP, 0x8000u);
    EXPECT_EQ(map32(0xFFF0), 0x0000u);
}

TEST_F(Smm, SmiWakesHltAndRsmResumesTheHaltUnlessTheHandlerSaysOtherwise) {
    real_mode_at(0x1000, 0);
    load(0x10000, {0xF4, 0x90});  // hlt
    load(MAP + 0x8000, {0x0F, 0xAA});
    boundary();
    exec1();
    ASSERT_NE(cpu->pending_debug & 0x80000000u, 0u);
    raise_smi();
    boundary();
    ASSERT_EQ(cpu->smm_active, 1u);
    EXPECT_EQ(map16(0xFF02) & 1, 1u) << "interrupted HLT";
    exec1();  // rsm
    EXPECT_EQ(cpu->smm_active, 0u);
    EXPECT_NE(cpu->pending_debug & 0x80000000u, 0u) << "halted again";

    // A handler that clears the bit continues after the HLT, and RSM reports the change.
    raise_smi();
    boundary();
    ASSERT_EQ(cpu->smm_active, 1u);
    bus.write_physical_word(MAP + 0xFF02, 0);
    dbg.panics.clear();
    exec1();
    EXPECT_EQ(cpu->smm_active, 0u);
    ASSERT_EQ(dbg.panics.size(), 1u);
    EXPECT_EQ(dbg.panics[0], "RSM: Auto_HALT_Restart value has been changed!\n");
    EXPECT_EQ(cpu->pending_debug & 0x80000000u, 0u);
    EXPECT_EQ(cpu->EIP, 0x0001u);
}

TEST_F(Smm, RsmOutsideSmmIsInvalid) {
    real_mode_at(0x1000, 0);
    load(0x10000, {0x0F, 0xAA});
    bus.write_physical_word(6 * 4, 0x0100);
    bus.write_physical_word(6 * 4 + 2, 0x0000);
    boundary();
    exec1();
    EXPECT_EQ(cpu->EIP, 0x0100u);
    ASSERT_FALSE(dbg.panics.empty());
    EXPECT_EQ(dbg.panics[0], "RSM: Not in System Management Mode!!!\n");
}
