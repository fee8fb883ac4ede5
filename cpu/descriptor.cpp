// Descriptor-table registers and selector tests: LGDT, LIDT, SGDT, SIDT, LLDT, LTR,
// SLDT, STR, LAR, LSL, VERR, VERW, ARPL (Intel SDM Vol. 2A/2B under each mnemonic;
// Vol. 3A, 5.10 "Pointer Validation").
#include "config/vm_options.h"
#include "cpu/ops.h"
#include "vm/vdbg.h"

namespace {

// Only ZF changes: its bit is cleared from lazy_flags_status and f_zf is written directly, so
// every other flag keeps whatever lazy or stored state it had. LAR, LSL, VERR, VERW and ARPL all
// report their result through this helper.
void set_zf_only(CCpu* cpu, bool zf) {
    cpu->lazy_flags_status &= ~LF_MASK_ZF;
    cpu->f_zf = zf ? 1 : 0;
}

// This only reports through the debugger and raises no fault, so each caller still needs its own
// f_vm check.
void v86_report(const CCpu* cpu) {
    if (cpu->f_vm) g_vdbg->panic("protect_ctrl: v8086 mode unsupported\n");
}

// Data, non-conforming code and system descriptors are visible to LAR, LSL, VERR and
// VERW only when DPL >= CPL and DPL >= RPL.
bool within_privilege(const CCpu* cpu, const descriptor_t& d, const selector_t& s) {
    // With CPL 3, a selector RPL of 0 and a descriptor DPL of 2, the test 2 >= 3 fails, so the
    // descriptor stays hidden even though the RPL is privileged.
    return d.dpl >= cpu->CPL() && d.dpl >= s.rpl;
}

}  // namespace

// ---------------- GDTR, IDTR ----------------

// Virtual-8086 code runs at CPL 3 and may not load the tables (Vol. 2A, "LGDT/LIDT":
// #GP(0) in virtual-8086 mode).
void CCpu::LGDT_Ms(instruction_t* i) {
    v86_report(this);
    // In protected mode outside virtual-8086, only CPL 0 may load GDTR. exception() ends by
    // throwing, so a failed check never reaches the loads below.
    if (cr0_pe && !f_vm && CPL() != 0) {
        g_vdbg->panic("LGDT: protected mode: CPL!=0\n");
        exception(13, 0, false);
    }
    if (f_vm) exception(13, 0, false);
    // mod 0xC0 selects a register operand. LGDT needs a memory pseudo-descriptor, so this case is
    // #UD.
    if (i->mod == 0xC0) {
        g_vdbg->panic("LGDT generating exception 6\n");
        UndefinedOpcode(i);
    }
    // The operand is a 6-byte pseudo-descriptor: a 16-bit limit at the effective address, then the
    // base at offset 2.
    const uint16_t limit = read_virtual_word(i->segment_index, i->effective_address);
    uint32_t base;
    if (i->operand32) {
        base = read_virtual_dword(i->segment_index, i->effective_address + 2);
    } else {
        base = read_virtual_word(i->segment_index, i->effective_address + 2);
        base |= uint32_t(read_virtual_byte(i->segment_index, i->effective_address + 4)) << 16;
    }
    gdtr.limit = limit;
    gdtr.base = base;
}

void CCpu::LIDT_Ms(instruction_t* i) {
    v86_report(this);
    if (cr0_pe && !f_vm && CPL() != 0) {
        g_vdbg->panic("LIDT(): CPL(%u) != 0\n", CPL());
        exception(13, 0, false);
    }
    if (f_vm) exception(13, 0, false);
    if (i->mod == 0xC0) {
        g_vdbg->panic("LIDT generating exception 6\n");
        UndefinedOpcode(i);
    }
    const uint16_t limit = read_virtual_word(i->segment_index, i->effective_address);
    uint32_t base = read_virtual_dword(i->segment_index, i->effective_address + 2);
    // This gives the same 24-bit result as LGDT with a 16-bit operand, but it reads the full dword
    // and masks off bits 24..31.
    if (!i->operand32) base &= 0x00FFFFFF;
    // Both fields are set only after the memory reads. If a read ends in exception(), which
    // throws, IDTR is left as it was.
    idtr.limit = limit;
    idtr.base = base;
}

