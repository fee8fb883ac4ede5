// Far JMP, far CALL, far RET and IRET handlers, the far-pointer loads, and the
// protected-mode far jump: Intel SDM Vol. 2A/2B, "JMP", "CALL", "RET", "IRET",
// "LDS/LES/LFS/LGS/LSS", and Vol. 3A, 5.8 (privilege checks on control transfers).
#include "config/vm_options.h"
#include "cpu/far_transfer.h"
#include "cpu/ops.h"
#include "vm/vdbg.h"

// Each handler calls this last, so the record holds the kind and the CS:EIP reached after the
// transfer.
void far_transfer_event(CCpu* cpu, uint32_t kind) {
    uint32_t record[3] = {kind, cpu->sregs[SEG_REG_CS].selector.value, cpu->EIP};
    g_vdbg->send_event(cpu->dbg_handle, CPU_EVENT_FAR_TRANSFER, record);
}

// Turning the guard on snapshots CS, SS, EIP and ESP into the save_ fields before setting
// m_in_delivery. Turning it off only clears the flag, and the snapshot stays.
void CCpu::far_commit_guard(bool on) {
    if (on) {
        save_cs = sregs[SEG_REG_CS];
        save_ss = sregs[SEG_REG_SS];
        save_eip = EIP;
        save_esp = ESP;
    }
    m_in_delivery = on;
}

// ---------------- far JMP ----------------

void CCpu::JMP_Ap(instruction_t* i) {
    // The operand size picks the offset width. The selector is always the second immediate,
    // imm16_2.
    const uint32_t offset = i->operand32 ? i->imm32 : i->imm16;
    if (protected_mode()) {
        jump_protected(i, i->imm16_2, offset);
    } else {
        // Outside protected mode, the selector is loaded straight into CS with no descriptor
        // checks, then the offset is set.
        load_seg_reg(SEG_REG_CS, i->imm16_2);
        EIP = offset;
    }
    far_transfer_event(this, FAR_KIND_JMP);
}

void CCpu::JMP16_Ep(instruction_t* i) {
    // A far pointer must come from memory. A register operand (mod 0xC0) raises an undefined
    // opcode.
    if (i->mod == 0xC0) {
        g_vdbg->panic("JMP_Ep(): op1 is a register\n");
        UndefinedOpcode(i);
    }
    // Pointer layout: the offset comes first and the selector follows at +2. JMP32_Ep reads a
    // 4-byte offset and takes the selector from +4.
    const uint16_t ip = read_virtual_word(i->segment_index, i->effective_address);
    const uint16_t cs = read_virtual_word(i->segment_index, i->effective_address + 2);
    if (protected_mode()) {
        jump_protected(i, cs, ip);
    } else {
        load_seg_reg(SEG_REG_CS, cs);
        EIP = ip;
    }
    far_transfer_event(this, FAR_KIND_JMP);
}

void CCpu::JMP32_Ep(instruction_t* i) {
    if (i->mod == 0xC0) {
        g_vdbg->panic("JMP_Ep(): op1 is a register\n");
        UndefinedOpcode(i);
    }
    const uint32_t eip = read_virtual_dword(i->segment_index, i->effective_address);
    const uint16_t cs = read_virtual_word(i->segment_index, i->effective_address + 4);
    if (protected_mode()) {
        jump_protected(i, cs, eip);
    } else {
        load_seg_reg(SEG_REG_CS, cs);
        EIP = eip;
    }
    far_transfer_event(this, FAR_KIND_JMP);
}

// ---------------- far CALL ----------------

void CCpu::CALL16_Ap(instruction_t* i) {
    if (protected_mode()) {
        call_protected(i, i->imm16_2, i->imm16);
    } else {
        // CS is pushed before IP, so the far RET pops IP first and then CS. The old EIP is saved
        // before being overwritten.
        push_16(sregs[SEG_REG_CS].selector.value);
        push_16(static_cast<uint16_t>(EIP));
        EIP = i->imm16;
        load_seg_reg(SEG_REG_CS, i->imm16_2);
    }
    far_transfer_event(this, FAR_KIND_CALL);
}

void CCpu::CALL32_Ap(instruction_t* i) {
    if (protected_mode()) {
        call_protected(i, i->imm16_2, i->imm32);
    } else {
        // In the 32-bit form CS is pushed as a full dword, so the real-mode frame is 8 bytes and
        // RETfar32 pops both halves as dwords.
        push_32(sregs[SEG_REG_CS].selector.value);
        push_32(EIP);
        EIP = i->imm32;
        load_seg_reg(SEG_REG_CS, i->imm16_2);
    }
    far_transfer_event(this, FAR_KIND_CALL);
}

