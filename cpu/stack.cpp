// Stack primitives and PUSH, POP, PUSHA, POPA, ENTER, LEAVE, PUSHF, POPF.
#include "cpu/ops.h"
#include "vm/vdbg.h"

namespace {
// True when the cached SS descriptor's D/B bit is set; the stack then moves ESP with 32-bit
// offsets, otherwise only SP, the low 16 bits, which wraps within 64 KB.
inline bool big_stack(const CCpu* cpu) { return cpu->sregs[SEG_REG_SS].cache.d_b != 0; }
}  // namespace

void CCpu::push_16(uint16_t value) {
    const bool big = big_stack(this);
    // In protected mode the limit check comes first and the write precedes the pointer update, so
    // a refused push raises exception 12 with ESP unchanged, and a write that raises an exception
    // leaves the pointer where it was.
    if (protected_mode()) {
        uint32_t esp = big ? ESP : SP();
        if (!can_push(&sregs[SEG_REG_SS].cache, esp, 2)) {
            g_vdbg->panic("push_16(): can't push on stack\n");
            exception(12, 0, false);
        }
        // On a 16-bit stack the offset wraps in 16 bits: SP = 0 writes the word at FFFEh.
        write_virtual_word(SEG_REG_SS, big ? ESP - 2 : uint16_t(SP() - 2), value);
        if (big)
            ESP -= 2;
        else
            SP() -= 2;
        return;
    }
    // In real mode SP = 1 would split the word across the wrap point, so it is only reported; on
    // this path the pointer moves before the write.
    if (big ? ESP == 1 : SP() == 1)
        g_vdbg->panic(big ? "CPU shutting down due to lack of stack space, ESP==1\n"
                          : "CPU shutting down due to lack of stack space, SP==1\n");
    if (big) {
        ESP -= 2;
        write_virtual_word(SEG_REG_SS, ESP, value);
    } else {
        SP() -= 2;
        write_virtual_word(SEG_REG_SS, SP(), value);
    }
}

void CCpu::push_32(uint32_t value) {
    const bool big = big_stack(this);
    if (protected_mode()) {
        uint32_t esp = big ? ESP : SP();
        if (!can_push(&sregs[SEG_REG_SS].cache, esp, 4)) {
            g_vdbg->panic("push_32(): push outside stack limits\n");
            exception(12, 0, false);
        }
    } else {
        uint32_t esp = big ? ESP : SP();
        // A real-mode pointer of 1 to 3 would make the dword straddle the wrap; it is reported,
        // but the push still goes on.
        if (esp >= 1 && esp <= 3) g_vdbg->panic(big ? "push_32: ESP=%08x\n" : "push_32: SP=%08x\n", esp);
    }
    // Both modes write below the current pointer before updating it; a 16-bit stack truncates the
    // offset, so SP = 2 writes at FFFEh.
    write_virtual_dword(SEG_REG_SS, big ? ESP - 4 : uint16_t(SP() - 4), value);
    if (big)
        ESP -= 4;
    else
        SP() -= 4;
}

void CCpu::pop_16(uint16_t* value) {
    const bool big = big_stack(this);
    // Only protected mode checks the bytes above the pointer; the read comes before the increment,
    // so a read that raises an exception leaves the pointer unmoved.
    if (protected_mode() && !can_pop(2)) {
        g_vdbg->log_printf("pop_16(): can't pop from stack\n");
        exception(12, 0, false);
    }
    *value = read_virtual_word(SEG_REG_SS, big ? ESP : SP());
    if (big)
        ESP += 2;
    else
        SP() += 2;
}

void CCpu::pop_32(uint32_t* value) {
    const bool big = big_stack(this);
    if (protected_mode() && !can_pop(4)) {
        g_vdbg->panic("pop_32(): can't pop from stack\n");
        exception(12, 0, false);
    }
    *value = read_virtual_dword(SEG_REG_SS, big ? ESP : SP());
    if (big)
        ESP += 4;
    else
        SP() += 4;
}

