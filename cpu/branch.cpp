// Near control transfers: JMP, CALL, RET, Jcc, LOOP/LOOPE/LOOPNE, JCXZ.
#include "cpu/ops.h"
#include "vm/vdbg.h"

namespace {
// Kind numbers sent in CPU_EVENT_NEAR_TRANSFER records. Conditional branches and loops pass -1 to
// near_branch instead and send CPU_EVENT_BRANCH_TAKEN.
enum : uint32_t { KIND_CALL = 0, KIND_RET = 1, KIND_JMP = 3 };
}

// The target lies in CS: only protected mode (outside virtual-8086 mode) checks the
// limit (Intel SDM Vol. 2A, "Jcc", "JMP", "CALL").
void CCpu::branch_limit_check(uint32_t target, const char* message) {
    // Only the upper bound is compared; a target above byte_limit logs the message through panic
    // and raises exception 13 with error code 0.
    if (protected_mode() && target > sregs[SEG_REG_CS].cache.byte_limit) {
        g_vdbg->panic("%s", message);
        exception(13, 0, false);
    }
}

// A near transfer stays in CS, so the prefetch window is kept when the target lies
// in the same page.
void CCpu::near_branch(uint32_t target, int event_kind, bool) {
    // EIP is set before any event is built, so each record carries the new target.
    EIP = target;
    if (event_kind < 0) {
        if (sends(CPU_EVENT_BRANCH_TAKEN)) {
            uint32_t record[1] = {EIP};
            g_vdbg->send_event(dbg_handle, CPU_EVENT_BRANCH_TAKEN, record);
        }
    } else if (sends(CPU_EVENT_NEAR_TRANSFER)) {
        // The near-transfer record holds the kind followed by the new EIP; the branch-taken record
        // holds only EIP.
        uint32_t record[2] = {uint32_t(event_kind), EIP};
        g_vdbg->send_event(dbg_handle, CPU_EVENT_NEAR_TRANSFER, record);
    }
    // Runs after EIP changes, so the prefetch window is checked against the new target.
    revalidate_prefetch_q();
}

void CCpu::JMP_Jw(instruction_t* i) {
    // With 16-bit operands the sum wraps at 64K: EIP=0xFFF0 plus 0x20 gives 0x0010.
    uint32_t target = (EIP + i->imm32) & 0xFFFF;
    branch_limit_check(target, "jmp_jv: offset outside of CS limits\n");
    near_branch(target, KIND_JMP, false);
}

void CCpu::JMP_Jd(instruction_t* i) {
    // The 32-bit form wraps at 2^32 through unsigned arithmetic.
    uint32_t target = EIP + i->imm32;
    branch_limit_check(target, "jmp_jv: offset outside of CS limits\n");
    near_branch(target, KIND_JMP, false);
}

void CCpu::JMP_Ew(instruction_t* i) {
    // Indirect near jumps take an absolute target from E; the word form zero-extends it.
    uint32_t target = read_E<uint16_t>(i);
    branch_limit_check(target, "jmp_ev: IP out of CS limits!\n");
    near_branch(target, KIND_JMP, false);
}

void CCpu::JMP_Ed(instruction_t* i) {
    uint32_t target = read_E<uint32_t>(i);
    branch_limit_check(target, "jmp_ev: IP out of CS limits!\n");
    near_branch(target, KIND_JMP, false);
}

void CCpu::CALL_Aw(instruction_t* i) {
    uint32_t target = (EIP + i->imm32) & 0xFFFF;
    branch_limit_check(target, "call_av: new_IP > m_sregs[SEG_REG_CS].limit\n");
    // Only the low 16 bits of EIP are pushed, after the target passed the limit check.
    push_16(uint16_t(EIP));
    near_branch(target, KIND_CALL, false);
}

void CCpu::CALL_Ad(instruction_t* i) {
    uint32_t target = EIP + i->imm32;
    branch_limit_check(target, "call_av: offset outside of CS limits\n");
    push_32(EIP);
    near_branch(target, KIND_CALL, false);
}

