// Control registers and the machine status word: MOV to and from CR0-CR4, LMSW,
// SMSW, CLTS, INVD, WBINVD, and the test-register moves the P6 family dropped (Intel
// SDM Vol. 3A, 2.5 "Control Registers", Vol. 2A/2B under each mnemonic).
#include "config/vm_options.h"
#include "cpu/ops.h"
#include "vm/vdbg.h"

namespace {
// Privileged instructions fault at CPL > 0; virtual-8086 code runs at CPL 3.
bool refused(const CCpu* cpu) { return cpu->cr0_pe && cpu->CPL() != 0; }
}  // namespace

void CCpu::enter_protected_mode() {
    if (f_vm) g_vdbg->panic("protect_ctrl: v8086 mode unsupported\n");
    g_vdbg->log_if_printf(m_options.dbg.reset, "processor switching into PROTECTED mode!!!\n");
    if (sregs[SEG_REG_CS].selector.rpl != 0 || sregs[SEG_REG_SS].selector.rpl != 0)
        g_vdbg->panic("enter_protected_mode: CS or SS rpl != 0\n");
}

void CCpu::enter_real_mode() {
    if (f_vm) g_vdbg->panic("protect_ctrl: v8086 mode unsupported\n");
    g_vdbg->log_if_printf(m_options.dbg.reset, "processor switching into REAL mode!!!\n");
    if (sregs[SEG_REG_CS].selector.rpl != 0 || sregs[SEG_REG_SS].selector.rpl != 0)
        g_vdbg->panic("enter_real_mode: CS or SS rpl != 0\n");
}

// CR0 bits: Intel SDM Vol. 3A, 2.5; ET (bit 4) is hard-wired to 1 on the P6 family.
void CCpu::SetCR0(uint32_t value) {
    const uint32_t old_pe = cr0_pe, old_pg = cr0_pg;
    cr0 = value | 0x10;
    cr0_pe = value & 1;
    cr0_mp = (value >> 1) & 1;
    cr0_em = (value >> 2) & 1;
    cr0_ts = (value >> 3) & 1;
    cr0_ne = (value >> 5) & 1;
    cr0_wp = (value >> 16) & 1;
    cr0_am = (value >> 18) & 1;
    cr0_nw = (value >> 29) & 1;
    cr0_cd = (value >> 30) & 1;
    cr0_pg = (value >> 31) & 1;
    if (old_pe && !cr0_pe)
        enter_real_mode();
    else if (!old_pe && cr0_pe)
        enter_protected_mode();
    if (old_pg && !cr0_pg)
        disable_paging();
    else if (!old_pg && cr0_pg)
        enable_paging();
}

// CR1 and CR5-CR7 do not exist: #UD (Vol. 2B, MOV-Move to/from Control Registers).
static bool reserved_cr(unsigned n) { return n == 1 || n > 4; }

// The decoder treats the operand as a register whatever the mod field says.
void CCpu::MOV_CdRd(instruction_t* i) {
    if (reserved_cr(i->nnn)) UndefinedOpcode(i);
    if (f_vm) g_vdbg->panic("proc_ctrl: v8086 mode unsupported\n");
    bytesleft = 0;
    if (refused(this)) {
        g_vdbg->panic("MOV_CdRd: CPL!=0\n");
        exception(13, 0, false);
    }
    const uint32_t value = reg32(i->rm);
    switch (i->nnn) {
    case 0:
        // PG without PE and NW without CD are invalid combinations: #GP(0) (Vol. 3A,
        // 2.5, and Vol. 2B, MOV-Move to/from Control Registers).
        if (((value & 0x80000000u) && !(value & 1)) || ((value & 0x20000000u) && !(value & 0x40000000u))) {
            g_vdbg->log_printf("MOV_CdRd: invalid CR0 value 0x%08x causes #GP(0)\n", value);
            exception(13, 0, false);
        }
        SetCR0(value);
        break;
    case 2:
        g_vdbg->log_printf("MOV_CdRd: CR2 not implemented yet\n");
        g_vdbg->log_if_printf(m_options.dbg.creg, "MOV_CdRd: CR2 = reg\n");
        cr2 = value;
        break;
    case 3:
        g_vdbg->log_if_printf(m_options.dbg.creg, "MOV_CdRd:(%08x)\n", value);
        CR3_change(value);
        break;
    case 4:
        // No CR4 feature is offered (CPUID reports none), so CR4 stays 0.
        g_vdbg->log_printf("MOV_CdRd: ignoring write to CR4 of 0x%08x\n", value);
        if (value) g_vdbg->panic("MOV_CdRd: (CR4) write of 0x%08x\n", value);
        cr4 = 0;
        break;
    default: break;
    }
}