// Returns 1 when the count bytes just below esp lie inside the segment that d describes, 0
// otherwise, reporting each refusal; the descriptor is a parameter, not necessarily the current
// SS.
unsigned CCpu::can_push(const descriptor_t* d, uint32_t esp, uint32_t count) {
    // In virtual-8086 mode the descriptor is the ring-0 stack of an interrupt.
    if (!cr0_pe) {
        g_vdbg->panic("can_push(): called in real mode\n");
        return 0;
    }
    // A 16-bit stack uses only SP, so the upper ESP bits are ignored.
    if (!d->d_b) esp &= 0xFFFF;
    if (!d->valid) {
        g_vdbg->panic("can_push(): SS invalidated.\n");
        return 0;
    }
    if (!d->p) {
        g_vdbg->panic("can_push(): not present\n");
        return 0;
    }
    const uint32_t limit = d->byte_limit;
    // Expand-down: valid offsets run from limit+1 up to FFFFh or FFFFFFFFh, so the lowest byte
    // written, esp - count, must stay above limit. Example: limit 0FFFh, esp 1004h, count 4 gives
    // 1000h and passes; esp 1003h is refused.
    if (d->c_ed) {
        const uint32_t upper = d->d_b ? 0xFFFFFFFFu : 0xFFFFu;
        if (esp == 0) {
            g_vdbg->panic("can_push(): esp=0, wraparound?\n");
            return 0;
        }
        if (esp < count) {
            g_vdbg->panic("can_push(): expand-down: esp < N\n");
            return 0;
        }
        if (esp - count <= limit) {
            g_vdbg->panic("can_push(): expand-down: esp-N < limit\n");
            return 0;
        }
        if (esp > upper) {
            g_vdbg->panic("can_push(): esp > expand-down-limit\n");
            return 0;
        }
        return 1;
    }
    if (limit == 0) {
        g_vdbg->panic("can_push(): found limit of 0\n");
        return 0;
    }
    // esp = 0 means the push wraps to the top of the offset range; only a limit covering that
    // whole range (FFFFFFFFh for 32-bit, at least FFFFh for 16-bit) allows it.
    if (esp == 0) {
        if ((d->d_b && limit == 0xFFFFFFFFu) || (!d->d_b && limit >= 0xFFFF)) return 1;
        g_vdbg->panic("can_push(): esp=0, normal, wraparound? limit=%08x\n", limit);
        return 0;
    }
    if (esp < count) {
        g_vdbg->log_printf("can_push(): expand-up: esp < N\n");
        return 0;
    }
    // The highest byte written is esp - 1, which must not exceed limit: limit 7FFh passes esp 800h
    // and refuses esp 801h.
    if (esp - 1 > limit) {
        g_vdbg->log_printf("can_push(): expand-up: SP > limit\n");
        return 0;
    }
    return 1;
}

// Returns 1 when count bytes from the current ESP or SP up to the segment's upper end are
// readable; the sums use 64 bits so top - esp + 1 cannot overflow when esp is 0 and top is
// FFFFFFFFh.
unsigned CCpu::can_pop(uint32_t count) {
    if (!cr0_pe || f_vm) g_vdbg->panic("can_pop(): called in real mode?\n");
    const descriptor_t& d = sregs[SEG_REG_SS].cache;
    const uint32_t esp = d.d_b ? ESP : SP();
    const uint32_t top = d.d_b ? 0xFFFFFFFFu : 0xFFFFu;
    if (!d.valid) {
        g_vdbg->panic("can_pop(): SS invalidated.\n");
        return 0;
    }
    if (!d.p) {
        g_vdbg->panic("can_pop(): SS.p = 0\n");
        return 0;
    }
    if (d.c_ed) {
        if (esp == top) {
            g_vdbg->panic("can_pop(): found SP=ffff\n");
            return 0;
        }
        return uint64_t(top) - esp + 1 >= count;
    }
    if (d.byte_limit == 0) g_vdbg->panic("can_pop(): SS.limit = 0\n");
    // A pointer at the very top is refused outright. Below it, expand-up example: limit FFFFh and
    // SP FFFEh leave 2 bytes, so a 4-byte pop is refused.
    if (esp == top) {
        g_vdbg->panic("can_pop(): found SP=ffff\n");
        return 0;
    }
    if (esp > d.byte_limit) {
        g_vdbg->panic("can_pop(): eSP > SS.limit\n");
        return 0;
    }
    return uint64_t(d.byte_limit) - esp + 1 >= count;
}

