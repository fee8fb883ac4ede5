// The current task's inner-level stacks (Intel SDM Vol. 3A, 7.2.1, Figures 7-2 and
// 7-11) and the entry point of the hardware task switch.
#include "cpu/cpu.h"
#include "vm/vdbg.h"

// Busy TSS types are accepted as well: after a switch by IRET, TR caches the busy
// descriptor it returned to, and that task's stacks are still the ones to use.
void CCpu::get_SS_ESP_from_TSS(unsigned pl, uint16_t* ss, uint32_t* esp) {
    if (!tr.cache.valid) g_vdbg->panic("get_SS_ESP_from_TSS: TR.cache invalid\n");
    const uint16_t tr_error = tr.selector.value & 0xFFFC;
    switch (tr.cache.type) {
    case 9: case 11:
        if (pl * 8 + 11 > tr.cache.byte_limit) exception(10, tr_error, false);
        *ss = system_read_word(tr.cache.base + pl * 8 + 8);
        *esp = system_read_dword(tr.cache.base + pl * 8 + 4);
        break;
    case 1: case 3:
        if (pl * 4 + 6 > tr.cache.limit) exception(10, tr_error, false);
        *ss = system_read_word(tr.cache.base + pl * 4 + 4);
        *esp = system_read_word(tr.cache.base + pl * 4 + 2);
        break;
    default:
        // No stack to name: a null SS makes the caller's own check raise #TS.
        g_vdbg->panic("get_SS_ESP_from_TSS: TR is bogus type (%u)\n", unsigned(tr.cache.type));
        *ss = 0;
        *esp = 0;
        break;
    }
}

namespace {

// Linear-access kinds of the translation routine (cpu/memory.cpp).
enum : unsigned { PROBE_READ = 10, PROBE_WRITE = 11 };

// The new task's state as the TSS holds it (Intel SDM Vol. 3A, Figures 7-2 and 7-11).
struct TaskImage {
    uint32_t cr3, eip, eflags;
    uint32_t regs[8];
    uint16_t sel[6];  // ES, CS, SS, DS, FS, GS
    uint16_t ldt;
    uint16_t trap;
};

const char* const seg_names[6] = {"ES", "CS", "SS", "DS", "FS", "GS"};

}  // namespace

// An error found once the new task's state is in place: reported in the new task's
// context (Intel SDM Vol. 3A, 7.3, step 15).
void CCpu::task_switch_fault(unsigned vector, uint16_t selector) {
    pending_debug = 0;
    event_inhibit = 0;
    g_vdbg->log_printf("task switch: posting exception %u after commit point\n", vector);
    exception(vector, selector & 0xFFFC, false);
}

