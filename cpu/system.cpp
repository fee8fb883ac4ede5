// Far transfers and segment-pointer loads in real-address and virtual-8086 mode, the
// control-register and descriptor-table-register moves, and the entries whose
// protected-mode, system and coprocessor work belongs to their own units.
#include "config/vm_options.h"
#include "cpu/ops.h"
#include "vm/pc_system.h"
#include "vm/vdbg.h"

namespace {
enum : uint32_t { KIND_CALL = 0, KIND_RET = 1, KIND_IRET = 2, KIND_JMP = 3 };
}

void CCpu::far_jump_real(uint16_t selector, uint32_t offset) {
    load_real_mode_seg(BX_SEG_REG_CS, selector);
    EIP = offset;
    bytesleft = 0;
}

namespace {
void far_event(CCpu* cpu, uint32_t kind) {
    uint32_t record[3] = {kind, cpu->sregs[BX_SEG_REG_CS].selector.value, cpu->EIP};
    g_vdbg->send_event(cpu->dbg_handle, CPU_EVENT_FAR_TRANSFER, record);
}
}  // namespace

// Protected-mode far transfers go through descriptors and gates; only the direct
// jump to a code segment of the current privilege is handled here.
#define BX_REAL_ONLY(what)                                                   \
    if (protected_mode()) {                                                  \
        g_vdbg->panic("CPU: protected-mode %s is not implemented\n", what);  \
        exception(13, 0, false);                                             \
    }

void CCpu::JMP_Ap(instruction_t* i) {
    const uint32_t offset = i->operand32 ? i->imm32 : i->imm16;
    if (protected_mode()) {
        bx_selector_t selector;
        parse_selector(i->imm16_2, &selector);
        if ((selector.value & 0xFFFC) == 0) exception(13, 0, false);
        uint32_t d1, d2;
        fetch_raw_descriptor(&selector, &d1, &d2, 13);
        bx_descriptor_t d;
        parse_descriptor(d1, d2, &d);
        if (!d.valid || !d.segment || !d.executable) {
            g_vdbg->panic("CPU: protected-mode far JMP through a system descriptor is not implemented\n");
            exception(13, selector.value & 0xFFFC, false);
        }
        if (d.c_ed ? d.dpl > CPL() : (selector.rpl > CPL() || d.dpl != CPL()))
            exception(13, selector.value & 0xFFFC, false);
        if (!d.p) exception(11, selector.value & 0xFFFC, false);
        if (offset > d.byte_limit) exception(13, 0, false);
        load_cs(&selector, &d, static_cast<uint8_t>(CPL()));
        EIP = offset;
    } else {
        far_jump_real(i->imm16_2, offset);
    }
    far_event(this, KIND_JMP);
}

void CCpu::CALL16_Ap(instruction_t* i) {
    BX_REAL_ONLY("far CALL")
    push_16(sregs[BX_SEG_REG_CS].selector.value);
    push_16(uint16_t(EIP));
    far_jump_real(i->imm16_2, i->imm16);
    far_event(this, KIND_CALL);
}

void CCpu::CALL32_Ap(instruction_t* i) {
    BX_REAL_ONLY("far CALL")
    push_32(sregs[BX_SEG_REG_CS].selector.value);
    push_32(EIP);
    far_jump_real(i->imm16_2, i->imm32);
    far_event(this, KIND_CALL);
}

void CCpu::CALL16_Ep(instruction_t* i) {
    BX_REAL_ONLY("far CALL")
    if (i->mod == 0xC0) UndefinedOpcode(i);
    uint16_t ip = read_virtual_word(i->segment_index, i->effective_address);
    uint16_t cs = read_virtual_word(i->segment_index, i->effective_address + 2);
    push_16(sregs[BX_SEG_REG_CS].selector.value);
    push_16(uint16_t(EIP));
    far_jump_real(cs, ip);
    far_event(this, KIND_CALL);
}

void CCpu::CALL32_Ep(instruction_t* i) {
    BX_REAL_ONLY("far CALL")
    if (i->mod == 0xC0) UndefinedOpcode(i);
    uint32_t eip = read_virtual_dword(i->segment_index, i->effective_address);
    uint16_t cs = read_virtual_word(i->segment_index, i->effective_address + 4);
    push_32(sregs[BX_SEG_REG_CS].selector.value);
    push_32(EIP);
    far_jump_real(cs, eip);
    far_event(this, KIND_CALL);
}

void CCpu::JMP16_Ep(instruction_t* i) {
    BX_REAL_ONLY("far JMP")
    if (i->mod == 0xC0) UndefinedOpcode(i);
    uint16_t ip = read_virtual_word(i->segment_index, i->effective_address);
    uint16_t cs = read_virtual_word(i->segment_index, i->effective_address + 2);
    far_jump_real(cs, ip);
    far_event(this, KIND_JMP);
}

