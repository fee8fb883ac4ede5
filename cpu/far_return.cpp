// Protected-mode far RET and IRET: to the same level, to an outer level with the
// outer stack popped, to the linked task (NT) and to virtual-8086 mode (Intel SDM
// Vol. 2A, "RET" and "IRET", protected-mode pseudo-code).
#include "config/vm_options.h"
#include "cpu/far_transfer.h"
#include "vm/vdbg.h"

namespace {

// The stack offset eSP + delta in the width of the current stack.
uint32_t stack_at(CCpu* cpu, uint32_t delta) {
    // A 32-bit stack (SS D bit set) uses all of ESP; a 16-bit stack uses SP and wraps the sum to
    // 16 bits. For example, SP=0xFFFE with delta 4 gives 0x10002, masked to 0x0002.
    const bool big = cpu->sregs[SEG_REG_SS].cache.d_b != 0;
    const uint32_t at = (big ? cpu->ESP : cpu->SP()) + delta;
    return big ? at : (at & 0xFFFF);
}

// Reads at SS.base plus the wrapped offset. It takes no segment-register path, so the caller must
// have checked the range with can_pop first.
uint32_t system_stack_dword(CCpu* cpu, uint32_t delta) {
    return cpu->system_read_dword(cpu->sregs[SEG_REG_SS].cache.base + stack_at(cpu, delta));
}

uint16_t system_stack_word(CCpu* cpu, uint32_t delta) {
    return cpu->system_read_word(cpu->sregs[SEG_REG_SS].cache.base + stack_at(cpu, delta));
}

// Pops bytes by moving the stack pointer in the current stack width. A 16-bit SP wraps, so
// SP=0xFFFC plus 8 gives 0x0004 while the upper half of ESP stays untouched.
void advance_stack(CCpu* cpu, uint32_t bytes) {
    if (cpu->sregs[SEG_REG_SS].cache.d_b)
        cpu->ESP += bytes;
    else
        cpu->SP() = static_cast<uint16_t>(cpu->SP() + bytes);
}

// SS must be a valid, present-agnostic data segment (not code) with the r_w bit set, which for
// data means writable; presence is checked separately.
bool writable_data(const descriptor_t& d) { return d.valid && d.segment && !d.executable && d.r_w; }

}  // namespace