// SGDT and SIDT store all 32 bits of the base whatever the operand size.
void CCpu::SGDT_Ms(instruction_t* i) {
    v86_report(this);
    if (i->mod == 0xC0) {
        g_vdbg->panic("SGDT_Ms: use of register is undefined opcode.\n");
        UndefinedOpcode(i);
    }
    // The limit word goes at the effective address and the base dword at +2, which is the same
    // layout LGDT_Ms reads.
    write_virtual_word(i->segment_index, i->effective_address, gdtr.limit);
    write_virtual_dword(i->segment_index, i->effective_address + 2, gdtr.base);
}

void CCpu::SIDT_Ms(instruction_t* i) {
    v86_report(this);
    if (i->mod == 0xC0) {
        g_vdbg->panic("SIDT: use of register is undefined opcode.\n");
        UndefinedOpcode(i);
    }
    write_virtual_word(i->segment_index, i->effective_address, idtr.limit);
    write_virtual_dword(i->segment_index, i->effective_address + 2, idtr.base);
}

// ---------------- LDTR, TR ----------------

void CCpu::SLDT_Ew(instruction_t* i) {
    // #UD in virtual-8086 mode (Intel SDM Vol. 2, "Virtual-8086 Mode Exceptions").
    if (f_vm) UndefinedOpcode(i);
    if (!cr0_pe) {
        g_vdbg->panic("SLDT_Ew: encountered in real mode.\n");
        UndefinedOpcode(i);
    }
    v86_report(this);
    // write_E targets a register or memory; either way only the 16-bit LDTR selector is written.
    write_E<uint16_t>(i, ldtr.selector.value);
}

void CCpu::STR_Ew(instruction_t* i) {
    // #UD in virtual-8086 mode (Intel SDM Vol. 2, "Virtual-8086 Mode Exceptions").
    if (f_vm) UndefinedOpcode(i);
    if (!cr0_pe) {
        g_vdbg->panic("STR_Ew: encountered in real mode.\n");
        UndefinedOpcode(i);
    }
    v86_report(this);
    write_E<uint16_t>(i, tr.selector.value);
}

void CCpu::LLDT_Ew(instruction_t* i) {
    // #UD in virtual-8086 mode (Intel SDM Vol. 2, "Virtual-8086 Mode Exceptions").
    if (f_vm) UndefinedOpcode(i);
    if (!cr0_pe) {
        g_vdbg->panic("lldt: not recognized in real mode\n");
        UndefinedOpcode(i);
    }
    v86_report(this);
    // Unlike SLDT, loading LDTR also requires CPL 0, on top of the shared real-mode and v86 #UD
    // checks.
    if (CPL() != 0) {
        g_vdbg->panic("LLDT: CPL != 0\n");
        exception(13, 0, false);
    }
    const uint16_t raw = read_E<uint16_t>(i);
    selector_t selector;
    parse_selector(raw, &selector);
    // Raw values 0 to 3 are null selectors (index 0, TI 0, any RPL). LDTR takes the selector with
    // its cache marked invalid, and no fault is raised.
    if (raw < 4) {
        ldtr.selector = selector;
        ldtr.cache.valid = 0;
        return;
    }
    // The error code is the selector with its RPL bits cleared; for example, raw 0x002B gives
    // 0x0028.
    const uint16_t error = raw & 0xFFFC;
    // The LDT descriptor is read from the GDT only, so a selector with TI set is #GP.
    if (selector.ti) {
        g_vdbg->log_printf("LLDT: selector.ti != 0\n");
        exception(13, error, false);
    }
    // All 8 descriptor bytes must fit under the limit. Index 5 covers bytes 40..47 and needs a
    // gdtr.limit of at least 47. The index is widened to 32 bits before the arithmetic.
    if (uint32_t(selector.index) * 8 + 7 > gdtr.limit) {
        g_vdbg->panic("lldt: GDT: index > limit\n");
        exception(13, error, false);
    }
    const uint32_t d1 = system_read_dword(gdtr.base + selector.index * 8u);
    const uint32_t d2 = system_read_dword(gdtr.base + selector.index * 8u + 4);
    descriptor_t d;
    parse_descriptor(d1, d2, &d);
    // Type 2 is the only system type accepted, which the messages call the LDT descriptor.
    if (!d.valid || d.segment || d.type != 2) {
        g_vdbg->log_printf("lldt: doesn't point to an LDT descriptor!\n");
        exception(13, error, false);
    }
    // Presence is tested after type, so a wrong type gets #GP even with P clear, and only a
    // correct type can report #NP (vector 11).
    if (!d.p) {
        g_vdbg->log_printf("lldt: LDT descriptor not present!\n");
        exception(11, error, false);
    }
    // A limit under 7 cannot hold one descriptor, but this is only logged and the load still goes
    // ahead.
    if (d.limit < 7) g_vdbg->log_printf("lldt: ldtr.limit < 7\n");
    ldtr.selector = selector;
    ldtr.cache = d;
    ldtr.cache.valid = 1;
}