void CCpu::JMP32_Ep(instruction_t* i) {
    BX_REAL_ONLY("far JMP")
    if (i->mod == 0xC0) UndefinedOpcode(i);
    uint32_t eip = read_virtual_dword(i->segment_index, i->effective_address);
    uint16_t cs = read_virtual_word(i->segment_index, i->effective_address + 4);
    far_jump_real(cs, eip);
    far_event(this, KIND_JMP);
}

void CCpu::RETfar16(instruction_t*) {
    BX_REAL_ONLY("far RET")
    uint16_t ip, cs;
    pop_16(&ip);
    pop_16(&cs);
    far_jump_real(cs, ip);
    far_event(this, KIND_RET);
}

void CCpu::RETfar16_Iw(instruction_t* i) {
    BX_REAL_ONLY("far RET")
    uint16_t ip, cs;
    pop_16(&ip);
    pop_16(&cs);
    if (sregs[BX_SEG_REG_SS].cache.d_b)
        ESP += i->imm16;
    else
        SP() = uint16_t(SP() + i->imm16);
    far_jump_real(cs, ip);
    far_event(this, KIND_RET);
}

void CCpu::RETfar32(instruction_t*) {
    BX_REAL_ONLY("far RET")
    uint32_t eip, cs;
    pop_32(&eip);
    pop_32(&cs);
    far_jump_real(uint16_t(cs), eip);
    far_event(this, KIND_RET);
}

void CCpu::RETfar32_Iw(instruction_t* i) {
    BX_REAL_ONLY("far RET")
    uint32_t eip, cs;
    pop_32(&eip);
    pop_32(&cs);
    if (sregs[BX_SEG_REG_SS].cache.d_b)
        ESP += i->imm16;
    else
        SP() = uint16_t(SP() + i->imm16);
    far_jump_real(uint16_t(cs), eip);
    far_event(this, KIND_RET);
}

// IRET in real-address mode (Intel SDM Vol. 2A, "IRET": REAL-ADDRESS-MODE); in
// virtual-8086 mode only with IOPL 3.
void CCpu::IRET16(instruction_t*) {
    BX_REAL_ONLY("IRET")
    if (f_vm && iopl < 3) exception(13, 0, false);
    uint16_t ip, cs, flags;
    pop_16(&ip);
    pop_16(&cs);
    pop_16(&flags);
    far_jump_real(cs, ip);
    write_flags(flags, !f_vm, true);
    far_event(this, KIND_IRET);
}

void CCpu::IRET32(instruction_t*) {
    BX_REAL_ONLY("IRET")
    if (f_vm && iopl < 3) exception(13, 0, false);
    uint32_t eip, cs, eflags;
    pop_32(&eip);
    pop_32(&cs);
    pop_32(&eflags);
    far_jump_real(uint16_t(cs), eip);
    write_eflags((eflags & 0x257FD5) | (read_eflags() & 0x1A0000), !f_vm, true, false, false);
    far_event(this, KIND_IRET);
}

// LDS/LES/LFS/LGS/LSS: offset, then selector (Intel SDM Vol. 2A, "LDS/LES/LFS/LGS/LSS").
#define BX_LOAD_FAR_POINTER(NAME, S)                                                              \
    void CCpu::NAME(instruction_t* i) {                                                           \
        if (i->mod == 0xC0) UndefinedOpcode(i);                                                   \
        if (i->operand32) {                                                                       \
            uint32_t offset = read_virtual_dword(i->segment_index, i->effective_address);         \
            uint16_t selector = read_virtual_word(i->segment_index, i->effective_address + 4);    \
            load_seg_reg(S, selector);                                                            \
            reg32(i->nnn) = offset;                                                               \
        } else {                                                                                  \
            uint16_t offset = read_virtual_word(i->segment_index, i->effective_address);          \
            uint16_t selector = read_virtual_word(i->segment_index, i->effective_address + 2);    \
            load_seg_reg(S, selector);                                                            \
            reg16(i->nnn) = offset;                                                               \
        }                                                                                         \
    }
BX_LOAD_FAR_POINTER(LES_GvMp, BX_SEG_REG_ES)
BX_LOAD_FAR_POINTER(LDS_GvMp, BX_SEG_REG_DS)
BX_LOAD_FAR_POINTER(LSS_GvMp, BX_SEG_REG_SS)
BX_LOAD_FAR_POINTER(LFS_GvMp, BX_SEG_REG_FS)
BX_LOAD_FAR_POINTER(LGS_GvMp, BX_SEG_REG_GS)
#undef BX_LOAD_FAR_POINTER