// The memory operand is read before anything is pushed, so a faulting read leaves the stack
// unchanged.
void CCpu::CALL16_Ep(instruction_t* i) {
    if (i->mod == 0xC0) {
        g_vdbg->panic("CALL_Ep: op1 is a register");
        UndefinedOpcode(i);
    }
    const uint16_t ip = read_virtual_word(i->segment_index, i->effective_address);
    const uint16_t cs = read_virtual_word(i->segment_index, i->effective_address + 2);
    if (protected_mode()) {
        call_protected(i, cs, ip);
    } else {
        push_16(sregs[SEG_REG_CS].selector.value);
        push_16(static_cast<uint16_t>(EIP));
        EIP = ip;
        load_seg_reg(SEG_REG_CS, cs);
    }
    far_transfer_event(this, FAR_KIND_CALL);
}

void CCpu::CALL32_Ep(instruction_t* i) {
    if (i->mod == 0xC0) {
        g_vdbg->panic("CALL_Ep: op1 is a register\n");
        UndefinedOpcode(i);
    }
    const uint32_t eip = read_virtual_dword(i->segment_index, i->effective_address);
    const uint16_t cs = read_virtual_word(i->segment_index, i->effective_address + 4);
    if (protected_mode()) {
        call_protected(i, cs, eip);
    } else {
        push_32(sregs[SEG_REG_CS].selector.value);
        push_32(EIP);
        EIP = eip;
        load_seg_reg(SEG_REG_CS, cs);
    }
    far_transfer_event(this, FAR_KIND_CALL);
}

// ---------------- far RET ----------------

namespace {
// Releases the RET Iw parameter bytes in the current stack width, wrapping SP on a 16-bit stack.
void release_stack(CCpu* cpu, uint16_t bytes) {
    if (cpu->sregs[SEG_REG_SS].cache.d_b)
        cpu->ESP += bytes;
    else
        cpu->SP() = static_cast<uint16_t>(cpu->SP() + bytes);
}
}  // namespace

// WIDE picks 32-bit pops and IMM picks whether imm16 holds parameter bytes; without IMM nothing
// extra is released. In protected mode, return_protected does its own popping, including the
// parameter bytes. The real-mode path pops the offset, then CS, truncating a 32-bit CS to its
// selector.
#define DEFINE_RET_FAR(NAME, WIDE, IMM)                                   \
    void CCpu::NAME(instruction_t* i) {                               \
        const uint16_t pop_bytes = IMM ? i->imm16 : 0;                \
        if (protected_mode()) {                                       \
            return_protected(i, pop_bytes);                           \
        } else if (WIDE) {                                            \
            uint32_t eip, cs;                                         \
            pop_32(&eip);                                             \
            pop_32(&cs);                                              \
            load_seg_reg(SEG_REG_CS, static_cast<uint16_t>(cs));   \
            EIP = eip;                                                \
            release_stack(this, pop_bytes);                           \
        } else {                                                      \
            uint16_t ip, cs;                                          \
            pop_16(&ip);                                              \
            pop_16(&cs);                                              \
            load_seg_reg(SEG_REG_CS, cs);                          \
            EIP = ip;                                                 \
            release_stack(this, pop_bytes);                           \
        }                                                             \
        far_transfer_event(this, FAR_KIND_RET);                       \
    }
// These are four variants: 16- or 32-bit, each with or without an Iw operand.
DEFINE_RET_FAR(RETfar16, false, false)
DEFINE_RET_FAR(RETfar16_Iw, false, true)
DEFINE_RET_FAR(RETfar32, true, false)
DEFINE_RET_FAR(RETfar32_Iw, true, true)
#undef DEFINE_RET_FAR

// ---------------- IRET ----------------

void CCpu::IRET16(instruction_t* i) {
    // f_vm is tested before cr0_pe, so an IRET executed in virtual-8086 mode goes to
    // stack_return_from_v86 rather than iret_protected.
    if (f_vm) {
        stack_return_from_v86(i);
    } else if (cr0_pe) {
        iret_protected(i);
    } else {
        uint16_t ip, cs, flags;
        pop_16(&ip);
        pop_16(&cs);
        pop_16(&flags);
        load_seg_reg(SEG_REG_CS, cs);
        EIP = ip;
        // Outside protected mode, both IOPL and IF may be written from the popped flags.
        write_flags(flags, true, true);
    }
    far_transfer_event(this, FAR_KIND_IRET);
}