// Intel SDM Vol. 3A, 7.3 "Task Switching", Table 7-1 (order of the checks).
void CCpu::task_switch(selector_t* selector, descriptor_t* descriptor, unsigned source, uint32_t,
                       uint32_t dword2) {
    enum : unsigned { FROM_JUMP = 10, FROM_CALL = 11, FROM_IRET = 12 };
    invalidate_prefetch_q();
    pending_debug = 0;
    event_inhibit = 0;
    uint32_t old_eflags = read_eflags();
    const uint16_t new_error = selector->value & 0xFFFC;

    // TR as left by reset (neither TSS format) saves in the 32-bit format.
    const bool old32 = !(tr.cache.type == 1 || tr.cache.type == 3);
    const uint32_t old_base = tr.cache.base;
    const uint32_t old_size = old32 ? 0x67 : 0x2B;
    const bool new32 = descriptor->type > 3;
    const uint32_t new_base = descriptor->base;
    const uint32_t new_size = new32 ? 0x67 : 0x2B;

    if (!descriptor->p) {
        g_vdbg->log_printf("task_switch: TSS.p == 0\n");
        exception(11, new_error, false);
    }
    if (selector->ti || !descriptor->valid || descriptor->byte_limit < new_size) {
        g_vdbg->log_printf("task_switch(): TR not valid\n");
        exception(10, new_error, false);
    }
    // Page faults on either TSS come before anything changes (Vol. 3A, 7.3, step 4).
    if (cr0_pg) {
        dtranslate_linear(old_base, 0, PROBE_WRITE);
        dtranslate_linear(old_base + old_size, 0, PROBE_WRITE);
        dtranslate_linear(new_base, 0, PROBE_READ);
        dtranslate_linear(new_base + new_size, 0, PROBE_READ);
    }

    TaskImage n{};
    if (new32) {
        n.cr3 = system_read_dword(new_base + 0x1C);
        n.eip = system_read_dword(new_base + 0x20);
        n.eflags = system_read_dword(new_base + 0x24);
        for (unsigned r = 0; r < 8; ++r) n.regs[r] = system_read_dword(new_base + 0x28 + 4 * r);
        for (unsigned s = 0; s < 6; ++s) n.sel[s] = system_read_word(new_base + 0x48 + 4 * s);
        n.ldt = system_read_word(new_base + 0x60);
        n.trap = system_read_word(new_base + 0x64);
    } else {
        n.eip = system_read_word(new_base + 0x0E);
        n.eflags = system_read_word(new_base + 0x10);
        for (unsigned r = 0; r < 8; ++r) n.regs[r] = 0xFFFF0000u | system_read_word(new_base + 0x12 + 2 * r);
        for (unsigned s = 0; s < 4; ++s) n.sel[s] = system_read_word(new_base + 0x22 + 2 * s);
        n.ldt = system_read_word(new_base + 0x2A);
    }

    // JMP and IRET leave the old task: its descriptor is available again.
    if (source == FROM_JUMP || source == FROM_IRET) {
        const uint32_t at = gdtr.base + tr.selector.index * 8u + 4;
        system_write_dword(at, system_read_dword(at) & ~0x200u);
    }
    if (source == FROM_IRET) old_eflags &= ~0x4000u;

    if (old32) {
        system_write_dword(old_base + 0x20, EIP);
        system_write_dword(old_base + 0x24, old_eflags);
        for (unsigned r = 0; r < 8; ++r) system_write_dword(old_base + 0x28 + 4 * r, gen_reg[r]);
        for (unsigned s = 0; s < 6; ++s) {
            const uint32_t at = old_base + 0x48 + 4 * s;
            // A word write keeps the reserved upper half of each selector slot.
            system_write_dword(at, (system_read_dword(at) & 0xFFFF0000u) | sregs[s].selector.value);
        }
    } else {
        const auto write_word = [this](uint32_t at, uint16_t value) {
            access_linear(at, 2, 0, PROBE_WRITE, &value);
        };
        write_word(old_base + 0x0E, static_cast<uint16_t>(EIP));
        write_word(old_base + 0x10, static_cast<uint16_t>(old_eflags));
        for (unsigned r = 0; r < 8; ++r) write_word(old_base + 0x12 + 2 * r, static_cast<uint16_t>(gen_reg[r]));
        for (unsigned s = 0; s < 4; ++s) write_word(old_base + 0x22 + 2 * s, sregs[s].selector.value);
    }

    if (source == FROM_CALL) {
        system_write_dword(new_base, (system_read_dword(new_base) & 0xFFFF0000u) | tr.selector.value);
        n.eflags |= 0x4000;
    }
    if (source == FROM_JUMP || source == FROM_CALL)
        system_write_dword(gdtr.base + selector->index * 8u + 4, dword2 | 0x200);

    // Local breakpoints belong to the old task (Vol. 3B, 17.2.4); CR0.TS tells the
    // new task's first x87/SSE instruction to save the old context (Vol. 3A, 2.5).
    dr7 &= ~0x155u;
    cr0_ts = 1;
    cr0 |= 8;

    tr.selector = *selector;
    tr.cache = *descriptor;
    tr.cache.valid = 1;
    // Without paging the PDBR is read but not loaded (Vol. 3A, 7.3, step 14).
    if (new32 && cr0_pg) CR3_change(n.cr3);

    EIP = n.eip;
    write_eflags(n.eflags, true, true, true, true);
    for (unsigned r = 0; r < 8; ++r) gen_reg[r] = n.regs[r];
    // CS and SS keep their old descriptors until the new ones are qualified below, so
    // that a fault found on the way can still be delivered on a usable stack.
    for (unsigned s = 0; s < 6; ++s) {
        parse_selector(n.sel[s], &sregs[s].selector);
        if (s != SEG_REG_CS && s != SEG_REG_SS) sregs[s].cache.valid = 0;
    }
    parse_selector(n.ldt, &ldtr.selector);
    ldtr.cache.valid = 0;
    ldtr.cache.limit = ldtr.cache.byte_limit = 0;
    // Commit point: a fault from here on is reported in the new task, so its state is
    // what an exception restores.
    start_eip = EIP;
    start_esp = ESP;
    save_cs = sregs[SEG_REG_CS];
    save_ss = sregs[SEG_REG_SS];
    save_eip = EIP;
    save_esp = ESP;

    if (n.ldt & 4) {
        g_vdbg->log_printf("task_switch: bad LDT selector TI=1\n");
        task_switch_fault(10, n.ldt);
    }
    if (n.ldt & 0xFFFC) {
        uint32_t d1, d2;
        if (!fetch_raw_descriptor2(&ldtr.selector, &d1, &d2)) {
            g_vdbg->log_printf("task_switch: bad LDT fetch\n");
            task_switch_fault(10, n.ldt);
        }
        descriptor_t d;
        parse_descriptor(d1, d2, &d);
        if (!d.valid || d.segment || d.type != 2 || d.byte_limit < 7) {
            g_vdbg->log_printf("task_switch: bad LDT segment\n");
            task_switch_fault(10, n.ldt);
        }
        if (!d.p) task_switch_fault(10, n.ldt);
        load_ldtr(&ldtr.selector, &d);
    }

    if (f_vm) {
        init_v8086_mode();
    } else {
        load_task_segments(n.sel);
    }

    if (new32 && (n.trap & 1)) {
        pending_debug |= 0x8000;  // DR6.BT (Vol. 3B, 17.2.3)
        event_pending = 1;
        g_vdbg->log_printf("task_switch: T bit set in new TSS.\n");
    }
    m_in_delivery = false;
}

