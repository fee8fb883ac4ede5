// Selectors, descriptors and segment-register loads: Intel SDM Vol. 3A, 3.4-3.5
// (selectors, descriptor formats), 5.4-5.6 (privilege checks on data and stack
// segment loads) and 20.1.1 (real-address mode keeps the cached attributes).
#include "config/vm_options.h"
#include "cpu/cpu.h"
#include "vm/vdbg.h"

void CCpu::parse_selector(uint16_t raw, selector_t* selector) {
    selector->value = raw;
    selector->index = raw >> 3;
    selector->ti = (raw >> 2) & 1;
    selector->rpl = raw & 3;
}

// Descriptor layouts: Intel SDM Vol. 3A, Figure 3-8 (segments), 7-3 (32-bit TSS),
// 7-11 (16-bit TSS), 5-8 (call gate), 6-2 (IDT gates). The 16-bit TSS keeps the
// 80286 format (24-bit base, 16-bit limit); the LDT limit is taken without
// granularity, so an LDT spans at most the 8192 descriptors a selector can index.
void CCpu::parse_descriptor(uint32_t dword1, uint32_t dword2, descriptor_t* d) {
    *d = {};
    d->p = (dword2 >> 15) & 1;
    d->dpl = (dword2 >> 13) & 3;
    d->segment = (dword2 >> 12) & 1;
    d->type = (dword2 >> 8) & 0xF;
    const uint32_t base = (dword1 >> 16) | ((dword2 & 0xFF) << 16) | (dword2 & 0xFF000000u);
    const uint32_t limit = (dword1 & 0xFFFF) | (dword2 & 0x000F0000u);
    if (d->segment) {
        d->executable = (d->type >> 3) & 1;
        d->c_ed = (d->type >> 2) & 1;
        d->r_w = (d->type >> 1) & 1;
        d->accessed = d->type & 1;
        d->base = base;
        d->limit = limit;
        d->g = (dword2 >> 23) & 1;
        d->d_b = (dword2 >> 22) & 1;
        d->available = (dword2 >> 20) & 1;
        if (!d->g)
            d->byte_limit = limit;
        else if (!d->executable && d->c_ed)
            d->byte_limit = limit << 12;  // expand-down: the low 12 bits stay clear
        else
            d->byte_limit = (limit << 12) | 0xFFF;
        d->valid = 1;
        return;
    }
    switch (d->type) {
    case 1: case 3:  // 16-bit TSS, available or busy
        d->base = base & 0x00FFFFFF;
        d->limit = d->byte_limit = dword1 & 0xFFFF;
        d->valid = 1;
        break;
    case 2:  // LDT
        d->base = base;
        d->limit = d->byte_limit = dword1 & 0xFFFF;
        d->valid = 1;
        break;
    case 9: case 11:  // 32-bit TSS, available or busy
        d->base = base;
        d->limit = limit;
        d->g = (dword2 >> 23) & 1;
        d->available = (dword2 >> 20) & 1;
        d->byte_limit = d->g ? (limit << 12) | 0xFFF : limit;
        d->valid = 1;
        break;
    case 4: case 6: case 7:  // 16-bit call, interrupt and trap gates
        d->gate_selector = static_cast<uint16_t>(dword1 >> 16);
        d->gate_offset = dword1 & 0xFFFF;
        d->gate_param_count = dword2 & 0x1F;
        d->valid = 1;
        break;
    case 5:  // task gate
        d->gate_selector = static_cast<uint16_t>(dword1 >> 16);
        d->valid = 1;
        break;
    case 12: case 14: case 15:  // 32-bit call, interrupt and trap gates
        d->gate_selector = static_cast<uint16_t>(dword1 >> 16);
        d->gate_offset = (dword1 & 0xFFFF) | (dword2 & 0xFFFF0000u);
        d->gate_param_count = dword2 & 0x1F;
        d->valid = 1;
        break;
    default:  // 0, 8, 10, 13: reserved
        d->valid = 0;
        break;
    }
}

namespace {
uint32_t table_base(const CCpu* cpu, const selector_t* selector) {
    return selector->ti ? cpu->ldtr.cache.base : cpu->gdtr.base;
}
}  // namespace