// ---------------- PUSH / POP ----------------

void CCpu::PUSH_RX(instruction_t* i) { push_16(reg16(i->opcode & 7)); }
// The low three opcode bits select the register, 0 to 7.
void CCpu::PUSH_ERX(instruction_t* i) { push_32(reg32(i->opcode & 7)); }
void CCpu::POP_RX(instruction_t* i) {
    uint16_t v;
    pop_16(&v);
    reg16(i->opcode & 7) = v;
}
void CCpu::POP_ERX(instruction_t* i) {
    uint32_t v;
    pop_32(&v);
    reg32(i->opcode & 7) = v;
}
void CCpu::PUSH_Iw(instruction_t* i) { push_16(i->imm16); }
void CCpu::PUSH_Id(instruction_t* i) { push_32(i->imm32); }
void CCpu::PUSH_Ew(instruction_t* i) { push_16(read_E<uint16_t>(i)); }
void CCpu::PUSH_Ed(instruction_t* i) { push_32(read_E<uint32_t>(i)); }

// POP r/m computes an ESP-based address after the pop (Intel SDM Vol. 2B, "POP").
void CCpu::POP_Ew(instruction_t* i) {
    uint16_t v;
    pop_16(&v);
    // The effective address was computed with the pre-pop ESP; when a 32-bit address has ESP as
    // its SIB base, rerunning the address routine now uses the incremented ESP. 16-bit addressing
    // has no SP-based form, so only this case is redone.
    if (i->mod != 0xC0 && i->address32 && i->rm == 4 && i->sib_base == 4) (this->*i->ea_routine)(i);
    write_E<uint16_t>(i, v);
}

void CCpu::POP_Ed(instruction_t* i) {
    uint32_t v;
    pop_32(&v);
    if (i->mod != 0xC0 && i->address32 && i->rm == 4 && i->sib_base == 4) (this->*i->ea_routine)(i);
    write_E<uint32_t>(i, v);
}

// With a 32-bit operand size the 16-bit selector takes a 4-byte slot, zero-extended by push_32.
#define DEFINE_PUSH_SREG(NAME, S)                            \
    void CCpu::NAME(instruction_t* i) {                  \
        if (i->operand32)                                \
            push_32(sregs[S].selector.value);            \
        else                                             \
            push_16(sregs[S].selector.value);            \
    }
DEFINE_PUSH_SREG(PUSH_CS, SEG_REG_CS)
DEFINE_PUSH_SREG(PUSH_DS, SEG_REG_DS)
DEFINE_PUSH_SREG(PUSH_ES, SEG_REG_ES)
DEFINE_PUSH_SREG(PUSH_FS, SEG_REG_FS)
DEFINE_PUSH_SREG(PUSH_GS, SEG_REG_GS)
DEFINE_PUSH_SREG(PUSH_SS, SEG_REG_SS)
#undef DEFINE_PUSH_SREG

#define DEFINE_POP_SREG(NAME, S)                             \
    void CCpu::NAME(instruction_t* i) {                  \
        uint16_t selector;                               \
        if (i->operand32) {                              \
            uint32_t v;                                  \
            pop_32(&v);                                  \
            selector = uint16_t(v);                      \
        } else {                                         \
            pop_16(&selector);                           \
        }                                                \
        load_seg_reg(S, selector);                       \
    }
DEFINE_POP_SREG(POP_DS, SEG_REG_DS)
DEFINE_POP_SREG(POP_ES, SEG_REG_ES)
DEFINE_POP_SREG(POP_FS, SEG_REG_FS)
DEFINE_POP_SREG(POP_GS, SEG_REG_GS)
#undef DEFINE_POP_SREG

void CCpu::POP_SS(instruction_t* i) {
    // A 32-bit pop takes four bytes and keeps only the low word as the selector.
    uint16_t selector;
    if (i->operand32) {
        uint32_t v;
        pop_32(&v);
        selector = uint16_t(v);
    } else {
        pop_16(&selector);
    }
    load_seg_reg(SEG_REG_SS, selector);
    // Sets the two low inhibit bits and raises event_pending so the event check sees them; a load
    // of SS holds off interrupts and debug traps until the next instruction ends, letting a
    // following load of ESP finish the stack switch.
    event_inhibit |= 3;
    event_pending = 1;
}

