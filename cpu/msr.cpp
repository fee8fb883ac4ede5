// Identification and counters: CPUID with the values the board's BIOS expects, the
// time-stamp and performance counters, the model-specific registers of the P6 family
// and the fast system calls (Intel SDM Vol. 2A, "CPUID", Vol. 2B, "RDTSC", "RDPMC",
// "RDMSR", "WRMSR", "SYSENTER", "SYSEXIT"; Vol. 4, the P6 family MSR table).
#include <algorithm>
#include <iterator>

#include "config/vm_options.h"
#include "cpu/cpu.h"
#include "vm/pc_system.h"
#include "vm/vdbg.h"

namespace {

enum : uint32_t {
    MSR_TSC = 0x10,
    MSR_PLATFORM_ID = 0x17,
    MSR_APIC_BASE = 0x1B,
    MSR_PERFCTR0 = 0xC1,
    MSR_MTRRCAP = 0xFE,
    MSR_SYSENTER_CS = 0x174,
    MSR_SYSENTER_ESP = 0x175,
    MSR_SYSENTER_EIP = 0x176,
    MSR_MCG_CAP = 0x179,
};

// The registers of the P6 family a BIOS reads and writes: machine-check address and
// type, time-stamp counter, platform ID, APIC base, EBL_CR_POWERON, microcode update
// trigger and signature, the L2 cache interface (BBL_CR_*), performance counters and
// event selects, MTRRs, SYSENTER, machine-check globals and banks 0-4, DEBUGCTL and
// the last-branch records.
bool p6_msr(uint32_t index) {
    switch (index) {
    case 0x00: case 0x01: case MSR_TSC: case MSR_PLATFORM_ID: case MSR_APIC_BASE: case 0x2A:
    case 0x33: case 0x79: case 0x88: case 0x89: case 0x8A: case 0x8B: case MSR_PERFCTR0:
    case 0xC2: case MSR_MTRRCAP: case 0x116: case 0x118: case 0x119: case 0x11A: case 0x11B:
    case 0x11E: case MSR_SYSENTER_CS: case MSR_SYSENTER_ESP: case MSR_SYSENTER_EIP:
    case MSR_MCG_CAP: case 0x17A: case 0x17B: case 0x186: case 0x187: case 0x1D9: case 0x1DB:
    case 0x1DC: case 0x1DD: case 0x1DE: case 0x250: case 0x258: case 0x259: case 0x2FF:
        return true;
    default:
        return (index >= 0x200 && index <= 0x20F) || (index >= 0x268 && index <= 0x26F) ||
               (index >= 0x400 && index <= 0x413);
    }
}

bool read_only_msr(uint32_t index) {
    return index == MSR_PLATFORM_ID || index == MSR_MTRRCAP || index == MSR_MCG_CAP;
}

// IA32_APIC_BASE: bits 0-7 and 9-10 are reserved, as are the address bits above the
// 36-bit physical address space (Vol. 3A, 10.4.4).
constexpr uint64_t APIC_BASE_RESERVED = 0xFFFFFFF0000006FFull;

}  // namespace

// Power-on values: the local APIC enabled at FEE00000h on the bootstrap processor,
// eight variable MTRRs with fixed ranges and write combining, five machine-check
// banks with MCG_CTL present.
void CCpu::msr_reset() {
    std::fill(std::begin(msr), std::end(msr), 0);
    msr[MSR_APIC_BASE] = 0xFEE00000u | 0x800 | 0x100;
    msr[MSR_MTRRCAP] = 0x508;
    msr[MSR_MCG_CAP] = 0x105;
}

// The local APIC's 4-KB register window, where IA32_APIC_BASE places it while enabled.
bool CCpu::in_apic_window(uint32_t physical) const {
    const uint64_t base = msr[MSR_APIC_BASE];
    return m_options.apic_enabled && (base & 0x800) &&
           (physical & 0xFFFFF000u) == static_cast<uint32_t>(base & 0xFFFFF000u);
}