void CCpu::CALL_Ew(instruction_t* i) {
    uint32_t target = read_E<uint16_t>(i);
    if (protected_mode()) {
        branch_limit_check(target, "call_ev: IP out of CS limits!\n");
        // The SS descriptor's d_b bit chooses ESP or SP for the space check; a failed check calls
        // panic.
        uint32_t esp = sregs[SEG_REG_SS].cache.d_b ? ESP : SP();
        if (!can_push(&sregs[SEG_REG_SS].cache, esp, 2)) g_vdbg->panic("call_ev: can't push IP\n");
    }
    push_16(uint16_t(EIP));
    near_branch(target, KIND_CALL, false);
}

void CCpu::CALL_Ed(instruction_t* i) {
    uint32_t target = read_E<uint32_t>(i);
    if (protected_mode()) {
        branch_limit_check(target, "call_ev: EIP out of CS limits!\n");
        uint32_t esp = sregs[SEG_REG_SS].cache.d_b ? ESP : SP();
        if (!can_push(&sregs[SEG_REG_SS].cache, esp, 4)) g_vdbg->panic("call_ev: can't push EIP\n");
    }
    push_32(EIP);
    near_branch(target, KIND_CALL, false);
}

void CCpu::JCC_Jw(instruction_t* i) {
    // When the condition fails, EIP is left unchanged and no event is sent.
    if (!condition(i->opcode & 15)) return;
    uint32_t target = (EIP + i->imm32) & 0xFFFF;
    branch_limit_check(target, "jo_routine: offset outside of CS limits\n");
    // -1 selects the branch-taken event rather than a near-transfer record.
    near_branch(target, -1, true);
}

void CCpu::JCC_Jd(instruction_t* i) {
    if (!condition(i->opcode & 15)) return;
    uint32_t target = EIP + i->imm32;
    branch_limit_check(target, "jo_routine: offset outside of CS limits\n");
    near_branch(target, -1, true);
}

namespace {
// Count register by address size: Intel SDM Vol. 2A, "LOOP/LOOPcc", "JCXZ".
inline uint32_t count_reg(CCpu* cpu, const instruction_t* i) {
    // The count width follows address size, not operand size: with 16-bit addressing only CX
    // counts.
    return i->address32 ? cpu->ECX : (cpu->ECX & 0xFFFF);
}
// The 16-bit decrement leaves ECX's upper half unchanged; CX=0 wraps to 0xFFFF.
inline void dec_count(CCpu* cpu, const instruction_t* i) {
    if (i->address32)
        --cpu->ECX;
    else
        --cpu->CX();
}
inline uint32_t short_target(CCpu* cpu, const instruction_t* i) {
    // The target is truncated by operand size, while the count follows address size.
    uint32_t target = cpu->EIP + i->imm32;
    return i->operand32 ? target : (target & 0xFFFF);
}
}  // namespace

void CCpu::LOOP_Jb(instruction_t* i) {
    // Testing for 1 before the decrement equals testing the decremented count for zero. ECX=1
    // becomes 0 and falls through, while ECX=0 wraps to 0xFFFFFFFF and the loop is taken.
    bool taken = count_reg(this, i) != 1;
    // The count is decremented whether or not the branch is taken.
    dec_count(this, i);
    if (!taken) return;
    uint32_t target = short_target(this, i);
    branch_limit_check(target, "loop_jb: offset outside of CS limits\n");
    near_branch(target, -1, true);
}

void CCpu::LOOPE_Jb(instruction_t* i) {
    // ZF is read as the previous instruction left it; the decrement does not touch flags.
    bool taken = count_reg(this, i) != 1 && get_ZF();
    dec_count(this, i);
    if (!taken) return;
    uint32_t target = short_target(this, i);
    branch_limit_check(target, "loope_jb: offset outside of CS limits\n");
    near_branch(target, -1, true);
}

void CCpu::LOOPNE_Jb(instruction_t* i) {
    bool taken = count_reg(this, i) != 1 && !get_ZF();
    dec_count(this, i);
    if (!taken) return;
    uint32_t target = short_target(this, i);
    branch_limit_check(target, "loopne_jb: offset outside of CS limits\n");
    near_branch(target, -1, true);
}