void CCpu::MOV_RdCd(instruction_t* i) {
    if (reserved_cr(i->nnn)) UndefinedOpcode(i);
    if (f_vm) g_vdbg->panic("proc_ctrl: v8086 mode unsupported\n");
    if (refused(this)) {
        g_vdbg->panic("MOV_RdCd: CPL!=0\n");
        exception(13, 0, false);
    }
    uint32_t value = 0;
    switch (i->nnn) {
    case 0: value = cr0; break;
    case 2:
        g_vdbg->log_if_printf(m_options.dbg.creg, "MOV_RdCd: CR2\n");
        value = cr2;
        break;
    case 3:
        g_vdbg->log_if_printf(m_options.dbg.creg, "MOV_RdCd: reading CR3\n");
        value = cr3;
        break;
    case 4:
        g_vdbg->log_printf("MOV_RdCd: read of CR4\n");
        value = cr4;
        break;
    default: break;
    }
    reg32(i->rm) = value;
}

// LMSW changes PE, MP, EM and TS only, and cannot clear PE (Vol. 2A, "LMSW").
void CCpu::LMSW_Ew(instruction_t* i) {
    if (f_vm) g_vdbg->panic("proc_ctrl: v8086 mode unsupported\n");
    if (refused(this)) {
        g_vdbg->log_printf("LMSW: CPL != 0, CPL=%u\n", CPL());
        exception(13, 0, false);
    }
    uint16_t msw = i->mod == 0xC0 ? static_cast<uint16_t>(reg32(i->rm) & 0xFF)
                                  : read_virtual_word(i->segment_index, i->effective_address);
    if (cr0_pe) msw |= 1;
    SetCR0((cr0 & ~0xFu) | (msw & 0xF));
    bytesleft = 0;
}

// The machine status word is the low half of CR0, ET and NE included (Vol. 2B, SMSW).
void CCpu::SMSW_Ew(instruction_t* i) {
    const uint16_t msw = static_cast<uint16_t>(cr0);
    if (i->mod == 0xC0) {
        if (i->operand32)
            reg32(i->rm) = msw;
        else
            reg16(i->rm) = msw;
    } else {
        write_virtual_word(i->segment_index, i->effective_address, msw);
    }
}

void CCpu::CLTS(instruction_t*) {
    if (f_vm) g_vdbg->panic("clts: v8086 mode unsupported\n");
    if (CPL() != 0) {
        g_vdbg->log_printf("CLTS(): CPL!=0\n");
        exception(13, 0, false);
    }
    cr0_ts = 0;
    cr0 &= ~8u;
}

// There is no cache to act on.
void CCpu::INVD(instruction_t*) {
    g_vdbg->log_if_printf(m_options.dbg.emulator, "CPU::INVD: ignoring.\n");
    bytesleft = 0;
    if (refused(this)) {
        g_vdbg->log_printf("CPU::INVD: CPL != 0\n");
        exception(13, 0, false);
    }
}

void CCpu::WBINVD(instruction_t*) {
    g_vdbg->log_if_printf(m_options.dbg.emulator, "CPU::WBINVD: ignoring.\n");
    bytesleft = 0;
    if (refused(this)) {
        g_vdbg->log_printf("CPU::WBINVD: CPL != 0\n");
        exception(13, 0, false);
    }
}

// The test registers were removed after the 80486: 0F 24 and 0F 26 are invalid.
void CCpu::MOV_TdRd(instruction_t* i) {
    g_vdbg->log_printf("MOV_TdRd: causes #UD\n");
    UndefinedOpcode(i);
}

void CCpu::MOV_RdTd(instruction_t* i) {
    g_vdbg->log_printf("MOV_RdTd: causes #UD\n");
    UndefinedOpcode(i);
}