// Failures the operator is warned about still raise the exception the Intel SDM gives
// for them (Vol. 2B, RET), so the guest never sees a RET that did nothing.
void CCpu::return_protected(instruction_t* i, uint16_t pop_bytes) {
    const bool op32 = i->operand32 != 0;
    // The first check covers only the return offset and the CS word: 2+2 bytes for a 16-bit frame,
    // or 4+2 bytes for a 32-bit frame. This is enough to read CS before deciding which kind of
    // return this is.
    if (!can_pop(op32 ? 6 : 4)) {
        g_vdbg->panic(op32 ? "return_protected: 3rd word not in stack limits\n"
                           : "return_protected: 2nd word not in stack limits\n");
        exception(12, 0, false);
    }
    // CS sits right after the return offset, at +2 for a 16-bit frame and at +4 for a 32-bit
    // frame.
    const uint16_t cs_raw = read_virtual_word(SEG_REG_SS, stack_at(this, op32 ? 4 : 2));
    selector_t selector;
    parse_selector(cs_raw, &selector);
    // The error code is the selector with its RPL bits cleared. A result of zero means a null
    // selector, whatever the RPL.
    const uint16_t error = cs_raw & 0xFFFC;
    // RPL names the level being returned to. A RET can never move to a more privileged level than
    // the current CPL.
    if (selector.rpl < CPL()) {
        g_vdbg->log_printf("return_protected: CS.rpl < CPL\n");
        g_vdbg->log_printf("  CS.rpl=%u CPL=%u\n", unsigned(selector.rpl), CPL());
        exception(13, error, false);
    }

    // Same-level return: only CS:eIP and the Iw bytes leave the stack, and SS stays as it is.
    if (selector.rpl == CPL()) {
        if (error == 0) {
            g_vdbg->panic("return_protected: CS null\n");
            exception(13, 0, false);
        }
        uint32_t dword1, dword2;
        fetch_raw_descriptor(&selector, &dword1, &dword2, 13);
        descriptor_t d;
        parse_descriptor(dword1, dword2, &d);
        if (!d.valid || !d.segment || !d.executable) {
            g_vdbg->log_printf("return_protected: same: AR byte not code\n");
            exception(13, error, false);
        }
        // A conforming code segment accepts any DPL up to CPL. A non-conforming one, checked next,
        // needs DPL exactly equal to CPL.
        if (d.c_ed && d.dpl > CPL()) {
            g_vdbg->log_printf("return_protected: conforming, DPL>CPL\n");
            exception(13, error, false);
        }
        if (!d.c_ed && d.dpl != CPL()) {
            g_vdbg->panic("return_protected: non-conforming, DPL!=CPL\n");
            exception(13, error, false);
        }
        if (!d.p) {
            g_vdbg->log_printf("return_protected: not present\n");
            exception(11, error, false);
        }
        // Now the whole frame plus the Iw bytes must fit. For example, a 32-bit RET 8 needs 8+8=16
        // bytes.
        if (!can_pop(pop_bytes + (op32 ? 8u : 4u))) {
            g_vdbg->panic("return_protected: top word not in stack limits\n");
            exception(12, 0, false);
        }
        const uint32_t eip = op32 ? read_virtual_dword(SEG_REG_SS, stack_at(this, 0))
                                  : read_virtual_word(SEG_REG_SS, stack_at(this, 0));
        // Every check precedes the first register change, so a fault leaves CS, EIP and the stack
        // as they were.
        if (eip > d.byte_limit) {
            g_vdbg->panic("return_protected: return getIP() > CS.limit\n");
            exception(13, 0, false);
        }
        // The CPL is passed unchanged, so the privilege level stays the same.
        load_cs(&selector, &d, static_cast<uint8_t>(CPL()));
        EIP = eip;
        // The offset, the selector and the Iw parameter bytes are released in one step. For
        // example, a 16-bit RET 6 moves SP by 4+6=10.
        advance_stack(this, pop_bytes + (op32 ? 8u : 4u));
        return;
    }

    // Return to an outer level: CS:eIP, the Iw parameter bytes, then SS:eSP.
    if (!can_pop(pop_bytes + (op32 ? 16u : 8u))) {
        g_vdbg->panic("return_protected: 8 bytes not within stack limits\n");
        exception(12, 0, false);
    }
    // Unlike the same-level path, this path checks the stack range before testing CS for null.
    if (error == 0) {
        g_vdbg->panic("return_protected: CS selector null\n");
        exception(13, 0, false);
    }
    uint32_t dword1, dword2;
    fetch_raw_descriptor(&selector, &dword1, &dword2, 13);
    descriptor_t d;
    parse_descriptor(dword1, dword2, &d);
    if (!d.valid || !d.segment || !d.executable) {
        g_vdbg->panic("return_protected: AR byte not code\n");
        exception(13, error, false);
    }
    // On this path the descriptor is checked against selector.rpl, the level being entered, not
    // against the current CPL.
    if (d.c_ed && d.dpl > selector.rpl) {
        g_vdbg->panic("return_protected: conforming seg DPL > selector.rpl\n");
        exception(13, error, false);
    }
    if (!d.c_ed && d.dpl != selector.rpl) {
        g_vdbg->panic("return_protected: non-conforming seg DPL != selector.rpl\n");
        exception(13, error, false);
    }
    if (!d.p) {
        g_vdbg->panic("return_protected: segment not present\n");
        exception(11, error, false);
    }
    uint16_t ss_raw;
    uint32_t new_esp, eip;
    // 32-bit layout: EIP at 0, CS at 4, Iw bytes, ESP at n+8, SS at n+12. 16-bit layout: IP at 0,
    // CS at 2, Iw bytes, SP at n+4, SS at n+6. For example, a 16-bit RET 4 finds SS at offset 10.
    if (op32) {
        ss_raw = system_stack_word(this, pop_bytes + 12u);
        new_esp = system_stack_dword(this, pop_bytes + 8u);
        eip = system_stack_dword(this, 0);
    } else {
        ss_raw = system_stack_word(this, pop_bytes + 6u);
        new_esp = system_stack_word(this, pop_bytes + 4u);
        eip = system_stack_word(this, 0);
    }
    // The SS selector is tested for null before its descriptor is fetched.
    if ((ss_raw & 0xFFFC) == 0) {
        g_vdbg->panic("return_protected: SS selector null\n");
        exception(13, 0, false);
    }
    selector_t ss_selector;
    parse_selector(ss_raw, &ss_selector);
    const uint16_t ss_error = ss_raw & 0xFFFC;
    uint32_t s1, s2;
    fetch_raw_descriptor(&ss_selector, &s1, &s2, 13);
    descriptor_t ss_desc;
    parse_descriptor(s1, s2, &ss_desc);
    // The outer stack must belong to the outer level: SS.RPL, SS.DPL and CS.RPL must all match.
    if (ss_selector.rpl != selector.rpl) {
        g_vdbg->log_printf("return_protected: ss.rpl != cs.rpl\n");
        exception(13, ss_error, false);
    }
    if (!writable_data(ss_desc)) {
        g_vdbg->panic("return_protected: SS.AR byte not writable data\n");
        exception(13, ss_error, false);
    }
    if (ss_desc.dpl != selector.rpl) {
        g_vdbg->panic("return_protected: SS.dpl != cs.rpl\n");
        exception(13, ss_error, false);
    }
    if (!ss_desc.p) {
        g_vdbg->panic("ss.p == 0\n");
        exception(12, ss_error, false);
    }
    // The limit check on the new eIP comes after SS is validated. This keeps every fault ahead of
    // the loads below.
    if (eip > d.byte_limit) {
        g_vdbg->panic("return_protected: eIP > cs.limit\n");
        exception(13, 0, false);
    }
    // The new CPL is the RPL of the return CS.
    const uint8_t new_cpl = selector.rpl;
    load_cs(&selector, &d, new_cpl);
    EIP = eip;
    // SS is loaded after CS, so the current level is already the new one when the stack segment is
    // installed.
    load_ss(&ss_selector, &ss_desc, new_cpl);
    // RET n releases the parameters on the caller's stack as well (Vol. 2A, "RET":
    // RETURN-TO-OUTER-PRIVILEGE-LEVEL), so a call through a gate with parameters
    // returns with the caller's stack balanced.
    if (ss_desc.d_b)
        ESP = new_esp + pop_bytes;
    else
        SP() = static_cast<uint16_t>(new_esp + pop_bytes);
    // Runs only on this outer-level path, after CS and SS both hold the new level.
    validate_seg_regs();
}