void CCpu::JCXZ_Jb(instruction_t* i) {
    // JCXZ only tests, with no decrement, using CX or ECX by address size as LOOP does.
    if (count_reg(this, i) != 0) return;
    uint32_t target = short_target(this, i);
    branch_limit_check(target, "jcxz_jb: offset outside of CS limits\n");
    near_branch(target, -1, true);
}

// ---------------- near RET ----------------

namespace {
inline uint32_t stack_pointer(CCpu* cpu) {
    // The SS descriptor's d_b bit selects ESP or its low 16 bits.
    return cpu->sregs[SEG_REG_SS].cache.d_b ? cpu->ESP : (cpu->ESP & 0xFFFF);
}
inline void release_stack(CCpu* cpu, uint32_t bytes) {
    // With a 16-bit stack only SP moves and it wraps at 64K: SP=0xFFFE plus 4 gives 0x0002, with
    // the upper ESP bits unchanged.
    if (cpu->sregs[SEG_REG_SS].cache.d_b)
        cpu->ESP += bytes;
    else
        cpu->SP() = uint16_t(cpu->SP() + bytes);
}
}  // namespace

// Outside protected mode the return address is popped and then imm16 more bytes are released. In
// protected mode the address is read in place and checked against the CS limit. The pointer then
// moves by the operand size plus imm16 in one step; a 32-bit RET 8 releases 4 + 8 = 12 bytes.
#define DEFINE_RET_NEAR(NAME, T, IMM, POP, CANT_POP, LIMIT_MSG, RELEASE_MSG)                         \
    void CCpu::NAME(instruction_t* i) {                                                          \
        const uint32_t imm = IMM ? i->imm16 : 0;                                                 \
        uint32_t target;                                                                         \
        if (!protected_mode()) {                                                                 \
            T v;                                                                                 \
            POP(&v);                                                                             \
            target = v;                                                                          \
            release_stack(this, imm);                                                            \
        } else {                                                                                 \
            if (!can_pop(sizeof(T))) {                                                           \
                g_vdbg->panic(CANT_POP);                                                         \
                exception(12, 0, false);                                                         \
            }                                                                                    \
            if constexpr (sizeof(T) == 2)                                                        \
                target = read_virtual_word(SEG_REG_SS, stack_pointer(this));                   \
            else                                                                                 \
                target = read_virtual_dword(SEG_REG_SS, stack_pointer(this));                  \
            if (target > sregs[SEG_REG_CS].cache.byte_limit) {                                   \
                g_vdbg->panic(LIMIT_MSG, target);                                                \
                exception(13, 0, false);                                                         \
            }                                                                                    \
            if (IMM && !can_pop(imm + sizeof(T))) {                                              \
                g_vdbg->panic(RELEASE_MSG, imm);                                                 \
                exception(12, 0, false);                                                         \
            }                                                                                    \
            release_stack(this, sizeof(T) + imm);                                                \
        }                                                                                        \
        near_branch(target, KIND_RET, false);                                                    \
    }

// Without imm16 the last message argument is never used, since the release check runs only when
// IMM is true.
DEFINE_RET_NEAR(RETnear16, uint16_t, false, pop_16, "CPU::RETN16: can't pop IP\n",
            "CPU::RETN16_Iw: return IP = %04X > limit\n", "%u")
DEFINE_RET_NEAR(RETnear16_Iw, uint16_t, true, pop_16, "CPU::RETN16_Iw: can't pop IP\n",
            "CPU::RETN16_Iw: return IP = %04X > limit\n", "CPU::RETN16_Iw: can't release %u bytes from stack\n")
DEFINE_RET_NEAR(RETnear32, uint32_t, false, pop_32, "CPU::RETN32: can't pop EIP\n",
            "CPU::RETN32: return EIP = %08X > limit\n", "%u")
DEFINE_RET_NEAR(RETnear32_Iw, uint32_t, true, pop_32, "CPU::RETN32_Iw: can't pop EIP\n",
            "CPU::RETN32_Iw: return EIP = %08X > limit\n", "CPU::RETN32_Iw: can't release %u bytes from stack\n")
#undef DEFINE_RET_NEAR
