// Selectors, descriptors and segment-register loads (Intel SDM Vol. 3A, 3.4-3.5 and
// 5.4-5.6), the TSS stack lookup, the debug-register matcher (Vol. 3B, 17.2) and the
// entry points of task switching and system-management mode.
#include "config/vm_options.h"
#include "cpu/cpu.h"
#include "vm/vdbg.h"

void CCpu::parse_selector(uint16_t raw, bx_selector_t* selector) const {
    selector->value = raw;
    selector->index = raw >> 3;
    selector->ti = (raw >> 2) & 1;
    selector->rpl = raw & 3;
}

void CCpu::parse_descriptor(uint32_t dword1, uint32_t dword2, bx_descriptor_t* d) const {
    *d = {};
    d->p = (dword2 >> 15) & 1;
    d->dpl = (dword2 >> 13) & 3;
    d->segment = (dword2 >> 12) & 1;
    d->type = (dword2 >> 8) & 0xF;
    const uint32_t base = (dword1 >> 16) | ((dword2 & 0xFF) << 16) | (dword2 & 0xFF000000u);
    const uint32_t limit = (dword1 & 0xFFFF) | (dword2 & 0x000F0000u);
    auto fill_base_limit = [&] {
        d->base = base;
        d->limit = limit;
        d->g = (dword2 >> 23) & 1;
        d->d_b = (dword2 >> 22) & 1;
        d->available = (dword2 >> 20) & 1;
        d->byte_limit = d->g ? (limit << 12) | 0xFFF : limit;
    };
    if (d->segment) {
        d->executable = (d->type >> 3) & 1;
        d->c_ed = (d->type >> 2) & 1;
        d->r_w = (d->type >> 1) & 1;
        d->accessed = d->type & 1;
        fill_base_limit();
        d->valid = 1;
        return;
    }
    switch (d->type) {
    case 1: case 2: case 3: case 9: case 11:  // TSS (16/32-bit), LDT
        fill_base_limit();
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
    default:
        d->valid = 0;
        break;
    }
}

void CCpu::fetch_raw_descriptor(const bx_selector_t* selector, uint32_t* dword1, uint32_t* dword2,
                                unsigned exception_no) {
    const uint16_t error = selector->value & 0xFFFC;
    uint32_t table_base;
    if (selector->ti == 0) {
        if (uint32_t(selector->index) * 8 + 7 > gdtr.limit) exception(exception_no, error, false);
        table_base = gdtr.base;
    } else {
        if (!ldtr.cache.valid) {
            g_vdbg->panic("fetch_raw_descriptor: LDTR.valid=0\n");
            exception(exception_no, error, false);
        }
        if (uint32_t(selector->index) * 8 + 7 > ldtr.cache.byte_limit) exception(exception_no, error, false);
        table_base = ldtr.cache.base;
    }
    *dword1 = system_read_dword(table_base + selector->index * 8u);
    *dword2 = system_read_dword(table_base + selector->index * 8u + 4);
}

// Real-address mode keeps the cached limit and attributes (so a limit set in
// protected mode survives, Intel SDM Vol. 3A, 20.1.1); virtual-8086 mode loads the
// fixed 64-KB, DPL-3 data attributes (Vol. 3A, 20.2.1).
void CCpu::load_real_mode_seg(unsigned s, uint16_t value) {
    bx_segment_reg_t& seg = sregs[s];
    seg.selector.value = value;
    seg.selector.index = value >> 3;
    seg.selector.ti = (value >> 2) & 1;
    seg.selector.rpl = f_vm ? 3 : (s == BX_SEG_REG_CS ? 0 : value & 3);
    seg.cache.base = uint32_t(value) << 4;
    seg.cache.valid = 1;
    seg.cache.p = 1;
    seg.cache.segment = 1;
    if (f_vm) {
        seg.cache.dpl = 3;
        seg.cache.type = 3;
        seg.cache.executable = s == BX_SEG_REG_CS;
        seg.cache.c_ed = 0;
        seg.cache.r_w = 1;
        seg.cache.accessed = 1;
        seg.cache.limit = seg.cache.byte_limit = 0xFFFF;
        seg.cache.g = 0;
        seg.cache.d_b = 0;
    }
    if (s == BX_SEG_REG_CS) bytesleft = 0;
}