// ---------------- control and descriptor-table registers ----------------

namespace {
bool privileged_refused(const CCpu* cpu) { return cpu->f_vm || (cpu->cr0_pe && cpu->CPL() != 0); }
}  // namespace

// CR0 bits: Intel SDM Vol. 3A, 2.5 "Control Registers".
void CCpu::MOV_CdRd(instruction_t* i) {
    if (privileged_refused(this)) exception(13, 0, false);
    const uint32_t value = gen_reg[i->rm];
    switch (i->nnn) {
    case 0: {
        const uint32_t old_pg = cr0_pg;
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
        if (cr0_pg != old_pg) {
            if (cr0_pg)
                enable_paging();
            else
                disable_paging();
        }
        bytesleft = 0;
        break;
    }
    case 2: cr2 = value; break;
    case 3: CR3_change(value); break;
    case 4: cr4 = value; break;
    default: UndefinedOpcode(i);
    }
}

void CCpu::MOV_RdCd(instruction_t* i) {
    if (privileged_refused(this)) exception(13, 0, false);
    switch (i->nnn) {
    case 0: gen_reg[i->rm] = cr0; break;
    case 2: gen_reg[i->rm] = cr2; break;
    case 3: gen_reg[i->rm] = cr3; break;
    case 4: gen_reg[i->rm] = cr4; break;
    default: UndefinedOpcode(i);
    }
}

void CCpu::LGDT_Ms(instruction_t* i) {
    if (privileged_refused(this)) exception(13, 0, false);
    if (i->mod == 0xC0) UndefinedOpcode(i);
    uint16_t limit = read_virtual_word(i->segment_index, i->effective_address);
    uint32_t base = read_virtual_dword(i->segment_index, i->effective_address + 2);
    gdtr.limit = limit;
    gdtr.base = i->operand32 ? base : (base & 0x00FFFFFF);
}

void CCpu::LIDT_Ms(instruction_t* i) {
    if (privileged_refused(this)) exception(13, 0, false);
    if (i->mod == 0xC0) UndefinedOpcode(i);
    uint16_t limit = read_virtual_word(i->segment_index, i->effective_address);
    uint32_t base = read_virtual_dword(i->segment_index, i->effective_address + 2);
    idtr.limit = limit;
    idtr.base = i->operand32 ? base : (base & 0x00FFFFFF);
}

void CCpu::SGDT_Ms(instruction_t* i) {
    if (i->mod == 0xC0) UndefinedOpcode(i);
    write_virtual_word(i->segment_index, i->effective_address, gdtr.limit);
    write_virtual_dword(i->segment_index, i->effective_address + 2, gdtr.base);
}

void CCpu::SIDT_Ms(instruction_t* i) {
    if (i->mod == 0xC0) UndefinedOpcode(i);
    write_virtual_word(i->segment_index, i->effective_address, idtr.limit);
    write_virtual_dword(i->segment_index, i->effective_address + 2, idtr.base);
}

void CCpu::SMSW_Ew(instruction_t* i) {
    if (i->mod == 0xC0 && i->operand32)
        reg32(i->rm) = cr0;
    else
        write_E<uint16_t>(i, uint16_t(cr0));
}

// LMSW can set PE but not clear it (Intel SDM Vol. 2A, "LMSW").
void CCpu::LMSW_Ew(instruction_t* i) {
    if (privileged_refused(this)) exception(13, 0, false);
    uint16_t msw = read_E<uint16_t>(i);
    cr0 = (cr0 & ~0xEu) | (msw & 0xF) | (cr0 & 1);
    cr0_pe = cr0 & 1;
    cr0_mp = (cr0 >> 1) & 1;
    cr0_em = (cr0 >> 2) & 1;
    cr0_ts = (cr0 >> 3) & 1;
    bytesleft = 0;
}

void CCpu::CLTS(instruction_t*) {
    if (privileged_refused(this)) exception(13, 0, false);
    cr0 &= ~8u;
    cr0_ts = 0;
}

void CCpu::INVD(instruction_t*) {
    if (privileged_refused(this)) exception(13, 0, false);
}

void CCpu::WBINVD(instruction_t*) {
    if (privileged_refused(this)) exception(13, 0, false);
}

// ---------------- identification and counters ----------------

// The identification a BIOS for this board expects: GenuineIntel, family 6.
void CCpu::CPUID(instruction_t*) {
    bytesleft = 0;
    switch (EAX) {
    case 0:
        EAX = 1;
        EBX = 0x756E6547;  // "Genu"
        EDX = 0x49656E69;  // "ineI"
        ECX = 0x6C65746E;  // "ntel"
        break;
    case 1:
        EAX = 0x00000673;
        EBX = 0;
        ECX = 0;
        EDX = 0x00000001;
        g_vdbg->log_if_printf(g_vm_options.dbg.emulator, "CPUID: family=6, model=5 Условно :)\n");
        break;
    default:
        EAX = EBX = ECX = EDX = 0;
        break;
    }
}