void CCpu::IRET32(instruction_t* i) {
    if (f_vm) {
        stack_return_from_v86(i);
    } else if (cr0_pe) {
        iret_protected(i);
    } else {
        // CS is popped as a dword and truncated to its low 16 bits for the selector.
        uint32_t eip, cs, eflags;
        pop_32(&eip);
        pop_32(&cs);
        pop_32(&eflags);
        load_seg_reg(SEG_REG_CS, static_cast<uint16_t>(cs));
        EIP = eip;
        write_eflags(eflags, true, true, false, true);
    }
    far_transfer_event(this, FAR_KIND_IRET);
}

// ---------------- LES, LDS, LSS, LFS, LGS ----------------

// The register is written only after the segment load succeeded, so a faulting load
// leaves it unchanged.
#define DEFINE_LOAD_FAR_POINTER(NAME, S, TEXT)                                                         \
    void CCpu::NAME(instruction_t* i) {                                                            \
        if (i->mod == 0xC0) {                                                                      \
            if (S == SEG_REG_ES)                                                                \
                g_vdbg->panic("invalid use of LES, must use memory reference!\r\nopcode=C4, mod=%02X, " \
                              "nnn=%02X, r/m=%02X",                                                \
                              i->mod, i->nnn, i->rm);                                              \
            else                                                                                   \
                g_vdbg->panic("invalid use of " TEXT ", must use memory reference!\n");            \
            UndefinedOpcode(i);                                                                    \
        }                                                                                          \
        if (i->operand32) {                                                                        \
            const uint32_t offset = read_virtual_dword(i->segment_index, i->effective_address);    \
            const uint16_t selector = read_virtual_word(i->segment_index, i->effective_address + 4); \
            load_seg_reg(S, selector);                                                             \
            reg32(i->nnn) = offset;                                                                \
        } else {                                                                                   \
            const uint16_t offset = read_virtual_word(i->segment_index, i->effective_address);     \
            const uint16_t selector = read_virtual_word(i->segment_index, i->effective_address + 2); \
            load_seg_reg(S, selector);                                                             \
            reg16(i->nnn) = offset;                                                                \
        }                                                                                          \
    }
// A mod of 0xC0 raises an undefined opcode. The operand size picks a 6-byte pointer (dword offset,
// selector at +4) or a 4-byte pointer (word offset, selector at +2).
DEFINE_LOAD_FAR_POINTER(LES_GvMp, SEG_REG_ES, "LES")
DEFINE_LOAD_FAR_POINTER(LDS_GvMp, SEG_REG_DS, "LDS")
DEFINE_LOAD_FAR_POINTER(LSS_GvMp, SEG_REG_SS, "LSS")
DEFINE_LOAD_FAR_POINTER(LFS_GvMp, SEG_REG_FS, "LFS")
DEFINE_LOAD_FAR_POINTER(LGS_GvMp, SEG_REG_GS, "LGS")
#undef DEFINE_LOAD_FAR_POINTER

// ---------------- protected-mode far jump ----------------