// ---------------- PUSHA / POPA ----------------

void CCpu::PUSHAD16(instruction_t*) {
    const uint32_t esp = big_stack(this) ? ESP : SP();
    // All 16 bytes are checked up front, so a shortfall raises exception 12 before any register is
    // pushed and no partial frame is left.
    if (protected_mode()) {
        if (!can_push(&sregs[SEG_REG_SS].cache, esp, 16)) {
            g_vdbg->panic("PUSHA(): stack doesn't have enough room!\n");
            exception(12, 0, false);
        }
    }
    // SP is captured before the first push, so its slot holds the entry value: SP = 100h stores
    // 100h and ends at F0h.
    const uint16_t sp = SP();
    push_16(AX());
    push_16(CX());
    push_16(DX());
    push_16(BX());
    push_16(sp);
    push_16(BP());
    push_16(SI());
    push_16(DI());
}

void CCpu::PUSHAD32(instruction_t*) {
    const uint32_t esp = big_stack(this) ? ESP : SP();
    if (protected_mode()) {
        if (!can_push(&sregs[SEG_REG_SS].cache, esp, 32)) {
            g_vdbg->panic("PUSHAD(): stack doesn't have enough room!\n");
            exception(12, 0, false);
        }
    }
    // The full ESP is saved even on a 16-bit stack, so the ESP slot keeps its upper bits.
    const uint32_t saved = ESP;
    push_32(EAX);
    push_32(ECX);
    push_32(EDX);
    push_32(EBX);
    push_32(saved);
    push_32(EBP);
    push_32(ESI);
    push_32(EDI);
}

void CCpu::POPAD16(instruction_t*) {
    // Room for all eight words is checked before the first pop, so no register changes when it is
    // short.
    if (protected_mode() && !can_pop(16)) {
        g_vdbg->panic("pop_a: not enough bytes on stack\n");
        exception(12, 0, false);
    }
    uint16_t v[8];
    // v[0] is popped first and holds DI; v[3], the stored SP image, is discarded, and SP ends up
    // 16 bytes higher from the pops alone.
    for (unsigned n = 0; n < 8; ++n) pop_16(&v[n]);
    DI() = v[0];
    SI() = v[1];
    BP() = v[2];
    BX() = v[4];
    DX() = v[5];
    CX() = v[6];
    AX() = v[7];
}

void CCpu::POPAD32(instruction_t*) {
    if (protected_mode() && !can_pop(32)) {
        g_vdbg->panic("pop_ad: not enough bytes on stack\n");
        exception(12, 0, false);
    }
    uint32_t v[8];
    // Same order as the 16-bit form: v[3], the stored ESP image, is skipped, and ESP rises by 32.
    for (unsigned n = 0; n < 8; ++n) pop_32(&v[n]);
    EDI = v[0];
    ESI = v[1];
    EBP = v[2];
    EBX = v[4];
    EDX = v[5];
    ECX = v[6];
    EAX = v[7];
}

// ---------------- ENTER / LEAVE (Intel SDM Vol. 2A, "ENTER", "LEAVE") ----------------