// A selector into an LDT while LDTR holds no valid LDT cannot name a descriptor: the
// reference faults like one beyond the table (Intel SDM Vol. 3A, 3.5.1).
void CCpu::fetch_raw_descriptor(const selector_t* selector, uint32_t* dword1, uint32_t* dword2,
                                unsigned exception_no) {
    const uint16_t error = selector->value & 0xFFFC;
    const uint32_t last = uint32_t(selector->index) * 8 + 7;
    if (selector->ti == 0) {
        if (last > gdtr.limit) {
            g_vdbg->log_printf("-----------------------------------\n");
            g_vdbg->log_printf("selector->index*8 + 7 = %u\n", last);
            g_vdbg->log_printf("gdtr.limit = %u\n", unsigned(gdtr.limit));
            g_vdbg->log_printf("fetch_raw_descriptor: GDT: index > limit\n");
            debug(start_eip);
            g_vdbg->log_printf("-----------------------------------\n");
            exception(exception_no, error, false);
        }
    } else {
        if (!ldtr.cache.valid) {
            g_vdbg->panic("fetch_raw_descriptor: LDTR.valid=0\n");
            exception(exception_no, error, false);
        }
        if (last > ldtr.cache.byte_limit) {
            g_vdbg->panic("fetch_raw_descriptor: LDT: index > limit\n");
            exception(exception_no, error, false);
        }
    }
    const uint32_t at = table_base(this, selector) + selector->index * 8u;
    *dword1 = system_read_dword(at);
    *dword2 = system_read_dword(at + 4);
}

bool CCpu::fetch_raw_descriptor2(const selector_t* selector, uint32_t* dword1, uint32_t* dword2) {
    const uint32_t last = uint32_t(selector->index) * 8 + 7;
    if (selector->ti == 0) {
        if (last > gdtr.limit) return false;
    } else if (!ldtr.cache.valid || last > ldtr.cache.byte_limit) {
        return false;
    }
    const uint32_t at = table_base(this, selector) + selector->index * 8u;
    *dword1 = system_read_dword(at);
    *dword2 = system_read_dword(at + 4);
    return true;
}

// Real-address mode: only the base follows the selector (x16); CS gets fresh 64-KB
// code attributes, the data registers keep their cached limit and attributes, so a
// 4-GB limit set in protected mode stays ("unreal mode", Intel SDM Vol. 3A, 20.1.1).
// Virtual-8086 mode: fixed 64-KB, DPL-3 attributes (Vol. 3A, 20.2.1). RPL has no
// meaning in real-address mode and is kept 0 there, so CPL stays 0.
void CCpu::load_real_mode_seg(unsigned s, uint16_t value) {
    segment_reg_t& seg = sregs[s];
    seg.selector.value = value;
    seg.selector.index = value >> 3;
    seg.selector.ti = (value >> 2) & 1;
    seg.selector.rpl = f_vm ? 3 : 0;
    seg.cache.valid = 1;
    seg.cache.p = 1;
    seg.cache.segment = 1;
    seg.cache.accessed = 1;
    seg.cache.base = uint32_t(value) << 4;
    if (f_vm || s == SEG_REG_CS) {
        seg.cache.dpl = f_vm ? 3 : 0;
        seg.cache.type = 3;
        seg.cache.executable = s == SEG_REG_CS;
        seg.cache.c_ed = 0;
        seg.cache.r_w = 1;
        seg.cache.limit = seg.cache.byte_limit = 0xFFFF;
        seg.cache.g = 0;
        seg.cache.d_b = 0;
        seg.cache.available = 0;
    } else {
        seg.cache.type |= 1;
    }
    if (s == SEG_REG_CS) bytesleft = 0;
}

