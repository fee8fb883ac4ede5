// The protected-mode far CALL: to a code segment, to a TSS or task gate, and through
// a call gate to the same or a more privileged level with the inner stack taken from
// the TSS and the parameters copied (Intel SDM Vol. 2A, "CALL", and Vol. 3A, 5.8.5
// "Stack Switching", Figure 5-13).
#include "cpu/far_transfer.h"
#include "vm/vdbg.h"

namespace {

// Pushes through the gate's width: 32-bit for a 386 gate (type 12), 16-bit for a
// 286 gate (type 4).
void push_gate(CCpu* cpu, bool gate32, uint32_t value) {
    // The push width comes from the gate type alone, not from the instruction's operand size or
    // the stack's B bit.
    if (gate32)
        cpu->push_32(value);
    else
        cpu->push_16(static_cast<uint16_t>(value));
}

}  // namespace

// Reads and checks the descriptor named by cs_raw, then takes one of three paths: a direct call to
// a code segment, a task switch for a TSS or task gate, or a call through a call gate with or
// without a stack switch. Every check runs before anything is pushed or loaded.
void CCpu::call_protected(instruction_t* i, uint16_t cs_raw, uint32_t offset) {
    // Masking the RPL bits means index 0 in the GDT counts as null whatever its RPL, so 0x0003 is
    // null too.
    if ((cs_raw & 0xFFFC) == 0) {
        g_vdbg->panic("call_protected: CS selector null\n");
        exception(13, 0, false);
    }
    selector_t selector;
    parse_selector(cs_raw, &selector);
    // This is the selector with its RPL cleared and its TI bit kept, used as the error code for
    // #GP and #NP on this descriptor.
    const uint16_t error = cs_raw & 0xFFFC;
    uint32_t dword1, dword2;
    fetch_raw_descriptor(&selector, &dword1, &dword2, 13);
    descriptor_t d;
    parse_descriptor(dword1, dword2, &d);
    if (!d.valid) {
        g_vdbg->panic("call_protected: invalid CS descriptor\n");
        exception(13, error, false);
    }

    if (d.segment) {
        if (!d.executable) {
            g_vdbg->panic("call_protected: non executable segment\n");
            exception(13, error, false);
        }
        // A non-conforming target needs RPL <= CPL and DPL == CPL, while a conforming one only
        // needs DPL <= CPL. For example, at CPL 3 a conforming DPL 0 segment passes, but a
        // non-conforming one raises #GP.
        if (!d.c_ed) {
            if (selector.rpl > CPL() || d.dpl != CPL()) {
                g_vdbg->panic("call_protected: cs.rpl > CPL\n");
                exception(13, error, false);
            }
        } else if (d.dpl > CPL()) {
            g_vdbg->panic("call_protected: cs.dpl > CPL\n");
            exception(13, error, false);
        }
        if (!d.p) {
            g_vdbg->log_printf("call_protected: cs.p = 0\n");
            exception(11, error, false);
        }
        // The SS B bit picks the stack pointer, so a 16-bit stack is checked and pushed through SP
        // only.
        const uint32_t esp = sregs[SEG_REG_SS].cache.d_b ? ESP : SP();
        if (i->operand32) {
            if (!can_push(&sregs[SEG_REG_SS].cache, esp, 8)) {
                g_vdbg->panic("call_protected: stack doesn't have room for ret addr\n");
                exception(12, 0, false);
            }
            // The limit is checked before the pushes, so a #GP here leaves the stack unchanged.
            if (offset > d.byte_limit) {
                g_vdbg->panic("call_protected: getIP() not in code seg limit\n");
                exception(13, 0, false);
            }
            // CS goes first so that EIP ends on top, which is the order a far RET pops them in.
            push_32(sregs[SEG_REG_CS].selector.value);
            push_32(EIP);
        } else {
            if (!can_push(&sregs[SEG_REG_SS].cache, esp, 4)) {
                g_vdbg->panic("call_protected: stack doesn't have room for ret addr\n");
                exception(12, 0, false);
            }
            if (offset > d.byte_limit) {
                g_vdbg->panic("call_protected: getIP() not in code seg limit\n");
                exception(13, 0, false);
            }
            push_16(sregs[SEG_REG_CS].selector.value);
            push_16(static_cast<uint16_t>(EIP));
        }
        // The target is loaded at the current CPL, so a conforming segment runs at the caller's
        // privilege.
        load_cs(&selector, &d, static_cast<uint8_t>(CPL()));
        // A 16-bit code segment (B clear) keeps only the low 16 bits of the offset.
        EIP = d.d_b ? offset : (offset & 0xFFFF);
        return;
    }

    switch (d.type) {
    case 1: case 9:  // available TSS
    case 5:          // task gate
        far_to_task("call_protected", &selector, &d, TASK_FROM_CALL, dword1, dword2);
        return;
    // Both 286 and 386 call gates leave the switch and continue below.
    case 4: case 12:
        break;
    case 3: case 11:  // a busy TSS: #GP(TSS selector) (Vol. 2A, "CALL")
        g_vdbg->log_printf("call_protected: CALL to busy TSS\n");
        exception(13, error, false);
    default:
        g_vdbg->panic("call_protected: type = %d\n", int(d.type));
        return;
    }

    // ---- call gate ----
    const bool gate32 = d.type == 12;
    // A larger number is less privileged, so the gate must be at least as unprivileged as both CPL
    // and RPL. A call from CPL 3 to a DPL 0 gate faults.
    if (d.dpl < CPL() || d.dpl < selector.rpl) {
        g_vdbg->panic("call_protected: DPL < CPL or RPL\n");
        exception(13, error, false);
    }
    if (!d.p) {
        g_vdbg->panic("call_protected: not present\n");
        exception(11, error, false);
    }
    // A 286 gate holds only a 16-bit offset.
    const uint32_t target_offset = gate32 ? d.gate_offset : (d.gate_offset & 0xFFFF);
    if ((d.gate_selector & 0xFFFC) == 0) {
        g_vdbg->panic("call_protected: selector in gate null\n");
        exception(13, 0, false);
    }
    selector_t target;
    parse_selector(d.gate_selector, &target);
    const uint16_t target_error = target.value & 0xFFFC;
    uint32_t c1, c2;
    fetch_raw_descriptor(&target, &c1, &c2, 13);
    descriptor_t code;
    parse_descriptor(c1, c2, &code);
    // A target with DPL > CPL is refused, so a call gate can never lower privilege.
    if (!code.valid || !code.segment || !code.executable || code.dpl > CPL()) {
        g_vdbg->panic("call_protected: selected desciptor not code\n");
        exception(13, target_error, false);
    }
    // The target's presence decides #NP(target) before any stack work (Vol. 2A, "CALL").
    if (!code.p) {
        g_vdbg->log_printf("call_protected: cs.p = 0\n");
        exception(11, target_error, false);
    }

    // A conforming target or one with DPL == CPL keeps the current stack and CPL, and only CS and
    // the return offset are pushed.
    if (code.c_ed || code.dpl == CPL()) {
        const uint32_t esp = sregs[SEG_REG_SS].cache.d_b ? ESP : SP();
        if (!can_push(&sregs[SEG_REG_SS].cache, esp, gate32 ? 8 : 4)) {
            g_vdbg->panic(gate32 ? "call_protected: stack doesn't have room for 8 bytes\n"
                                 : "call_protected: stack doesn't have room for 4 bytes\n");
            exception(12, 0, false);
        }
        if (target_offset > code.byte_limit) {
            g_vdbg->panic("call_protected: getIP() not within code segment limits\n");
            exception(13, 0, false);
        }
        push_gate(this, gate32, sregs[SEG_REG_CS].selector.value);
        push_gate(this, gate32, EIP);
        load_cs(&target, &code, static_cast<uint8_t>(CPL()));
        EIP = target_offset;
        return;
    }

    // More privileged, non-conforming target: switch to the inner stack.
    const uint8_t new_cpl = code.dpl;
    uint16_t ss_raw = 0;
    uint32_t new_esp = 0;
    // The inner SS:ESP is read from the TSS slot of the target's privilege level.
    get_SS_ESP_from_TSS(new_cpl, &ss_raw, &new_esp);
    if ((ss_raw & 0xFFFC) == 0) {
        g_vdbg->panic("call_protected: new SS null\n");
        exception(10, 0, false);
    }
    selector_t ss_selector;
    parse_selector(ss_raw, &ss_selector);
    const uint16_t ss_error = ss_raw & 0xFFFC;
    uint32_t s1, s2;
    fetch_raw_descriptor(&ss_selector, &s1, &s2, 10);
    descriptor_t ss_desc;
    parse_descriptor(s1, s2, &ss_desc);
    // The RPL of the new SS and its DPL must both equal the new CPL.
    if (ss_selector.rpl != new_cpl) {
        g_vdbg->panic("call_protected: SS selector.rpl != CS descr.dpl\n");
        exception(10, ss_error, false);
    }
    if (ss_desc.dpl != new_cpl) {
        g_vdbg->panic("call_protected: SS descr.rpl != CS descr.dpl\n");
        exception(10, ss_error, false);
    }
    if (!ss_desc.valid || !ss_desc.segment || ss_desc.executable || !ss_desc.r_w) {
        g_vdbg->log_printf("call_protected: ss descriptor not writable data seg\n");
        exception(10, ss_error, false);
    }
    // A non-present inner stack raises #SS with its selector, not #NP.
    if (!ss_desc.p) {
        g_vdbg->panic("call_protected: ss descriptor not present.\n");
        exception(12, ss_error, false);
    }
    // What goes onto the new stack follows the gate's width: SS, eSP, the parameters,
    // CS and the return offset (Vol. 3A, Figure 5-13).
    const unsigned params = d.gate_param_count;
    const unsigned unit = gate32 ? 4 : 2;
    // Four units hold SS, eSP, CS and the return offset, and each parameter adds one unit. A
    // 32-bit gate with 3 parameters needs 16 + 12 = 28 bytes; a 16-bit gate with 3 needs 8 + 6 =
    // 14.
    const uint32_t room = 4 * unit + params * unit;
    if (!can_push(&ss_desc, new_esp, room)) {
        g_vdbg->log_printf("call_protected: stack doesn't have room\n");
        exception(12, ss_error, false);
    }
    if (target_offset > code.byte_limit) {
        g_vdbg->panic("call_protected: getIP() not within CS limits\n");
        exception(13, 0, false);
    }

    // The old stack and code state is captured here because load_ss below overwrites it.
    const bool old_big = sregs[SEG_REG_SS].cache.d_b != 0;
    const uint16_t old_ss = sregs[SEG_REG_SS].selector.value;
    const uint32_t old_esp = old_big ? ESP : SP();
    const uint16_t old_cs = sregs[SEG_REG_CS].selector.value;
    const uint32_t return_eip = gate32 ? EIP : (EIP & 0xFFFF);
    // The array is sized for the 5-bit parameter count of a call gate, which allows at most 31
    // entries.
    uint32_t param[32];
    const uint32_t old_base = sregs[SEG_REG_SS].cache.base;
    for (unsigned n = 0; n < params; ++n) {
        uint32_t at = old_esp + n * unit;
        // On a 16-bit stack the parameter offset wraps at 64 KiB.
        if (!old_big) at &= 0xFFFF;
        // param[0] is read from the old eSP, which is the last parameter the caller pushed.
        param[n] = gate32 ? system_read_dword(old_base + at) : system_read_word(old_base + at);
    }

    far_commit_guard(true);
    // SS is loaded before the pushes so that they land on the inner stack.
    load_ss(&ss_selector, &ss_desc, new_cpl);
    if (ss_desc.d_b)
        ESP = new_esp;
    else
        SP() = static_cast<uint16_t>(new_esp);
    load_cs(&target, &code, new_cpl);
    EIP = target_offset;
    push_gate(this, gate32, old_ss);
    push_gate(this, gate32, old_esp);
    // Pushing from the highest index down puts param[0] lowest again, so the parameters keep the
    // order they had on the caller's stack.
    for (unsigned n = params; n-- > 0;) push_gate(this, gate32, param[n]);
    push_gate(this, gate32, old_cs);
    // The return offset ends on top, above CS, for the far RET.
    push_gate(this, gate32, return_eip);
    far_commit_guard(false);
}
