// Identification and counters: CPUID with the values the board's BIOS expects, the
// time-stamp counter from the virtual clock, and the model-specific register file
// (Intel SDM Vol. 2A, "CPUID", Vol. 2B, "RDTSC", "RDMSR", "WRMSR").
#include "config/vm_options.h"
#include "cpu/cpu.h"
#include "vm/pc_system.h"
#include "vm/vdbg.h"

// GenuineIntel with the processor's signature, only the FPU feature reported.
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
        EAX = CPU_SIGNATURE;
        EBX = 0;
        ECX = 0;
        EDX = 0x00000001;
        g_vdbg->log_if_printf(m_options.dbg.emulator, "CPUID: family=%u, model=%u Условно :)\n",
                              (CPU_SIGNATURE >> 8) & 0xFu, (CPU_SIGNATURE >> 4) & 0xFu);
        break;
    default:
        EAX = EBX = ECX = EDX = 0;
        break;
    }
}

// A 333-MHz part executing one instruction per microsecond at the default rate: 333
// counts per instruction tick.
void CCpu::RDTSC(instruction_t*) {
    const uint64_t tsc = m_machine->time_ticks() * 333u;
    EAX = static_cast<uint32_t>(tsc);
    EDX = static_cast<uint32_t>(tsc >> 32);
    g_vdbg->log_if_printf(m_options.dbg.emulator, "RDTSC: *********** Частично реализована. Имитация 333 MHz\n");
}

void CCpu::RDMSR(instruction_t*) {
    if (ECX < MSR_COUNT) {
        EAX = static_cast<uint32_t>(msr[ECX]);
        EDX = static_cast<uint32_t>(msr[ECX] >> 32);
    } else {
        g_vdbg->panic("RDMSR: ECX >= 0x%x \n", MSR_COUNT);
    }
    g_vdbg->log_if_printf(m_options.dbg.emulator, "***RDMSR: Частично реализована MSR[0x%08x] => 0x%08x:0x%08x\n",
                          ECX, EDX, EAX);
}

// The file is plain storage: no register has a side effect on the machine.
void CCpu::WRMSR(instruction_t*) {
    bytesleft = 0;
    if (ECX < MSR_COUNT)
        msr[ECX] = (uint64_t(EDX) << 32) | EAX;
    else
        g_vdbg->panic("WRMSR: ECX >= 0x%x \n", MSR_COUNT);
    g_vdbg->log_if_printf(m_options.dbg.emulator, "***WRMSR: Частично реализована MSR[0x%08x] <=== 0x%08x:0x%08x\n",
                          ECX, EDX, EAX);
}