// GenuineIntel with the identity of CCpu::PROCESSOR_SIGNATURE. Leaf 1 EDX announces
// exactly what this processor implements (Intel SDM Vol. 2A, CPUID, Table 3-11): the
// x87 (FPU), RDTSC (TSC), RDMSR/WRMSR (MSR), CMPXCHG8B (CX8), the local APIC while
// IA32_APIC_BASE enables it (APIC), SYSENTER/SYSEXIT (SEP), the MTRR and machine-check
// registers (MTRR, MCA), CMOVcc (CMOV) and MMX. No CR4 feature exists here, so VME,
// DE, PSE, PAE, MCE, PGE and the like stay clear, and so does SSE: its instructions
// raise invalid opcode.
void CCpu::CPUID(instruction_t*) {
    bytesleft = 0;
    switch (EAX) {
    case 0:
        EAX = 1;
        EBX = 0x756E6547;  // "Genu"
        EDX = 0x49656E69;  // "ineI"
        ECX = 0x6C65746E;  // "ntel"
        break;
    case 1:
        EAX = PROCESSOR_SIGNATURE;
        EBX = 0;
        ECX = 0;
        EDX = CPUID_FPU | CPUID_TSC | CPUID_MSR | CPUID_CX8 | CPUID_SEP | CPUID_MTRR | CPUID_MCA |
              CPUID_CMOV | CPUID_MMX;
        if (m_options.apic_enabled && (msr[MSR_APIC_BASE] & 0x800)) EDX |= CPUID_APIC;
        g_vdbg->log_if_printf(m_options.dbg.emulator, "CPUID: family=%u, model=%u, stepping=%u\n",
                              (PROCESSOR_SIGNATURE >> 8) & 0xF, (PROCESSOR_SIGNATURE >> 4) & 0xF,
                              PROCESSOR_SIGNATURE & 0xF);
        break;
    default:
        EAX = EBX = ECX = EDX = 0;
        break;
    }
}

// A 333-MHz part executing one instruction per microsecond at the default rate: 333
// counts per instruction tick. A WRMSR to the TSC keeps the difference.
uint64_t CCpu::read_tsc() const { return m_machine->time_ticks() * 333u + msr[MSR_TSC]; }

void CCpu::RDTSC(instruction_t*) {
    const uint64_t tsc = read_tsc();
    EAX = static_cast<uint32_t>(tsc);
    EDX = static_cast<uint32_t>(tsc >> 32);
}

// Counters 0 and 1 (PerfCtr0/1), 40 bits wide; CR4.PCE is never set here, so only
// CPL 0 may read them.
void CCpu::RDPMC(instruction_t*) {
    if ((cr0_pe && CPL() != 0) || ECX > 1) {
        g_vdbg->log_printf("RDPMC: ECX = 0x%08x at CPL %u causes #GP(0)\n", ECX, CPL());
        exception(13, 0, false);
    }
    const uint64_t count = msr[MSR_PERFCTR0 + ECX] & 0xFFFFFFFFFFull;
    EAX = static_cast<uint32_t>(count);
    EDX = static_cast<uint32_t>(count >> 32);
}

void CCpu::RDMSR(instruction_t*) {
    if ((cr0_pe && CPL() != 0) || !p6_msr(ECX)) {
        g_vdbg->log_printf("RDMSR: MSR 0x%08x at CPL %u causes #GP(0)\n", ECX, CPL());
        exception(13, 0, false);
    }
    const uint64_t value = ECX == MSR_TSC ? read_tsc() : msr[ECX];
    EAX = static_cast<uint32_t>(value);
    EDX = static_cast<uint32_t>(value >> 32);
    g_vdbg->log_if_printf(m_options.dbg.emulator, "RDMSR: MSR[0x%08x] => 0x%08x:0x%08x\n", ECX, EDX, EAX);
}