void CCpu::LTR_Ew(instruction_t* i) {
    // #UD in virtual-8086 mode (Intel SDM Vol. 2, "Virtual-8086 Mode Exceptions").
    if (f_vm) UndefinedOpcode(i);
    if (!cr0_pe || f_vm) {
        g_vdbg->panic("ltr_ew: not recognized in real-mode!\n");
        UndefinedOpcode(i);
    }
    if (CPL() != 0) {
        g_vdbg->panic("LTR: CPL != 0\n");
        exception(13, 0, false);
    }
    const uint16_t raw = read_E<uint16_t>(i);
    selector_t selector;
    parse_selector(raw, &selector);
    // Unlike LLDT, a null selector is never accepted for TR; it faults with error code 0.
    if (raw < 4) {
        g_vdbg->panic("ltr: loading with NULL selector!\n");
        exception(13, 0, false);
    }
    if (selector.ti) {
        g_vdbg->panic("ltr: selector.ti != 0\n");
        exception(13, raw & 0xFFFC, false);
    }
    const uint16_t error = raw & 0xFFFC;
    uint32_t d1, d2;
    // Passing 13 reports a selector beyond the table limit as #GP. TI was already rejected, so the
    // lookup is in the GDT.
    fetch_raw_descriptor(&selector, &d1, &d2, 13);
    descriptor_t d;
    parse_descriptor(d1, d2, &d);
    // Only types 1 and 9 pass. A TSS whose busy bit is already set has a different type and gets
    // #GP.
    if (!d.valid || d.segment || (d.type != 1 && d.type != 9)) {
        g_vdbg->panic("ltr: doesn't point to an available TSS descriptor!\n");
        exception(13, error, false);
    }
    if (!d.p) {
        g_vdbg->panic("ltr: LDT descriptor not present!\n");
        exception(11, error, false);
    }
    // The minimum TSS size is checked against limit for type 1 and against byte_limit for type 9.
    // Both checks only report, and the load continues.
    if (d.type == 1 && d.limit < 43) g_vdbg->panic("ltr:286TSS: loading tr.limit < 43\n");
    if (d.type == 9 && d.byte_limit < 103) g_vdbg->panic("ltr:386TSS: loading tr.limit < 103\n");
    // TR is loaded first. Then OR-ing 0x200 into the d2 fetched above turns type 1 into 3 and type
    // 9 into 11 in the GDT copy.
    tr.selector = selector;
    tr.cache = d;
    tr.cache.valid = 1;
    // The descriptor in the GDT becomes busy (Vol. 2A, "LTR").
    system_write_dword(gdtr.base + selector.index * 8u + 4, d2 | 0x200);
}

// ---------------- LAR, LSL, VERR, VERW ----------------