// The new task's segment registers, qualified as Table 7-1 lists (Vol. 3A, 7.3).
void CCpu::load_task_segments(const uint16_t* sel) {
    uint32_t d1, d2;
    descriptor_t d;
    selector_t s;

    parse_selector(sel[SEG_REG_CS], &s);
    if ((s.value & 0xFFFC) == 0) {
        g_vdbg->log_printf("task_switch: CS NULL\n");
        task_switch_fault(10, s.value);
    }
    if (!fetch_raw_descriptor2(&s, &d1, &d2)) {
        g_vdbg->log_printf("task_switch: bad CS fetch\n");
        task_switch_fault(10, s.value);
    }
    parse_descriptor(d1, d2, &d);
    if (!d.valid || !d.segment || !d.executable) {
        g_vdbg->log_printf("task_switch: CS not valid executable seg\n");
        task_switch_fault(10, s.value);
    }
    if (d.c_ed && d.dpl > s.rpl) {
        g_vdbg->log_printf("task_switch: conforming: CS.dpl>RPL\n");
        task_switch_fault(10, s.value);
    }
    if (!d.c_ed && d.dpl != s.rpl) {
        g_vdbg->log_printf("task_switch: non-conforming: CS.dpl!=CS.RPL\n");
        task_switch_fault(10, s.value);
    }
    if (!d.p) {
        g_vdbg->log_printf("task_switch: CS.p==0\n");
        task_switch_fault(11, s.value);
    }
    load_cs(&s, &d, s.rpl);
    const unsigned cpl = s.rpl;

    parse_selector(sel[SEG_REG_SS], &s);
    if ((s.value & 0xFFFC) == 0) {
        g_vdbg->log_printf("task_switch: SS NULL\n");
        task_switch_fault(10, s.value);
    }
    if (!fetch_raw_descriptor2(&s, &d1, &d2)) {
        g_vdbg->log_printf("task_switch: bad SS fetch\n");
        task_switch_fault(10, s.value);
    }
    parse_descriptor(d1, d2, &d);
    if (!d.valid || !d.segment || d.executable || !d.r_w) {
        g_vdbg->log_printf("task_switch: SS not valid\n");
        task_switch_fault(10, s.value);
    }
    if (!d.p) {
        g_vdbg->log_printf("task_switch: SS not present\n");
        task_switch_fault(12, s.value);
    }
    if (s.rpl != cpl) {
        g_vdbg->log_printf("task_switch: SS.rpl != CS.RPL\n");
        task_switch_fault(10, s.value);
    }
    if (d.dpl != s.rpl) {
        g_vdbg->log_printf("task_switch: SS.dpl != SS.rpl\n");
        task_switch_fault(10, s.value);
    }
    load_ss(&s, &d, static_cast<uint8_t>(cpl));

    for (unsigned r : {SEG_REG_DS, SEG_REG_ES, SEG_REG_FS, SEG_REG_GS}) {
        parse_selector(sel[r], &s);
        if ((s.value & 0xFFFC) == 0) continue;
        if (!fetch_raw_descriptor2(&s, &d1, &d2)) {
            g_vdbg->log_printf("task_switch: bad %s fetch\n", seg_names[r]);
            task_switch_fault(10, s.value);
        }
        parse_descriptor(d1, d2, &d);
        if (!d.valid || !d.segment || (d.executable && !d.r_w)) {
            g_vdbg->log_printf("task_switch: %s not valid\n", seg_names[r]);
            task_switch_fault(10, s.value);
        }
        if (!(d.executable && d.c_ed) && (d.dpl < cpl || d.dpl < s.rpl)) {
            g_vdbg->log_printf("task_switch: %s.dpl not valid\n", seg_names[r]);
            task_switch_fault(10, s.value);
        }
        if (!d.p) {
            g_vdbg->log_printf("task_switch: %s.p==0\n", seg_names[r]);
            task_switch_fault(11, s.value);
        }
        sregs[r].selector = s;
        sregs[r].cache = d;
        sregs[r].cache.valid = 1;
    }
}