void CCpu::load_seg_reg(unsigned s, uint16_t value) {
    if (!cr0_pe || f_vm) {
        load_real_mode_seg(s, value);
        return;
    }
    bx_selector_t selector;
    parse_selector(value, &selector);
    const uint16_t error = value & 0xFFFC;
    if (s == BX_SEG_REG_SS) {
        if (error == 0) exception(13, 0, false);
        uint32_t d1, d2;
        fetch_raw_descriptor(&selector, &d1, &d2, 13);
        bx_descriptor_t d;
        parse_descriptor(d1, d2, &d);
        if (selector.rpl != CPL() || !d.valid || !d.segment || d.executable || !d.r_w || d.dpl != CPL())
            exception(13, error, false);
        if (!d.p) exception(12, error, false);
        load_ss(&selector, &d, selector.rpl);
        return;
    }
    if (error == 0) {
        sregs[s].selector = selector;
        sregs[s].cache = {};
        return;
    }
    uint32_t d1, d2;
    fetch_raw_descriptor(&selector, &d1, &d2, 13);
    bx_descriptor_t d;
    parse_descriptor(d1, d2, &d);
    if (!d.valid || !d.segment || (d.executable && !d.r_w)) exception(13, error, false);
    if ((!d.executable || !d.c_ed) && (selector.rpl > d.dpl || CPL() > d.dpl)) exception(13, error, false);
    if (!d.p) exception(11, error, false);
    sregs[s].selector = selector;
    sregs[s].cache = d;
}

void CCpu::load_cs(bx_selector_t* selector, bx_descriptor_t* descriptor, uint8_t cpl) {
    sregs[BX_SEG_REG_CS].selector = *selector;
    sregs[BX_SEG_REG_CS].selector.rpl = cpl;
    sregs[BX_SEG_REG_CS].selector.value = static_cast<uint16_t>((selector->value & 0xFFFC) | cpl);
    sregs[BX_SEG_REG_CS].cache = *descriptor;
    bytesleft = 0;
}

void CCpu::load_ss(bx_selector_t* selector, bx_descriptor_t* descriptor, uint8_t cpl) {
    sregs[BX_SEG_REG_SS].selector = *selector;
    sregs[BX_SEG_REG_SS].selector.rpl = cpl;
    sregs[BX_SEG_REG_SS].selector.value = static_cast<uint16_t>((selector->value & 0xFFFC) | cpl);
    sregs[BX_SEG_REG_SS].cache = *descriptor;
}

// TSS stack fields: Intel SDM Vol. 3A, Figures 7-2 (32-bit) and 7-11 (16-bit).
void CCpu::get_SS_ESP_from_TSS(unsigned pl, uint16_t* ss, uint32_t* esp) {
    if (!tr.cache.valid) {
        g_vdbg->panic("get_SS_ESP_from_TSS: TR.cache invalid\n");
        exception(10, tr.selector.value & 0xFFFC, false);
    }
    if (tr.cache.type == 9 || tr.cache.type == 11) {
        *esp = system_read_dword(tr.cache.base + 4 + 8 * pl);
        *ss = system_read_word(tr.cache.base + 8 + 8 * pl);
    } else {
        *esp = system_read_word(tr.cache.base + 2 + 4 * pl);
        *ss = system_read_word(tr.cache.base + 4 + 4 * pl);
    }
}

void CCpu::task_switch(bx_selector_t* selector, bx_descriptor_t*, unsigned source, uint32_t, uint32_t) {
    g_vdbg->panic("task_switch(): task switching is not implemented (selector %04X, source %u)\n",
                  selector->value, source);
}

// DR7 breakpoint matching: Intel SDM Vol. 3B, 17.2.4-17.2.5. access_class 0 matches
// instruction breakpoints (R/W = 00); data accesses match R/W fields that contain all
// bits of rw_mask (3: reads match only 11b, 1: writes match 01b and 11b).
unsigned CCpu::hwdebug_compare(uint32_t linear, unsigned len, unsigned access_class, unsigned rw_mask) {
    const uint32_t addrs[4] = {dr0, dr1, dr2, dr3};
    unsigned hits = 0;
    for (unsigned n = 0; n < 4; ++n) {
        if (!((dr7 >> (2 * n)) & 3)) continue;
        unsigned rw = (dr7 >> (16 + 4 * n)) & 3;
        unsigned blen = (dr7 >> (18 + 4 * n)) & 3;
        uint32_t size = blen == 0 ? 1 : blen == 1 ? 2 : blen == 3 ? 4 : 8;
        if (access_class == 0) {
            if (rw != 0) continue;
        } else if (rw == 0 || (rw & rw_mask) != rw_mask) {
            continue;
        }
        uint32_t start = addrs[n] & ~(size - 1);
        uint64_t bp_end = uint64_t(start) + size, acc_end = uint64_t(linear) + len;
        if (linear < bp_end && start < acc_end) hits |= 1u << n;
    }
    return hits;
}

void CCpu::enter_system_management_mode() {
    g_vdbg->panic("CPU: system-management mode entry is not implemented\n");
}