void CCpu::LAR_GvEw(instruction_t* i) {
    // #UD in virtual-8086 mode (Intel SDM Vol. 2, "Virtual-8086 Mode Exceptions").
    if (f_vm) UndefinedOpcode(i);
    // Not recognised in real-address and virtual-8086 mode: #UD.
    if (!cr0_pe || f_vm) {
        g_vdbg->panic("LAR_GvEw: not recognized in real mode\n");
        UndefinedOpcode(i);
    }
    const uint16_t raw = read_E<uint16_t>(i);
    selector_t selector;
    parse_selector(raw, &selector);
    uint32_t d1, d2;
    // A null selector and a descriptor that fetch_raw_descriptor2 cannot read both just clear ZF.
    // LAR raises no fault for the selector itself.
    if ((raw & 0xFFFC) == 0 || !fetch_raw_descriptor2(&selector, &d1, &d2)) {
        set_zf_only(this, false);
        return;
    }
    descriptor_t d;
    parse_descriptor(d1, d2, &d);
    if (!d.valid) {
        set_zf_only(this, false);
        return;
    }
    if (!d.segment) {
        switch (d.type) {
        // The system types allowed through are 1 to 5, 9, 11 and 12; any other system type, such
        // as 14 or 15, clears ZF.
        case 1: case 2: case 3: case 4: case 5: case 9: case 11: case 12: break;
        default:
            g_vdbg->log_printf("lar(): not accepted type\n");
            set_zf_only(this, false);
            return;
        }
    }
    // Conforming code segments skip the privilege test entirely; every other accepted descriptor
    // must pass within_privilege.
    const bool conforming_code = d.segment && d.executable && d.c_ed;
    if (!conforming_code && !within_privilege(this, d, selector)) {
        set_zf_only(this, false);
        return;
    }
    set_zf_only(this, true);
    // The 32-bit result keeps d2 bits 8..23 (access byte, limit-high nibble and flag nibble) and
    // zeroes the rest. The 16-bit result keeps only the access byte in bits 8..15. For example, d2
    // = 0x00CF9A00 yields 0x00CF9A00 and 0x9A00.
    if (i->operand32)
        reg32(i->nnn) = d2 & 0x00FFFF00;
    else
        reg16(i->nnn) = static_cast<uint16_t>(d2 & 0xFF00);
}

void CCpu::LSL_GvEw(instruction_t* i) {
    // #UD in virtual-8086 mode (Intel SDM Vol. 2, "Virtual-8086 Mode Exceptions").
    if (f_vm) UndefinedOpcode(i);
    // Not recognised in real-address and virtual-8086 mode: #UD.
    if (!cr0_pe || f_vm) {
        g_vdbg->panic("LSL_GvEw: not recognized in real mode\n");
        UndefinedOpcode(i);
    }
    const uint16_t raw = read_E<uint16_t>(i);
    selector_t selector;
    parse_selector(raw, &selector);
    uint32_t d1, d2;
    if ((raw & 0xFFFC) == 0 || !fetch_raw_descriptor2(&selector, &d1, &d2)) {
        set_zf_only(this, false);
        return;
    }
    descriptor_t d;
    parse_descriptor(d1, d2, &d);
    bool accepted;
    if (d.segment) {
        // A code or data segment is accepted if it is conforming code or lies within privilege.
        accepted = (d.executable && d.c_ed) || within_privilege(this, d, selector);
    } else {
        switch (d.type) {
        // The accepted system types are 1, 2, 3, 9 and 11. Gates and all other system types give
        // ZF = 0 at any privilege.
        case 1: case 2: case 3: case 9: case 11: accepted = within_privilege(this, d, selector); break;
        default: accepted = false; break;
        }
    }
    if (!accepted) {
        set_zf_only(this, false);
        return;
    }
    // The 20-bit raw limit is d1 bits 0..15 plus d2 bits 16..19, which stay in place as bits
    // 16..19 of the result.
    uint32_t limit = (d1 & 0xFFFF) | (d2 & 0x000F0000u);
    // Bit 23 of d2 is the granularity bit, so the limit is shifted up 12 and its low 12 bits are
    // filled. Raw 0x00010 becomes 0x00010FFF, and raw 0xFFFFF becomes 0xFFFFFFFF.
    if (d2 & 0x00800000u) limit = (limit << 12) | 0xFFF;
    set_zf_only(this, true);
    // A 16-bit destination keeps only the low half, so a scaled limit of 0x00010FFF is stored as
    // 0x0FFF.
    if (i->operand32)
        reg32(i->nnn) = limit;
    else
        reg16(i->nnn) = static_cast<uint16_t>(limit);
}

