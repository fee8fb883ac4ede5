// Port I/O with the protected-mode permission check (Intel SDM Vol. 1, 19.5 "I/O
// Permission Bit Map").
#include "config/vm_options.h"
#include "cpu/ops.h"
#include "vm/device.h"
#include "vm/vdbg.h"

uint32_t CCpu::inport(uint16_t port, unsigned size) {
    if (sends(CPU_EVENT_PORT_IN)) {
        uint32_t record[2] = {port, size};
        g_vdbg->send_event(dbg_handle, CPU_EVENT_PORT_IN, record);
    }
    if (m_port_read) return m_port_read[port]->io_read(port, size);
    return m_devices->inp(port, size);
}

// A port write that remaps memory (the chipset's configuration registers behind the
// memory controller's ports: PAM, SMRAM, BIOS decoding; the A20 gate) moves the RAM
// window's generation and makes the next instruction be fetched through the new map.
// Without a RAM window every port write is taken to remap. Any port write may start a
// device that writes memory, so the decoded code is checked again.
void CCpu::outport(uint16_t port, uint32_t value, unsigned size) {
    code_may_change();
    if (sends(CPU_EVENT_PORT_OUT)) {
        uint32_t record[2] = {port, size};
        g_vdbg->send_event(dbg_handle, CPU_EVENT_PORT_OUT, record);
    }
    if (!m_ram) {
        m_devices->outp(port, value, size);
        bytesleft = 0;
        return;
    }
    const uint32_t generation = m_ram->generation;
    if (m_port_write)
        m_port_write[port]->io_write(port, value, size);
    else
        m_devices->outp(port, value, size);
    if (m_ram->generation != generation) bytesleft = 0;
}

unsigned CCpu::allow_io(uint16_t port, unsigned size) {
    if (!tr.cache.valid || (tr.cache.type != 9 && tr.cache.type != 11)) {
        g_vdbg->log_printf("allow_io(): TR doesn't point to a valid 32bit TSS\n");
        return 0;
    }
    if (tr.cache.byte_limit < 103) g_vdbg->panic("allow_io(): TR.limit < 103\n");
    const uint32_t io_base = system_read_word(tr.cache.base + 102);
    if (io_base <= 103) {
        g_vdbg->log_printf("PE is %u\n", cr0_pe);
        g_vdbg->log_printf("VM is %u\n", f_vm);
        g_vdbg->log_printf("CPL is %u\n", CPL());
        g_vdbg->log_printf("IOPL is %u\n", unsigned(iopl));
        g_vdbg->log_printf("addr is %u\n", unsigned(port));
        g_vdbg->log_printf("len is %u\n", size);
        g_vdbg->panic("allow_io(): TR:io_base <= 103\n");
    }
    if (io_base > tr.cache.byte_limit) {
        g_vdbg->log_printf("allow_io(): CPL > IOPL: no IO bitmap defined #GP(0)\n");
        return 0;
    }
    const uint16_t bits = system_read_word(tr.cache.base + io_base + port / 8);
    const unsigned mask = ((1u << size) - 1) << (port & 7);
    return (bits & mask) == 0;
}

#define IO_CHECK(port, size) \
    if (cr0_pe && (f_vm || CPL() > iopl) && !allow_io(port, size)) exception(13, 0, false)

uint8_t CCpu::inp8(uint16_t port) {
    IO_CHECK(port, 1);
    return uint8_t(inport(port, 1));
}
uint16_t CCpu::inp16(uint16_t port) {
    IO_CHECK(port, 2);
    return uint16_t(inport(port, 2));
}
uint32_t CCpu::inp32(uint16_t port) {
    IO_CHECK(port, 4);
    return inport(port, 4);
}
void CCpu::outp8(uint16_t port, uint8_t value) {
    IO_CHECK(port, 1);
    outport(port, value, 1);
}
void CCpu::outp16(uint16_t port, uint16_t value) {
    IO_CHECK(port, 2);
    outport(port, value, 2);
}
void CCpu::outp32(uint16_t port, uint32_t value) {
    IO_CHECK(port, 4);
    outport(port, value, 4);
}
#undef IO_CHECK

void CCpu::IN_ALIb(instruction_t* i) { AL() = inp8(i->imm8); }
void CCpu::IN_ALDX(instruction_t*) { AL() = inp8(DX()); }
void CCpu::IN_eAXIb(instruction_t* i) {
    if (i->operand32)
        EAX = inp32(i->imm8);
    else
        AX() = inp16(i->imm8);
}
void CCpu::IN_eAXDX(instruction_t* i) {
    if (i->operand32)
        EAX = inp32(DX());
    else
        AX() = inp16(DX());
}
void CCpu::OUT_IbAL(instruction_t* i) { outp8(i->imm8, AL()); }
void CCpu::OUT_DXAL(instruction_t*) { outp8(DX(), AL()); }
void CCpu::OUT_IbeAX(instruction_t* i) {
    if (i->operand32)
        outp32(i->imm8, EAX);
    else
        outp16(i->imm8, AX());
}
void CCpu::OUT_DXeAX(instruction_t* i) {
    if (i->operand32)
        outp32(DX(), EAX);
    else
        outp16(DX(), AX());
}
