// Entering virtual-8086 mode by IRET from CPL 0 and IRET inside it: Intel SDM Vol.
// 2A, "IRET" (RETURN-TO-VIRTUAL-8086-MODE, REAL-ADDRESS-MODE in VM) and Vol. 3A,
// 20.2.1 (segment attributes in virtual-8086 mode).
#include "config/vm_options.h"
#include "cpu/cpu.h"
#include "vm/vdbg.h"

void CCpu::init_v8086_mode() {
    for (unsigned s = 0; s < 6; ++s) load_real_mode_seg(s, sregs[s].selector.value);
}

void CCpu::stack_return_to_v86(uint32_t eip, uint32_t cs, uint32_t eflags) {
    if (!can_pop(36)) {
        g_vdbg->panic("iret: VM: top 36 bytes not within limits\n");
        exception(12, 0, false);
    }
    if (eip > 0xFFFF) {
        g_vdbg->log_if_printf(m_options.dbg.emulator, "IRET to V86-mode: ignoring upper 16-bits\n");
        eip &= 0xFFFF;
    }
    const uint32_t esp = sregs[SEG_REG_SS].cache.d_b ? ESP : SP();
    const uint32_t base = sregs[SEG_REG_SS].cache.base;
    const uint32_t new_esp = system_read_dword(base + esp + 12);
    const uint16_t new_ss = system_read_word(base + esp + 16);
    const uint16_t new_es = system_read_word(base + esp + 20);
    const uint16_t new_ds = system_read_word(base + esp + 24);
    const uint16_t new_fs = system_read_word(base + esp + 28);
    const uint16_t new_gs = system_read_word(base + esp + 32);
    write_eflags(eflags, true, true, true, true);
    sregs[SEG_REG_CS].selector.value = static_cast<uint16_t>(cs);
    sregs[SEG_REG_SS].selector.value = new_ss;
    sregs[SEG_REG_ES].selector.value = new_es;
    sregs[SEG_REG_DS].selector.value = new_ds;
    sregs[SEG_REG_FS].selector.value = new_fs;
    sregs[SEG_REG_GS].selector.value = new_gs;
    EIP = eip;
    ESP = new_esp;
    init_v8086_mode();
}

// With IOPL 3 the frame is popped as in real-address mode; CPL is 3 here, so IOPL
// never changes and VM stays set.
void CCpu::stack_return_from_v86(instruction_t* i) {
    if (iopl != 3) exception(13, 0, false);
    if (i->operand32) {
        uint32_t eip, cs, eflags;
        pop_32(&eip);
        pop_32(&cs);
        pop_32(&eflags);
        load_seg_reg(SEG_REG_CS, static_cast<uint16_t>(cs));
        EIP = eip;
        write_eflags(eflags, CPL() == 0, true, false, true);
    } else {
        uint16_t ip, cs, flags;
        pop_16(&ip);
        pop_16(&cs);
        pop_16(&flags);
        load_seg_reg(SEG_REG_CS, cs);
        EIP = ip;
        write_flags(flags, CPL() == 0, true);
    }
}