void CCpu::VERR_Ew(instruction_t* i) {
    // #UD in virtual-8086 mode (Intel SDM Vol. 2, "Virtual-8086 Mode Exceptions").
    if (f_vm) UndefinedOpcode(i);
    // Not recognised in real-address and virtual-8086 mode: #UD.
    if (!cr0_pe || f_vm) {
        g_vdbg->panic("VERR_Ew: not recognized in real mode\n");
        UndefinedOpcode(i);
    }
    const uint16_t raw = read_E<uint16_t>(i);
    selector_t selector;
    parse_selector(raw, &selector);
    // Each outcome logs its text and sets ZF. Returning the lambda's void result ends the method
    // at the first check that decides.
    auto verdict = [this](const char* text, bool zf) {
        g_vdbg->log_printf("%s", text);
        set_zf_only(this, zf);
    };
    uint32_t d1, d2;
    if ((raw & 0xFFFC) == 0) return verdict("VERR: null selector\n", false);
    if (!fetch_raw_descriptor2(&selector, &d1, &d2)) return verdict("VERR: not in table\n", false);
    descriptor_t d;
    parse_descriptor(d1, d2, &d);
    // A system descriptor is rejected before d.valid is consulted.
    if (!d.segment) return verdict("VERR: system descriptor\n", false);
    if (!d.valid) return verdict("VERR: valid bit cleared\n", false);
    if (d.executable) {
        // A readable conforming code segment passes with no privilege test. Conforming code that
        // is not readable falls through to the next check and fails.
        if (d.c_ed && d.r_w) return verdict("VERR: conforming code, OK\n", true);
        if (!d.r_w) return verdict("VERR: code not readable\n", false);
        if (within_privilege(this, d, selector)) return verdict("VERR: code seg readable\n", true);
        return verdict("VERR: non-coforming code not withing priv level\n", false);
    }
    // Data segments are always readable here, so only privilege decides.
    if (within_privilege(this, d, selector)) return verdict("VERR: data segment OK\n", true);
    verdict("VERR: data seg not withing priv level\n", false);
}

void CCpu::VERW_Ew(instruction_t* i) {
    // #UD in virtual-8086 mode (Intel SDM Vol. 2, "Virtual-8086 Mode Exceptions").
    if (f_vm) UndefinedOpcode(i);
    // Not recognised in real-address and virtual-8086 mode: #UD.
    if (!cr0_pe || f_vm) {
        g_vdbg->panic("VERW_Ew: not recognized in real mode\n");
        UndefinedOpcode(i);
    }
    const uint16_t raw = read_E<uint16_t>(i);
    selector_t selector;
    parse_selector(raw, &selector);
    auto verdict = [this](const char* text, bool zf) {
        g_vdbg->log_printf("%s", text);
        set_zf_only(this, zf);
    };
    uint32_t d1, d2;
    if ((raw & 0xFFFC) == 0) return verdict("VERW: null selector\n", false);
    if (!fetch_raw_descriptor2(&selector, &d1, &d2)) return verdict("VERW: not in table\n", false);
    descriptor_t d;
    parse_descriptor(d1, d2, &d);
    // Code segments are never reported writable, so VERW rejects them together with system
    // descriptors.
    if (!d.segment || d.executable) return verdict("VERW: system seg or code\n", false);
    if (!d.valid) return verdict("VERW: valid bit cleared\n", false);
    // For a data descriptor, r_w is the writable bit. A read-only data segment fails whatever the
    // privilege.
    if (d.r_w) {
        if (within_privilege(this, d, selector)) return verdict("VERW: data seg writable\n", true);
        return verdict("VERW: writable data seg not within priv level\n", false);
    }
    verdict("VERW: data seg not writable\n", false);
}

// ---------------- ARPL ----------------

// Only the 16-bit selector is adjusted; a 32-bit register keeps its upper half.
void CCpu::ARPL_EwGw(instruction_t* i) {
    // Both real-address and virtual-8086 mode give #UD.
    if (!cr0_pe || f_vm) UndefinedOpcode(i);
    uint16_t dest;
    read_RMW_E<uint16_t>(i, &dest);
    const uint16_t src = reg16(i->nnn);
    // Only the RPL fields are compared. Dest 0x0010 (RPL 0) and src 0x0023 (RPL 3) store 0x0013
    // and set ZF = 1. If dest RPL is already equal or higher, nothing is written back and ZF = 0.
    if ((dest & 3) < (src & 3)) {
        write_RMW_E<uint16_t>(i, static_cast<uint16_t>((dest & ~3) | (src & 3)));
        set_zf_only(this, true);
    } else {
        set_zf_only(this, false);
    }
}
