// System-management mode: entry on SMI# or an SMI from the local APIC, the
// state-save map at SMBASE + FE00h-FFFFh, and RSM (Intel SDM Vol. 3C, chapter 34;
// map offsets of the P6 family, revision identifier 00023412h).
#include "config/vm_options.h"
#include "cpu/cpu.h"
#include "vm/pc_system.h"
#include "vm/vdbg.h"

namespace {

// State-save map offsets from SMBASE.
enum : uint32_t {
    SMM_CR0 = 0xFFFC,
    SMM_CR3 = 0xFFF8,
    SMM_EFLAGS = 0xFFF4,
    SMM_EIP = 0xFFF0,
    SMM_GEN_REGS = 0xFFD0,  // EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI upwards
    SMM_DR6 = 0xFFCC,
    SMM_DR7 = 0xFFC8,
    SMM_TR = 0xFFC4,
    SMM_LDTR = 0xFFC0,
    SMM_GS = 0xFFBC,
    SMM_FS = 0xFFB8,
    SMM_DS = 0xFFB4,
    SMM_SS = 0xFFB0,
    SMM_CS = 0xFFAC,
    SMM_ES = 0xFFA8,
    SMM_IDTR_BASE = 0xFF94,
    SMM_GDTR_BASE = 0xFF88,
    SMM_AUTO_HALT = 0xFF02,
    SMM_REVISION = 0xFEFC,
    SMM_SMBASE = 0xFEF8,
};
constexpr uint32_t SMM_REVISION_ID = 0x00023412;

// Selector value and its map offset, in the order the map is written.
struct SegSlot {
    unsigned s;
    uint32_t offset;
};
constexpr SegSlot seg_slots[6] = {{SEG_REG_GS, SMM_GS}, {SEG_REG_FS, SMM_FS}, {SEG_REG_DS, SMM_DS},
                                  {SEG_REG_SS, SMM_SS}, {SEG_REG_CS, SMM_CS}, {SEG_REG_ES, SMM_ES}};

// SMM segments: real-mode style with the given base and 4-GB limits (Vol. 3C, 34.5.1,
// Table 34-4).
void smm_segment(segment_reg_t& seg, uint16_t selector, uint32_t base, bool code) {
    seg = {};
    seg.selector.value = selector;
    seg.selector.index = selector >> 3;
    seg.selector.ti = (selector >> 2) & 1;
    seg.cache.valid = 1;
    seg.cache.p = 1;
    seg.cache.segment = 1;
    seg.cache.type = 3;
    seg.cache.executable = code;
    seg.cache.r_w = 1;
    seg.cache.accessed = 1;
    seg.cache.base = base;
    seg.cache.limit = 0xFFFFF;
    seg.cache.byte_limit = 0xFFFFFFFFu;
    seg.cache.g = 1;
}

}  // namespace