void CCpu::ENTER_IwIb(instruction_t* i) {
    // Only the low five bits of the nesting level count, giving 0 to 31.
    const unsigned level = i->imm8_2 & 0x1F;
    const bool op32 = i->operand32;
    const unsigned size = op32 ? 4 : 2;
    const bool big = big_stack(this);
    if (protected_mode()) {
        // Room for the saved frame pointer, level - 1 copied pointers, the new frame pointer and
        // imm16 bytes of locals. Example: imm16 8, level 2, 32-bit operands: 8 + 2*4 + 4 = 20
        // bytes.
        uint32_t need = level == 0 ? i->imm16 + size : i->imm16 + level * size + size;
        if (!can_push(&sregs[SEG_REG_SS].cache, big ? ESP : SP(), need)) {
            g_vdbg->panic("ENTER: not enough room on stack!\n");
            exception(12, 0, false);
        }
    }
    if (op32)
        push_32(EBP);
    else
        push_16(BP());
    // The stack pointer just after saving the old frame pointer becomes the new EBP or BP.
    const uint32_t frame = big ? ESP : SP();
    auto sub_sp = [&](uint32_t n) {
        if (big)
            ESP -= n;
        else
            SP() = uint16_t(SP() - n);
    };
    // For level L above 1, L - 1 frame pointers are copied from the caller's frame by walking EBP
    // down one slot at a time; on a 16-bit stack BP and SP wrap in 16 bits.
    if (level > 1) {
        for (unsigned n = 1; n < level; ++n) {
            uint32_t bp;
            if (big) {
                EBP -= size;
                bp = EBP;
            } else {
                BP() = uint16_t(BP() - size);
                bp = BP();
            }
            sub_sp(size);
            uint32_t sp = big ? ESP : SP();
            if (op32)
                write_virtual_dword(SEG_REG_SS, sp, read_virtual_dword(SEG_REG_SS, bp));
            else
                write_virtual_word(SEG_REG_SS, sp, read_virtual_word(SEG_REG_SS, bp));
        }
    }
    // Any nonzero level ends the copied pointers with the new frame pointer itself.
    if (level > 0) {
        sub_sp(size);
        uint32_t sp = big ? ESP : SP();
        if (op32)
            write_virtual_dword(SEG_REG_SS, sp, frame);
        else
            write_virtual_word(SEG_REG_SS, sp, uint16_t(frame));
    }
    if (op32)
        EBP = frame;
    else
        BP() = uint16_t(frame);
    // The imm16 bytes for locals are reserved last, after the frame pointer is set.
    sub_sp(i->imm16);
}

void CCpu::LEAVE(instruction_t* i) {
    const bool big = big_stack(this);
    const uint32_t ebp = big ? EBP : BP();
    if (protected_mode()) {
        const descriptor_t& d = sregs[SEG_REG_SS].cache;
        // The frame pointer must be a valid SS offset, above the limit for expand-down and at or
        // below it for expand-up; otherwise exception 12 comes before any register changes.
        bool ok = d.c_ed ? ebp > d.byte_limit : ebp <= d.byte_limit;
        if (!ok) {
            g_vdbg->panic("LEAVE: BP > m_sregs[SEG_REG_SS].limit\n");
            exception(12, 0, false);
        }
    }
    // The stack pointer takes the frame pointer, then the saved frame pointer is popped with the
    // instruction's operand size.
    if (big)
        ESP = EBP;
    else
        SP() = BP();
    if (i->operand32) {
        uint32_t v;
        pop_32(&v);
        EBP = v;
    } else {
        uint16_t v;
        pop_16(&v);
        BP() = v;
    }
}

// ---------------- PUSHF / POPF ----------------

void CCpu::PUSHF_Fv(instruction_t* i) {
    // In virtual-8086 mode PUSHF needs IOPL 3, otherwise #GP(0).
    if (f_vm && iopl < 3) exception(13, 0, false);
    // The 32-bit image clears bits 16, 17 and 24-31, RF and VM among them.
    if (i->operand32)
        push_32(read_eflags() & 0x00FCFFFF);
    else
        push_16(uint16_t(read_flags()));
}

void CCpu::POPF_Fv(instruction_t* i) {
    if (f_vm) {
        // In virtual-8086 mode POPF needs IOPL 3, and the 32-bit form is refused there with
        // #GP(0).
        if (iopl < 3) exception(13, 0, false);
        if (i->operand32) {
            g_vdbg->panic("POPFD(): not supported in virtual mode\n");
            exception(13, 0, false);
        }
    }
    // IOPL may change only in real mode or at CPL 0, IF only in real mode or when CPL is at most
    // IOPL; both writers receive these as permissions.
    const bool change_iopl = !cr0_pe || CPL() == 0;
    const bool change_if = !cr0_pe || iopl >= CPL();
    if (i->operand32) {
        uint32_t v;
        pop_32(&v);
        write_eflags(v & 0x277FD7, change_iopl, change_if, false, false);
    } else {
        uint16_t v;
        pop_16(&v);
        write_flags(v, change_iopl, change_if);
    }
}