// The TSS named by a task gate, whether reached by JMP, CALL or an interrupt (Intel
// SDM Vol. 2A, "CALL", "JMP" and "INT n", TASK-GATE): a local selector, one outside
// the GDT, a descriptor that is not an available TSS → #GP(TSS selector); a TSS not
// present → #NP(TSS selector).
void CCpu::task_gate_target(uint16_t raw, selector_t* selector, descriptor_t* tss, uint32_t* dword1,
                            uint32_t* dword2) {
    parse_selector(raw, selector);
    const uint16_t error = raw & 0xFFFC;
    if (selector->ti || !fetch_raw_descriptor2(selector, dword1, dword2)) {
        g_vdbg->log_printf("task gate: TSS selector %04X not in the GDT\n", unsigned(raw));
        exception(13, error, false);
    }
    parse_descriptor(*dword1, *dword2, tss);
    if (!tss->valid || tss->segment || (tss->type != 1 && tss->type != 9)) {
        g_vdbg->log_printf("task gate: TSS selector %04X points to a busy or bad TSS\n", unsigned(raw));
        exception(13, error, false);
    }
    if (!tss->p) {
        g_vdbg->log_printf("task gate: TSS %04X not present\n", unsigned(raw));
        exception(11, error, false);
    }
}

// Far JMP or far CALL (source 10 or 11) to an available TSS or through a task gate
// (Intel SDM Vol. 2A, "JMP" and "CALL", TASK-STATE-SEGMENT and TASK-GATE): the
// descriptor's DPL must be at least CPL and the selector's RPL, else #GP(selector); a
// task gate must be present, else #NP(selector). The new task's EIP must lie within
// its CS, else #GP(0) in the new task.
void CCpu::far_to_task(const char* who, selector_t* selector, descriptor_t* descriptor, unsigned source,
                       uint32_t dword1, uint32_t dword2) {
    const bool via_gate = descriptor->type == 5;
    const char* what = via_gate ? "gate" : "TSS";
    const uint16_t error = selector->value & 0xFFFC;
    if (descriptor->dpl < CPL()) {
        g_vdbg->log_printf("%s: %s.dpl < CPL\n", who, what);
        exception(13, error, false);
    }
    if (descriptor->dpl < selector->rpl) {
        g_vdbg->log_printf("%s: %s.dpl < selector.rpl\n", who, what);
        exception(13, error, false);
    }
    if (via_gate) {
        if (!descriptor->p) {
            g_vdbg->log_printf("%s: task gate.p == 0\n", who);
            exception(11, error, false);
        }
        selector_t tss_selector;
        descriptor_t tss;
        uint32_t d1, d2;
        task_gate_target(descriptor->gate_selector, &tss_selector, &tss, &d1, &d2);
        task_switch(&tss_selector, &tss, source, d1, d2);
    } else {
        task_switch(selector, descriptor, source, dword1, dword2);
    }
    if (EIP > sregs[SEG_REG_CS].cache.byte_limit) {
        g_vdbg->log_printf("%s: eIP > cs.limit\n", who);
        exception(13, 0, false);
    }
}