void CCpu::WRMSR(instruction_t*) {
    bytesleft = 0;
    const uint64_t value = (uint64_t(EDX) << 32) | EAX;
    if ((cr0_pe && CPL() != 0) || !p6_msr(ECX) || read_only_msr(ECX) ||
        (ECX == MSR_APIC_BASE && (value & APIC_BASE_RESERVED))) {
        g_vdbg->log_printf("WRMSR: MSR 0x%08x <= 0x%08x:0x%08x at CPL %u causes #GP(0)\n", ECX, EDX, EAX, CPL());
        exception(13, 0, false);
    }
    g_vdbg->log_if_printf(m_options.dbg.emulator, "WRMSR: MSR[0x%08x] <= 0x%08x:0x%08x\n", ECX, EDX, EAX);
    switch (ECX) {
    case MSR_TSC: msr[MSR_TSC] = value - m_machine->time_ticks() * 333u; break;
    // The BSP flag (bit 8) is set by the hardware at reset and kept.
    case MSR_APIC_BASE: msr[MSR_APIC_BASE] = (value & ~0x100ull) | (msr[MSR_APIC_BASE] & 0x100); break;
    default: msr[ECX] = value; break;
    }
}

// ---------------- fast system calls ----------------

namespace {
// The flat 4-GB segment SYSENTER and SYSEXIT load without reading a descriptor.
descriptor_t flat_segment(bool code, uint8_t dpl) {
    descriptor_t d{};
    d.valid = 1;
    d.p = 1;
    d.dpl = dpl;
    d.segment = 1;
    d.type = code ? 0xB : 0x3;
    d.executable = code;
    d.r_w = 1;
    d.accessed = 1;
    d.limit = 0xFFFFF;
    d.byte_limit = 0xFFFFFFFFu;
    d.g = 1;
    d.d_b = 1;
    return d;
}
}  // namespace

void CCpu::load_flat(unsigned s, uint16_t selector, uint8_t cpl) {
    segment_reg_t& seg = sregs[s];
    parse_selector(static_cast<uint16_t>((selector & 0xFFFC) | cpl), &seg.selector);
    seg.cache = flat_segment(s == SEG_REG_CS, cpl);
}

// SYSENTER: to CPL 0 at SYSENTER_CS:SYSENTER_EIP with SS = SYSENTER_CS + 8.
void CCpu::SYSENTER(instruction_t*) {
    const uint16_t cs = static_cast<uint16_t>(msr[MSR_SYSENTER_CS]);
    if (!cr0_pe || (cs & 0xFFFC) == 0) {
        g_vdbg->log_printf("SYSENTER: PE = %u, SYSENTER_CS = 0x%04x causes #GP(0)\n", cr0_pe, cs);
        exception(13, 0, false);
    }
    f_vm = 0;
    f_if = 0;
    f_rf = 0;
    load_flat(SEG_REG_CS, cs, 0);
    load_flat(SEG_REG_SS, static_cast<uint16_t>(cs + 8), 0);
    ESP = static_cast<uint32_t>(msr[MSR_SYSENTER_ESP]);
    EIP = static_cast<uint32_t>(msr[MSR_SYSENTER_EIP]);
    invalidate_prefetch_q();
}

// SYSEXIT: to CPL 3 at SYSENTER_CS+16:EDX with SS = SYSENTER_CS + 24 and ESP = ECX.
void CCpu::SYSEXIT(instruction_t*) {
    const uint16_t cs = static_cast<uint16_t>(msr[MSR_SYSENTER_CS]);
    if (!cr0_pe || f_vm || CPL() != 0 || (cs & 0xFFFC) == 0) {
        g_vdbg->log_printf("SYSEXIT: PE = %u, CPL = %u, SYSENTER_CS = 0x%04x causes #GP(0)\n", cr0_pe, CPL(), cs);
        exception(13, 0, false);
    }
    load_flat(SEG_REG_CS, static_cast<uint16_t>(cs + 16), 3);
    load_flat(SEG_REG_SS, static_cast<uint16_t>(cs + 24), 3);
    ESP = ECX;
    EIP = EDX;
    invalidate_prefetch_q();
}