void CCpu::load_seg_reg(unsigned s, uint16_t value) {
    if (!cr0_pe || f_vm) {
        load_real_mode_seg(s, value);
        return;
    }
    static const char* const names[6] = {"ES", "CS", "SS", "DS", "FS", "GS"};
    if (s == SEG_REG_CS || s > 5) {
        g_vdbg->panic("load_seg_reg(): invalid segment register passed!\n");
        return;
    }
    selector_t selector;
    parse_selector(value, &selector);
    const uint16_t error = value & 0xFFFC;
    const bool is_ss = s == SEG_REG_SS;

    if (value < 4) {
        if (is_ss) {
            g_vdbg->panic("load_seg_reg: SS: new_value == 0\n");
            exception(13, 0, false);
        }
        // A null selector may sit in a data register; using it faults (Vol. 3A, 5.4.1).
        sregs[s].selector = {};
        sregs[s].cache.valid = 0;
        return;
    }
    const uint32_t last = uint32_t(selector.index) * 8 + 7;
    if (selector.ti) {
        if (!ldtr.cache.valid) {
            g_vdbg->log_printf("load_seg_reg: LDT invalid\n");
            exception(13, error, false);
        }
        if (last > ldtr.cache.byte_limit) {
            g_vdbg->log_printf(is_ss ? "load_seg_reg ss: LDT: index > limit\n"
                                     : "load_seg_reg ds,es: LDT: index > limit\n");
            exception(13, error, false);
        }
    } else if (last > gdtr.limit) {
        const char* fmt = "load_seg_reg: GDT: %s: index(%04x) > limit(%06x)\n";
        if (is_ss)
            g_vdbg->panic(fmt, names[s], unsigned(selector.index), unsigned(gdtr.limit));
        else
            g_vdbg->log_printf(fmt, names[s], unsigned(selector.index), unsigned(gdtr.limit));
        exception(13, error, false);
    }
    const uint32_t at = table_base(this, &selector) + selector.index * 8u;
    const uint32_t dword1 = system_read_dword(at);
    const uint32_t dword2 = system_read_dword(at + 4);
    descriptor_t d;
    parse_descriptor(dword1, dword2, &d);

    if (is_ss) {
        if (selector.rpl != CPL()) {
            g_vdbg->log_printf("load_seg_reg(): rpl != CPL\n");
            exception(13, error, false);
        }
        if (!d.valid) {
            g_vdbg->log_printf("load_seg_reg(): valid bit cleared\n");
            exception(13, error, false);
        }
        if (!d.segment || d.executable || !d.r_w) {
            g_vdbg->log_printf("load_seg_reg(): not writable data segment\n");
            exception(13, error, false);
        }
        if (d.dpl != CPL()) {
            g_vdbg->log_printf("load_seg_reg(): dpl != CPL\n");
            exception(13, error, false);
        }
        if (!d.p) {
            g_vdbg->log_printf("load_seg_reg(): not present\n");
            exception(12, error, false);
        }
    } else {
        if (!d.valid) {
            g_vdbg->log_printf("load_seg_reg(): valid bit cleared\n");
            exception(13, error, false);
        }
        if (!d.segment || (d.executable && !d.r_w)) {
            g_vdbg->log_printf("load_seg_reg(): not data or readable code\n");
            exception(13, error, false);
        }
        if ((!d.executable || !d.c_ed) && (d.dpl < selector.rpl || d.dpl < CPL())) {
            g_vdbg->log_printf("load_seg_reg: RPL & CPL must be <= DPL\n");
            exception(13, error, false);
        }
        if (!d.p) {
            g_vdbg->log_printf("load_seg_reg: segment not present\n");
            exception(11, error, false);
        }
    }
    sregs[s].selector = selector;
    sregs[s].cache = d;
    sregs[s].cache.valid = 1;
    // The processor sets the accessed bit in memory on every load (Vol. 3A, 3.4.5.1).
    system_write_dword(at + 4, dword2 | 0x100);
}

void CCpu::load_cs(selector_t* selector, descriptor_t* descriptor, uint8_t cpl) {
    segment_reg_t& cs = sregs[SEG_REG_CS];
    cs.selector = *selector;
    cs.selector.rpl = cpl;
    cs.selector.value = static_cast<uint16_t>((selector->value & 0xFFFC) | cpl);
    cs.cache = *descriptor;
    cs.cache.valid = 1;
    bytesleft = 0;
}

void CCpu::load_ss(selector_t* selector, descriptor_t* descriptor, uint8_t cpl) {
    if (selector->value < 4) g_vdbg->panic("load_ss(): null selector passed\n");
    if (!descriptor->valid) g_vdbg->panic("load_ss(): invalid selector/descriptor passed.\n");
    segment_reg_t& ss = sregs[SEG_REG_SS];
    ss.selector = *selector;
    ss.selector.rpl = cpl;
    ss.selector.value = static_cast<uint16_t>((selector->value & 0xFFFC) | cpl);
    ss.cache = *descriptor;
    ss.cache.valid = 1;
}

void CCpu::load_ldtr(selector_t* selector, descriptor_t* descriptor) {
    if (selector->value < 4) {
        ldtr.selector = *selector;
        ldtr.cache.valid = 0;
        return;
    }
    if (!descriptor) {
        g_vdbg->panic("load_ldtr(): descriptor == NULL!\n");
        return;
    }
    ldtr.cache = *descriptor;
    if (ldtr.cache.limit < 7) g_vdbg->panic("load_ldtr(): ldtr.limit < 7\n");
    ldtr.selector = *selector;
    ldtr.cache.valid = 1;
}

// After a return to an outer level, data registers the new CPL may not use are
// nulled (Intel SDM Vol. 2A, "RET", RETURN-TO-OUTER-PRIVILEGE-LEVEL: data or
// non-conforming code with DPL < CPL).
void CCpu::validate_seg_regs() {
    for (unsigned s : {SEG_REG_ES, SEG_REG_DS, SEG_REG_FS, SEG_REG_GS}) {
        segment_reg_t& seg = sregs[s];
        if (!seg.cache.valid || !seg.cache.segment) continue;
        if (seg.cache.executable && seg.cache.c_ed) continue;
        if (seg.cache.dpl < CPL()) {
            seg.cache.valid = 0;
            seg.selector.value = 0;
            seg.selector.index = 0;
            seg.selector.ti = 0;
            seg.selector.rpl = 0;
        }
    }
}
