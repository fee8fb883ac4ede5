// Debug registers DR0-DR7 and the breakpoint matcher behind them (Intel SDM Vol. 3B,
// 17.2 "Debug Registers").
#include "config/vm_options.h"
#include "cpu/cpu.h"
#include "vm/vdbg.h"

void CCpu::MOV_DdRd(instruction_t* i) {
    if (f_vm) g_vdbg->panic("CPU::MOV_DdRd: v8086 mode unsupported\n");
    bytesleft = 0;
    if (cr0_pe && CPL() != 0) {
        g_vdbg->panic("MOV_DdRd: CPL != 0\n");
        exception(13, 0, false);
    }
    const uint32_t value = reg32(i->rm);
    g_vdbg->log_if_printf(m_options.dbg.dreg, "MOV_DdRd: DR[%u]=%08xh unhandled\n", unsigned(i->nnn), value);
    switch (i->nnn) {
    case 0: dr0 = value; break;
    case 1: dr1 = value; break;
    case 2: dr2 = value; break;
    case 3: dr3 = value; break;
    case 4:
    case 6:
        // DR4 and DR5 alias DR6 and DR7 unless CR4.DE is set (Vol. 3B, 17.2.2).
        if (i->nnn == 4 && (cr4 & 8)) {
            g_vdbg->log_printf("MOV_DdRd: access to DR4 causes #UD\n");
            UndefinedOpcode(i);
        }
        dr6 = (dr6 & ~0xF00Fu) | (value & 0xE00Fu);
        break;
    case 5:
    case 7: {
        if (i->nnn == 5 && (cr4 & 8)) {
            g_vdbg->log_printf("MOV_DdRd: access to DR5 causes #UD\n");
            UndefinedOpcode(i);
        }
        if (value & 0x2000) g_vdbg->log_printf("############### MOV_DdRd: GD bit not supported yet\n");
        bool io = false, bad_len = false, exec_len = false;
        for (unsigned n = 0; n < 4; ++n) {
            const unsigned rw = (value >> (16 + 4 * n)) & 3, len = (value >> (18 + 4 * n)) & 3;
            io |= rw == 2;
            bad_len |= len == 2;
            exec_len |= rw == 0 && len != 0;
        }
        if (io) g_vdbg->panic("MOV_DdRd: write of %08x contains IO breakpoint\n", value);
        if (bad_len) g_vdbg->panic("MOV_DdRd: write of %08x contains undefined LENx\n", value);
        if (exec_len) g_vdbg->panic("MOV_DdRd: write of %08x, R/W=00b LEN!=00b\n", value);
        dr7 = (value & ~0xD000u) | 0x400;
        break;
    }
    }
}

void CCpu::MOV_RdDd(instruction_t* i) {
    if (f_vm) {
        g_vdbg->log_printf("MOV_RdDd: v8086 mode causes #GP\n");
        exception(13, 0, false);
    }
    if (cr0_pe && CPL() != 0) {
        g_vdbg->log_printf("MOV_RdDd: CPL!=0 causes #GP\n");
        exception(13, 0, false);
    }
    g_vdbg->log_if_printf(m_options.dbg.dreg, "MOV_RdDd: DR%u not implemented yet\n", unsigned(i->nnn));
    uint32_t value = 0;
    switch (i->nnn) {
    case 0: value = dr0; break;
    case 1: value = dr1; break;
    case 2: value = dr2; break;
    case 3: value = dr3; break;
    case 4:
    case 6:
        if (i->nnn == 4 && (cr4 & 8)) {
            g_vdbg->log_printf("MOV_RdDd: access to DR4 causes #UD\n");
            UndefinedOpcode(i);
        }
        value = dr6;
        break;
    case 5:
    case 7:
        if (i->nnn == 5 && (cr4 & 8)) {
            g_vdbg->log_printf("MOV_RdDd: access to DR5 causes #UD\n");
            UndefinedOpcode(i);
        }
        value = dr7;
        break;
    }
    reg32(i->rm) = value;
}

// Breakpoint n matches when its R/W field equals one of the two access codes and its
// range overlaps the access; the range is DRn aligned down to its length (Vol. 3B,
// 17.2.5). Instruction fetch passes (0, 0), reads (3, 3), writes (3, 1). The result
// reports every matching breakpoint, enabled or not, once an enabled one matches,
// as DR6 B0-B3 do.
unsigned CCpu::hwdebug_compare(uint32_t linear, unsigned len, unsigned code1, unsigned code2) {
    static const uint32_t align[4] = {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu, 0xFFFFFFFCu};
    const uint32_t addrs[4] = {dr0, dr1, dr2, dr3};
    const uint64_t acc_first = linear, acc_last = uint64_t(linear) + len - 1;
    unsigned hits = 0;
    bool enabled_hit = false;
    for (unsigned n = 0; n < 4; ++n) {
        const unsigned rw = (dr7 >> (16 + 4 * n)) & 3, blen = (dr7 >> (18 + 4 * n)) & 3;
        if (rw != code1 && rw != code2) continue;
        const uint64_t first = addrs[n] & align[blen], last = first + blen;
        if (first > acc_last || acc_first > last) continue;
        hits |= 1u << n;
        if ((dr7 >> (2 * n)) & 3) enabled_hit = true;
    }
    return enabled_hit ? hits : 0;
}