void CCpu::iret_protected(instruction_t* i) {
    const bool op32 = i->operand32 != 0;

    // When NT is set, IRET reads no CS:eIP frame at all. Control goes entirely through the task
    // link.
    if (f_nt) {
        // Return to the task named by the back-link of the current TSS.
        if (f_vm) g_vdbg->panic("IRET: vm set?\n");
        if (!tr.cache.valid) g_vdbg->panic("IRET: TR not valid\n");
        uint32_t tss_base = tr.cache.base;
        // Types 1 and 9 (available) and 3 and 11 (busy) are the TSS types accepted for TR. Any
        // other type makes the back-link read use base 0.
        if (tr.cache.type != 1 && tr.cache.type != 9 && tr.cache.type != 3 && tr.cache.type != 11) {
            g_vdbg->panic("IRET: TR not valid\n");
            tss_base = 0;
        }
        // The back-link selector is the first word of the current TSS.
        const uint16_t link_raw = system_read_word(tss_base);
        selector_t link;
        parse_selector(link_raw, &link);
        const uint16_t link_error = link_raw & 0xFFFC;
        // The back-link must select the GDT (TI=0).
        if (link.ti) {
            g_vdbg->log_printf("iret: link selector.ti=1\n");
            exception(10, link_error, false);
        }
        uint32_t dword1, dword2;
        fetch_raw_descriptor(&link, &dword1, &dword2, 10);
        descriptor_t tss;
        parse_descriptor(dword1, dword2, &tss);
        // The linked task must be a busy TSS system descriptor (type 3 or 11), since it is the
        // task that was nested out of.
        if (!tss.valid || tss.segment || (tss.type != 3 && tss.type != 11)) {
            g_vdbg->log_printf("iret: TSS selector points to bad TSS\n");
            exception(10, link_error, false);
        }
        if (!tss.p) {
            g_vdbg->log_printf("iret: task descriptor.p == 0\n");
            exception(11, link_error, false);
        }
        task_switch(&link, &tss, TASK_FROM_IRET, dword1, dword2);
        // The limit check uses the CS that task_switch loaded from the new TSS.
        if (EIP > sregs[SEG_REG_CS].cache.byte_limit) {
            g_vdbg->log_printf("iret: eIP > cs.limit\n");
            exception(13, 0, false);
        }
        return;
    }

    // Base frame: eIP, CS and (E)FLAGS, at 2 or 4 bytes each.
    const unsigned frame = op32 ? 12 : 6;
    if (!can_pop(frame)) {
        g_vdbg->panic("iret: CS not within stack limits\n");
        exception(12, 0, false);
    }
    uint16_t cs_raw;
    uint32_t eip, eflags;
    if (op32) {
        cs_raw = read_virtual_word(SEG_REG_SS, stack_at(this, 4));
        eip = read_virtual_dword(SEG_REG_SS, stack_at(this, 0));
        eflags = read_virtual_dword(SEG_REG_SS, stack_at(this, 8));
        // Only CPL 0 may enter virtual-8086 mode; elsewhere VM in the image is ignored
        // (Vol. 2A, "IRET": EFLAGS.VM = 1 AND CPL = 0).
        if (eflags & 0x20000) {
            // With VM set in the image at CPL 0, the whole return is handed to
            // stack_return_to_v86. At any other CPL it continues as an ordinary protected-mode
            // return.
            if (CPL() != 0) {
                g_vdbg->panic("iret: VM set on stack, CPL!=0\n");
            } else {
                stack_return_to_v86(eip, cs_raw, eflags);
                return;
            }
        }
    } else {
        cs_raw = read_virtual_word(SEG_REG_SS, stack_at(this, 2));
        eip = read_virtual_word(SEG_REG_SS, stack_at(this, 0));
        eflags = read_virtual_word(SEG_REG_SS, stack_at(this, 4));
    }

    // The null test comes before parse_selector and the descriptor fetch.
    if ((cs_raw & 0xFFFC) == 0) {
        g_vdbg->panic("iret: return CS selector null\n");
        exception(13, 0, false);
    }
    selector_t selector;
    parse_selector(cs_raw, &selector);
    const uint16_t error = cs_raw & 0xFFFC;
    uint32_t dword1, dword2;
    fetch_raw_descriptor(&selector, &dword1, &dword2, 13);
    descriptor_t d;
    parse_descriptor(dword1, dword2, &d);
    if (!d.valid || !d.segment || !d.executable) {
        g_vdbg->panic("iret: AR byte indicated non code segment\n");
        exception(13, error, false);
    }
    // A return may not move inward. RPL is the target level and must be at least CPL.
    if (selector.rpl < CPL()) {
        g_vdbg->panic("iret: return selector RPL < CPL\n");
        exception(13, error, false);
    }
    if (!d.c_ed && d.dpl != selector.rpl) {
        g_vdbg->log_if_printf(m_options.dbg.emulator, "(mch) iret: Return with DPL != RPL. #GP(selector)\n");
        exception(13, error, false);
    }
    if (d.c_ed && d.dpl > selector.rpl) {
        g_vdbg->panic("iret: conforming, DPL > cs_selector.RPL\n");
        exception(13, error, false);
    }
    if (!d.p) {
        g_vdbg->panic("iret: not present\n");
        exception(11, error, false);
    }

    // Flag permissions come from the level the IRET runs at (Vol. 2A, "IRET").
    const unsigned old_cpl = CPL();
    // IOPL may change only at CPL 0, and IF only when IOPL >= CPL. For example, at CPL 3 with IOPL
    // 0 neither flag changes, at CPL 0 both do, and at CPL 1 with IOPL 3 only IF may change.
    const bool change_iopl = old_cpl == 0;
    const bool change_if = iopl >= old_cpl;

    // Same-level IRET: the stack keeps its segment and just drops the 6- or 12-byte frame.
    if (selector.rpl == old_cpl) {
        if (eip > d.byte_limit) {
            g_vdbg->panic("iret: getIP() > descriptor limit\n");
            exception(13, 0, false);
        }
        load_cs(&selector, &d, static_cast<uint8_t>(old_cpl));
        EIP = eip;
        // On this path the operand size decides whether all of EFLAGS or only the low 16 bits are
        // written.
        if (op32)
            write_eflags(eflags, change_iopl, change_if, false, true);
        else
            write_flags(static_cast<uint16_t>(eflags), change_iopl, change_if);
        advance_stack(this, frame);
        return;
    }

    // Return to an outer level: the frame also holds the outer SS:eSP.
    if (!can_pop(op32 ? 20 : 10)) {
        g_vdbg->panic("iret: top 10/20 bytes not within stack limits\n");
        exception(12, 0, false);
    }
    const uint16_t ss_raw = read_virtual_word(SEG_REG_SS, stack_at(this, op32 ? 16 : 8));
    if ((ss_raw & 0xFFFC) == 0) {
        g_vdbg->panic("iret: SS selector null\n");
        exception(13, 0, false);
    }
    selector_t ss_selector;
    parse_selector(ss_raw, &ss_selector);
    const uint16_t ss_error = ss_raw & 0xFFFC;
    // The RPL match is checked before the SS descriptor is fetched. The SS DPL and presence are
    // checked after the fetch.
    if (ss_selector.rpl != selector.rpl) {
        g_vdbg->panic("iret: SS.rpl != CS.rpl\n");
        exception(13, ss_error, false);
    }
    uint32_t s1, s2;
    fetch_raw_descriptor(&ss_selector, &s1, &s2, 13);
    descriptor_t ss_desc;
    parse_descriptor(s1, s2, &ss_desc);
    if (!writable_data(ss_desc)) {
        g_vdbg->panic("iret: SS AR byte not writable code segment\n");
        exception(13, ss_error, false);
    }
    if (ss_desc.dpl != selector.rpl) {
        g_vdbg->panic("iret: SS.dpl != CS selector RPL\n");
        exception(13, ss_error, false);
    }
    if (!ss_desc.p) {
        g_vdbg->panic("iret: SS not present!\n");
        exception(11, ss_error, false);
    }
    uint32_t new_esp;
    if (op32) {
        // The frame is read again through SS.base. ESP sits at 12 for a 32-bit frame and SP at 6
        // for a 16-bit frame.
        eip = system_stack_dword(this, 0);
        eflags = system_stack_dword(this, 8);
        new_esp = system_stack_dword(this, 12);
    } else {
        eip = system_stack_word(this, 0);
        eflags = system_stack_word(this, 4);
        new_esp = system_stack_word(this, 6);
    }
    if (eip > d.byte_limit) {
        g_vdbg->panic("iret: getIP() > descriptor limit\n");
        exception(13, 0, false);
    }
    const uint8_t new_cpl = selector.rpl;
    load_cs(&selector, &d, new_cpl);
    EIP = eip;
    // Here the flag width follows the D bit of the new code segment rather than the operand size.
    if (d.d_b)
        write_eflags(eflags, change_iopl, change_if, false, true);
    else
        write_flags(static_cast<uint16_t>(eflags), change_iopl, change_if);
    // SS is loaded with the new CPL after CS, and the outer stack pointer replaces ESP or SP
    // outright. An IRET frame has no parameter bytes to add.
    load_ss(&ss_selector, &ss_desc, new_cpl);
    if (ss_desc.d_b)
        ESP = new_esp;
    else
        SP() = static_cast<uint16_t>(new_esp);
    validate_seg_regs();
}