void CCpu::jump_protected(instruction_t*, uint16_t cs_raw, uint32_t offset) {
    // A null selector faults with error code 0 before any descriptor is fetched.
    if ((cs_raw & 0xFFFC) == 0) {
        g_vdbg->panic("jump_protected: cs == 0\n");
        exception(13, 0, false);
    }
    selector_t selector;
    parse_selector(cs_raw, &selector);
    const uint16_t error = cs_raw & 0xFFFC;
    uint32_t dword1, dword2;
    fetch_raw_descriptor(&selector, &dword1, &dword2, 13);
    descriptor_t d;
    parse_descriptor(dword1, dword2, &d);

    // A direct jump to a code segment never changes CPL.
    if (d.segment) {
        if (!d.executable) {
            g_vdbg->log_printf("jump_protected: S=1: descriptor not executable\n");
            exception(13, error, false);
        }
        // For conforming code, DPL may be at most CPL and RPL is not checked. For non-conforming
        // code, RPL must be at most CPL and DPL must equal CPL.
        if (d.c_ed) {
            if (d.dpl > CPL()) {
                g_vdbg->log_printf("jump_protected: dpl > CPL\n");
                exception(13, error, false);
            }
        } else {
            if (selector.rpl > CPL()) {
                g_vdbg->panic("jump_protected: rpl > CPL\n");
                exception(13, error, false);
            }
            if (d.dpl != CPL()) {
                g_vdbg->log_printf("jump_protected: dpl != CPL\n");
                exception(13, error, false);
            }
        }
        if (!d.p) {
            g_vdbg->log_printf("jump_protected: p == 0\n");
            exception(11, error, false);
        }
        // The offset is checked against the limit before CS is loaded, so a fault leaves CS:EIP
        // untouched.
        if (offset > d.byte_limit) {
            g_vdbg->panic("jump_protected: getIP() > limit\n");
            exception(13, 0, false);
        }
        load_cs(&selector, &d, static_cast<uint8_t>(CPL()));
        EIP = offset;
        return;
    }

    // A system descriptor either hands control to far_to_task or goes through a call gate. Any
    // type not listed faults.
    switch (d.type) {
    case 1: case 9:  // available TSS
    case 5:          // task gate
        // An available TSS and a task gate both go through far_to_task, which is tagged as a jump.
        far_to_task("jump_protected", &selector, &d, TASK_FROM_JUMP, dword1, dword2);
        return;
    case 3: case 11:  // a busy TSS: #GP(TSS selector) (Vol. 2A, "JMP")
        g_vdbg->log_printf("jump_protected: JUMP to busy TSS\n");
        exception(13, error, false);
    case 4: case 12: {  // call gate: the target must be at the current privilege level
        // The 16-bit gate's routine failures go to the log; every failure through a
        // 32-bit gate is reported as a panic.
        const bool loud = d.type == 12;
        // The report helper picks the logging channel only. Each failure raises the same exception
        // either way.
        auto report = [loud](const char* text) {
            if (loud)
                g_vdbg->panic("%s", text);
            else
                g_vdbg->log_printf("%s", text);
        };
        // The gate itself must be reachable: its DPL must be at least both CPL and the selector
        // RPL.
        if (d.dpl < CPL()) {
            report("jump_protected: gate.dpl < CPL\n");
            exception(13, error, false);
        }
        if (d.dpl < selector.rpl) {
            report("jump_protected: gate.dpl < selector.rpl\n");
            exception(13, error, false);
        }
        if (!d.p) {
            g_vdbg->log_printf("jump_protected: task gate.p == 0\n");
            exception(11, error, false);
        }
        // The gate selector, not the selector given to the jump, picks the target code segment.
        // Its error code is built from the gate selector.
        if ((d.gate_selector & 0xFFFC) == 0) {
            g_vdbg->panic("jump_protected: CS selector null\n");
            exception(13, 0, false);
        }
        selector_t target;
        parse_selector(d.gate_selector, &target);
        const uint16_t target_error = target.value & 0xFFFC;
        uint32_t t1, t2;
        fetch_raw_descriptor(&target, &t1, &t2, 13);
        descriptor_t code;
        parse_descriptor(t1, t2, &code);
        if (!code.valid || !code.segment || !code.executable) {
            report("jump_protected: AR byte: not code segment.\n");
            exception(13, target_error, false);
        }
        // A jump through a call gate stays at the current level, so the target code must accept
        // CPL just as a direct jump would.
        if (code.c_ed && code.dpl > CPL()) {
            report("jump_protected: conform: code seg des DPL > CPL.\n");
            exception(13, target_error, false);
        }
        if (!code.c_ed && code.dpl != CPL()) {
            report("jump_protected: non-conform: code seg des DPL != CPL.\n");
            exception(13, target_error, false);
        }
        if (!code.p) {
            report("jump_protected: code seg not present.\n");
            exception(11, target_error, false);
        }
        // A 16-bit gate (type 4) keeps only the low 16 bits of its offset. For example, 0x00012345
        // becomes 0x2345. A 32-bit gate (type 12) uses the full offset.
        const uint32_t target_offset = d.type == 4 ? (d.gate_offset & 0xFFFF) : d.gate_offset;
        if (target_offset > code.byte_limit) {
            g_vdbg->panic("jump_protected: getIP() > limit\n");
            exception(13, 0, false);
        }
        // CS is loaded with the unchanged CPL, and EIP takes the gate's offset. The jump's own
        // offset operand is ignored on this path.
        load_cs(&target, &code, static_cast<uint8_t>(CPL()));
        EIP = target_offset;
        return;
    }
    // Every other system type, such as an interrupt or trap gate, raises a fault with the jump's
    // selector as the error code.
    default:
        g_vdbg->log_printf("jump_protected: gate type %u unsupported\n", unsigned(d.type));
        exception(13, error, false);
    }
}
