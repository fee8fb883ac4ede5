// Protected-mode fixture: a GDT with flat ring-0 and ring-3 code and data, a 32-bit
// TSS with the ring-0 stack, an IDT whose 32 interrupt gates lead to HLT stubs, and
// helpers to run code at a chosen CPL and read what a fault delivered.
#pragma once

#include "cpu_rig.h"

namespace pm_rig {

constexpr uint32_t GDT = 0x3000, IDT = 0x4000, HANDLERS = 0x5000, TSS = 0x6000;
constexpr uint32_t CODE = 0x1000, STACK0 = 0x20000, STACK3 = 0x28000;
// Selectors of the fixed entries; 30h and up are free for the tests.
constexpr uint16_t CODE0 = 0x08, DATA0 = 0x10, CODE3 = 0x1B, DATA3 = 0x23, TSS_SEL = 0x28;
constexpr uint16_t FREE = 0x30;

// Descriptor high dword for base 0, limit FFFFFh: access byte, then G/D flags nibble.
constexpr uint32_t hi(uint8_t access, uint8_t flags = 0xC) {
    return 0x000F0000u | (uint32_t(flags) << 20) | (uint32_t(access) << 8);
}

class PmRig : public CpuRig {
protected:
    PmRig() {
        desc(CODE0, 0x0000FFFF, hi(0x9A));
        desc(DATA0, 0x0000FFFF, hi(0x92));
        desc(CODE3, 0x0000FFFF, hi(0xFA));
        desc(DATA3, 0x0000FFFF, hi(0xF2));
        desc(TSS_SEL, (TSS << 16) | 0x67, 0x00008900);
        put32(TSS + 4, STACK0);
        put32(TSS + 8, DATA0);
        cpu->gdtr = {GDT, 0xFF};
        cpu->idtr = {IDT, 0xFF};
        cpu->cr0_pe = 1;
        cpu->cr0 |= 1;
        for (unsigned v = 0; v < 32; ++v) {
            gate(v, CODE0, HANDLERS + v * 16, 0xE);
            load(HANDLERS + v * 16, {0xF4});
        }
        cpu->parse_selector(TSS_SEL, &cpu->tr.selector);
        cpu->parse_descriptor(get32(GDT + TSS_SEL), get32(GDT + TSS_SEL + 4), &cpu->tr.cache);
        at_cpl(0);
    }

    void desc(uint16_t selector, uint32_t lo, uint32_t high) {
        put32(GDT + (selector & ~7u), lo);
        put32(GDT + (selector & ~7u) + 4, high);
    }
    void gate(unsigned vector, uint16_t selector, uint32_t offset, unsigned type, unsigned dpl = 0) {
        put32(IDT + vector * 8, (uint32_t(selector) << 16) | (offset & 0xFFFF));
        put32(IDT + vector * 8 + 4, (offset & 0xFFFF0000u) | 0x8000u | (dpl << 13) | (type << 8));
    }
    void cache_from_gdt(unsigned s, uint16_t selector) {
        cpu->parse_selector(selector, &cpu->sregs[s].selector);
        cpu->parse_descriptor(get32(GDT + (selector & ~7u)), get32(GDT + (selector & ~7u) + 4),
                              &cpu->sregs[s].cache);
    }
    // Flat 32-bit code, data and stack of the given privilege level, EIP = CODE.
    void at_cpl(unsigned cpl) {
        const uint16_t code = cpl ? CODE3 : CODE0, data = cpl ? DATA3 : DATA0;
        cache_from_gdt(SEG_REG_CS, code);
        for (unsigned s : {SEG_REG_ES, SEG_REG_SS, SEG_REG_DS, SEG_REG_FS, SEG_REG_GS})
            cache_from_gdt(s, data);
        cpu->ESP = cpl ? STACK3 : STACK0;
        cpu->EIP = CODE;
        cpu->bytesleft = 0;
        cpu->need_decode = 1;
    }
    // Runs the bytes at CODE as one instruction.
    void run(const std::vector<uint8_t>& bytes) {
        load(CODE, bytes);
        cpu->EIP = CODE;
        cpu->bytesleft = 0;
        cpu->need_decode = 1;
        step(1);
    }
    std::vector<uint32_t> delivered() const {
        std::vector<uint32_t> v;
        for (const auto& e : dbg.events)
            if (e.event == CPU_EVENT_INTERRUPT) v.push_back(e.w0);
        return v;
    }
    // The error code a fault left on the ring-0 stack (it is pushed last).
    uint32_t error_code() { return get32(cpu->ESP); }
};

}  // namespace pm_rig