void CCpu::enter_SMM() {
    // An SMI wakes a halted processor; bit 0 of the auto-HALT restart field tells the
    // handler (and RSM) that it interrupted HLT (Vol. 3C, 34.13.1).
    if (pending_debug & 0x80000000u) {
        pending_debug &= ~0x80000000u;
        auto_halt_restart |= 1;
    } else {
        auto_halt_restart &= ~1u;
    }
    for (unsigned s = 0; s < 6; ++s) smm_save_sregs[s] = sregs[s];
    smm_save_ldtr = ldtr;
    smm_save_tr = tr;
    smm_active = 1;  // from here physical accesses see SMRAM (the chipset asks is_SMIACT)

    auto put32 = [this](uint32_t offset, uint32_t value) { write_physical(SMBASE + offset, 4, &value); };
    auto put16 = [this](uint32_t offset, uint16_t value) { write_physical(SMBASE + offset, 2, &value); };
    put32(SMM_CR0, cr0);
    put32(SMM_CR3, cr3);
    put32(SMM_EFLAGS, read_eflags() & 0x00FCFFFFu);
    put32(SMM_EIP, EIP);
    for (unsigned r = 0; r < 8; ++r) put32(SMM_GEN_REGS + 4 * r, gen_reg[r]);
    put32(SMM_DR6, dr6);
    put32(SMM_DR7, dr7);
    put16(SMM_TR, tr.selector.value);
    put16(SMM_LDTR, ldtr.selector.value);
    for (const SegSlot& slot : seg_slots) put16(slot.offset, sregs[slot.s].selector.value);
    put32(SMM_IDTR_BASE, idtr.base);
    put32(SMM_GDTR_BASE, gdtr.base);
    put16(SMM_AUTO_HALT, auto_halt_restart);
    put32(SMM_REVISION, SMM_REVISION_ID);
    put32(SMM_SMBASE, SMBASE);

    // PE, EM, TS and PG cleared without a mode switch; EFLAGS 2 (Vol. 3C, Table 34-4).
    cr0 &= 0x7FFFFFF2u;
    cr0_pe = cr0_em = cr0_ts = cr0_pg = 0;
    write_eflags(0x00000002, true, true, true, true);
    EIP = 0x8000;
    smm_segment(sregs[SEG_REG_CS], static_cast<uint16_t>(SMBASE >> 4), SMBASE, true);
    for (unsigned s : {SEG_REG_DS, SEG_REG_ES, SEG_REG_FS, SEG_REG_GS, SEG_REG_SS})
        smm_segment(sregs[s], 0, 0, false);
    dr7 = 0x400;
    bytesleft = 0;
}

void CCpu::leave_SMM() {
    const uint32_t base = SMBASE;
    auto get32 = [this, base](uint32_t offset) {
        uint32_t v = 0;
        read_physical(base + offset, 4, &v);
        return v;
    };
    auto get16 = [this, base](uint32_t offset) {
        uint16_t v = 0;
        read_physical(base + offset, 2, &v);
        return v;
    };
    SetCR0(get32(SMM_CR0));
    // The handler may have changed the page tables: no stale translation survives.
    cr3 = get32(SMM_CR3);
    TLB_flush();
    write_eflags(get32(SMM_EFLAGS), true, true, true, true);
    EIP = get32(SMM_EIP);
    for (unsigned r = 0; r < 8; ++r) gen_reg[r] = get32(SMM_GEN_REGS + 4 * r);
    dr6 = get32(SMM_DR6);
    dr7 = get32(SMM_DR7);

    // The caches come from the processor's own copies; the map supplies only the
    // selector values.
    tr = smm_save_tr;
    tr.selector.value = get16(SMM_TR);
    ldtr = smm_save_ldtr;
    ldtr.selector.value = get16(SMM_LDTR);
    for (unsigned s = 0; s < 6; ++s) sregs[s] = smm_save_sregs[s];
    for (const SegSlot& slot : seg_slots) sregs[slot.s].selector.value = get16(slot.offset);
    idtr.base = get32(SMM_IDTR_BASE);
    gdtr.base = get32(SMM_GDTR_BASE);

    const uint16_t auto_halt = get16(SMM_AUTO_HALT);
    if ((auto_halt ^ auto_halt_restart) & 1) g_vdbg->panic("RSM: Auto_HALT_Restart value has been changed!\n");
    auto_halt_restart = auto_halt;
    SMBASE = get32(SMM_SMBASE);
    smm_active = 0;

    // Back to HLT when the SMI interrupted it and the handler left bit 0 set.
    if (auto_halt_restart & 1) pending_debug |= 0x80000000u;
    // An SMI raised while in SMM waits for RSM; look at the lines again.
    event_pending = 1;
    bytesleft = 0;
}

void CCpu::RSM(instruction_t* i) {
    if (!smm_active) {
        g_vdbg->panic("RSM: Not in System Management Mode!!!\n");
        UndefinedOpcode(i);
    }
    leave_SMM();
    bytesleft = 0;
}

// An SMI delivered through the local APIC's command register joins the SMI# line: it
// is taken at the next instruction boundary, after the writing instruction has
// finished, and waits for RSM when the processor is already in SMM.
void CCpu::apic_smi() {
    m_machine->smi_pending = 1;
    event_pending = 1;
}