// Time-stamp counter of a 333-MHz part: 333 per instruction tick.
void CCpu::RDTSC(instruction_t*) {
    const uint64_t tsc = m_machine->time_ticks() * 333u;
    EAX = uint32_t(tsc);
    EDX = uint32_t(tsc >> 32);
    g_vdbg->log_if_printf(g_vm_options.dbg.emulator, "RDTSC: *********** Частично реализована. Имитация 333 MHz\n");
}

void CCpu::RDMSR(instruction_t*) {
    if (ECX < MSR_COUNT) {
        EAX = uint32_t(msr[ECX]);
        EDX = uint32_t(msr[ECX] >> 32);
    } else {
        g_vdbg->panic("RDMSR: ECX >= 0x%x \n", MSR_COUNT);
    }
    g_vdbg->log_if_printf(g_vm_options.dbg.emulator, "***RDMSR: Частично реализована MSR[0x%08x] => 0x%08x:0x%08x\n",
                          ECX, EDX, EAX);
}

void CCpu::WRMSR(instruction_t*) {
    bytesleft = 0;
    if (ECX < MSR_COUNT)
        msr[ECX] = (uint64_t(EDX) << 32) | EAX;
    else
        g_vdbg->panic("WRMSR: ECX >= 0x%x \n", MSR_COUNT);
    g_vdbg->log_if_printf(g_vm_options.dbg.emulator, "***WRMSR: Частично реализована MSR[0x%08x] <=== 0x%08x:0x%08x\n",
                          ECX, EDX, EAX);
}

// ---------------- entries implemented by other units ----------------

#define BX_PENDING(NAME, TEXT) \
    void CCpu::NAME(instruction_t* i) { not_implemented(TEXT, i); }
BX_PENDING(ARPL_EwGw, "ARPL")
BX_PENDING(SLDT_Ew, "SLDT")
BX_PENDING(STR_Ew, "STR")
BX_PENDING(LLDT_Ew, "LLDT")
BX_PENDING(LTR_Ew, "LTR")
BX_PENDING(VERR_Ew, "VERR")
BX_PENDING(VERW_Ew, "VERW")
BX_PENDING(LAR_GvEw, "LAR")
BX_PENDING(LSL_GvEw, "LSL")
BX_PENDING(LOADALL, "LOADALL")
BX_PENDING(MOV_RdDd, "MOV r32, DRn")
BX_PENDING(MOV_DdRd, "MOV DRn, r32")
BX_PENDING(MOV_RdTd, "MOV r32, TRn")
BX_PENDING(MOV_TdRd, "MOV TRn, r32")
BX_PENDING(RSM, "RSM")
BX_PENDING(ESC0, "x87 escape D8")
BX_PENDING(ESC1, "x87 escape D9")
BX_PENDING(ESC2, "x87 escape DA")
BX_PENDING(ESC3, "x87 escape DB")
BX_PENDING(ESC4, "x87 escape DC")
BX_PENDING(ESC5, "x87 escape DD")
BX_PENDING(ESC6, "x87 escape DE")
BX_PENDING(ESC7, "x87 escape DF")
BX_PENDING(FWAIT, "FWAIT")
BX_PENDING(MMX_execute, "MMX")
BX_PENDING(EMMS, "EMMS")
BX_PENDING(MOVD_PqEd, "MOVD")
BX_PENDING(MOVD_EdPd, "MOVD")
BX_PENDING(MOVQ_PqQq, "MOVQ")
BX_PENDING(MOVQ_QqPq, "MOVQ")
BX_PENDING(MOVD_VdqEd, "MOVD")
BX_PENDING(MOVD_EdVd, "MOVD")
BX_PENDING(MOVDQA_VdqWdq, "MOVDQA")
BX_PENDING(MOVDQA_WdqVdq, "MOVDQA")
BX_PENDING(PINSRW, "PINSRW")
BX_PENDING(PEXTRW, "PEXTRW")
BX_PENDING(PSRLQ_PqIb, "PSRLQ")
BX_PENDING(PSLLQ_PqIb, "PSLLQ")
BX_PENDING(PSRLQ_WdqIb, "PSRLQ")
BX_PENDING(PSRLDQ_WdqIb, "PSRLDQ")
BX_PENDING(PSLLQ_WdqIb, "PSLLQ")
BX_PENDING(PSLLDQ_WdqIb, "PSLLDQ")
#undef BX_PENDING
