// Entry from the processor, instruction dispatch, exception bookkeeping, operand access.
#include "cpu/fpu/fpu.h"

#include "cpu/cpu.h"
#include "vm/device.h"
#include "vm/vdbg.h"

using namespace x87;

// ---- processor entries ----

// ESC with CR0.EM or CR0.TS raises #NM before the unit sees the instruction (Intel
// SDM Vol. 3A, 2.5, table 2-2).
#define DEFINE_ESC(NAME)                                  \
    void CCpu::NAME(instruction_t* i) {                   \
        if (cr0_em || cr0_ts) exception(7, 0, false);     \
        fpu.execute(i);                                   \
    }
DEFINE_ESC(ESC0)
DEFINE_ESC(ESC1)
DEFINE_ESC(ESC2)
DEFINE_ESC(ESC3)
DEFINE_ESC(ESC4)
DEFINE_ESC(ESC5)
DEFINE_ESC(ESC6)
DEFINE_ESC(ESC7)
#undef DEFINE_ESC

// WAIT raises #NM only when both CR0.TS and CR0.MP are set.
void CCpu::FWAIT(instruction_t*) {
    if (cr0_ts && cr0_mp) exception(7, 0, false);
    fpu.wait();
}

// ---- state ----

void CFpu::init() {
    m_ignne = false;
    control_word = 0x037F;
    status_word = 0;
    top = 0;
    tag_word = 0xFFFF;
    instruction_offset = 0;
    operand_offset = 0;
    operand_selector &= ~0xFFFFu;
    code_selector_opcode &= ~0x07FFFFFFu;
}

void CFpu::raise(unsigned flags) {
    if (!flags) return;
    if (flags & FLAG_BAD_PRECISION) {
        internal_error(0x231);
        return;
    }
    status_word |= static_cast<uint16_t>(flags & 0x7F);
    if (flags & FLAG_C1)
        status_word |= 0x0200;
    else if (flags & (FLAG_PE | FLAG_SF))
        clear_c1();
    if (status_word & 0x3F & ~control_word) status_word |= 0x8080;
}

// Precision control 01b is reserved: the rounding cannot proceed. The unit records
// every exception flag with ES so that the next waiting instruction reports it.
void CFpu::internal_error(unsigned code) {
    status_word |= 0x82FF;
    (void)code;  // the log line carries the message's own format, unexpanded
    g_vdbg->log_printf("printk not complete: %s\n", "FPU emulator: Internal error type 0x%04x\n");
}

bool CFpu::commit(unsigned i, Fp80 value, unsigned flags) {
    if (stops(flags)) {
        raise(flags);
        return false;
    }
    write_reg(i, value);
    raise(flags);
    return true;
}

bool CFpu::push_check() {
    if (empty(7)) return true;
    raise(FLAG_IE | FLAG_SF | FLAG_C1);
    if (control_word & FLAG_IE) {
        push(kIndefinite);
    }
    return false;
}

void CFpu::underflow(unsigned i) {
    stack_fault_underflow();
    if (control_word & FLAG_IE) write_reg(i, kIndefinite);
}

// An unmasked exception stands (ES set): a waiting instruction reports it instead of
// executing. With CR0.NE the processor raises #MF. Without it the processor asserts
// FERR# and freezes before the instruction until an interrupt comes (Intel SDM Vol. 1,
// D.2.1); the chipset turns FERR# into IRQ 13 (ICH2 datasheet, FERR#/IGNNE# and the
// coprocessor error register at F0h). The handler's FNCLEX (or FNINIT) clears the
// error, and after IRET the instruction runs again. Once the chipset asserts IGNNE#
// the error is ignored until it is cleared.
bool CFpu::error_pending_stops() {
    CCpu& c = *m_cpu;
    if (c.cr0_ne) c.exception(16, 0, false);
    if (m_ignne) return false;
    if (c.m_devices) c.m_devices->trigger_irq(13);
    c.EIP = c.exec_eip;
    c.revalidate_prefetch_q();
    c.pending_debug |= 0x80000000u;
    c.event_pending = 1;
    return true;
}

void CFpu::wait() {
    if (status_word & 0x0080)
        error_pending_stops();
    else
        m_ignne = false;
}

void CFpu::illegal() { g_vdbg->panic("math_abort: SIGILL not implemented yet.\n"); }

// ---- operand access: the instruction's segment, with its limit and paging checks ----

void CFpu::check_read(uint32_t offset, unsigned len) { m_cpu->read_virtual_checks(&m_cpu->sregs[m_seg], offset, len); }
void CFpu::check_write(uint32_t offset, unsigned len) { m_cpu->write_virtual_checks(&m_cpu->sregs[m_seg], offset, len); }
uint8_t CFpu::rd8(uint32_t offset) { return m_cpu->read_virtual_byte(m_seg, offset); }
uint16_t CFpu::rd16(uint32_t offset) { return m_cpu->read_virtual_word(m_seg, offset); }
uint32_t CFpu::rd32(uint32_t offset) { return m_cpu->read_virtual_dword(m_seg, offset); }
uint64_t CFpu::rd64(uint32_t offset) { return m_cpu->read_virtual_qword(m_seg, offset); }
void CFpu::wr8(uint32_t offset, uint8_t v) { m_cpu->write_virtual_byte(m_seg, offset, v); }
void CFpu::wr16(uint32_t offset, uint16_t v) { m_cpu->write_virtual_word(m_seg, offset, v); }
void CFpu::wr32(uint32_t offset, uint32_t v) { m_cpu->write_virtual_dword(m_seg, offset, v); }
void CFpu::wr64(uint32_t offset, uint64_t v) { m_cpu->write_virtual_qword(m_seg, offset, v); }

// ---- dispatch ----

// Register forms (ModRM C0h-FFh).
void CFpu::register_form(unsigned opcode, unsigned modrm) {
    const unsigned reg = (modrm >> 3) & 7;
    operand_offset = 0;
    operand_selector = (operand_selector & ~0xFFFFu) | m_cpu->sregs[SEG_REG_DS].selector.value;
    const unsigned r = modrm & 7;
    switch (opcode) {
    case 0xD8:
    case 0xDC:
    case 0xDE: arith_reg(opcode, reg, r); break;
    case 0xD9: d9_group(reg, r); break;
    case 0xDA:
        if (reg < 4)
            fcmov(reg, false, r);
        else if (modrm == 0xE9)
            compare_reg(1, 2, true);
        else
            illegal();
        break;
    case 0xDB:
        if (reg < 4) {
            fcmov(reg, true, r);
            break;
        }
        if (reg == 5 || reg == 6) {
            compare_eflags(r, false, reg == 5);
            break;
        }
        if (reg != 4) {
            illegal();
            break;
        }
        switch (r) {
        case 0:  // FNENI, FNDISI, FNSETPM: 8087 and 80287 controls, no effect
        case 1:
        case 4: break;
        case 2:
            status_word &= 0x7F00;
            m_no_pointer_update = true;
            break;
        case 3:
            init();
            m_no_pointer_update = true;
            break;
        default: illegal(); break;
        }
        break;
    case 0xDD:
        switch (reg) {
        case 0: set_tag(phys(r), 3); break;
        case 1: fxch(r, true); break;
        case 2: fst_sti(r, false); break;
        case 3: fst_sti(r, true); break;
        case 4: compare_reg(r, 0, true); break;
        case 5: compare_reg(r, 1, true); break;
        default: illegal(); break;
        }
        break;
    default:  // DF
        switch (reg) {
        case 0:  // FFREEP
            set_tag(phys(r), 3);
            pop();
            break;
        case 1: fxch(r, true); break;
        case 2:
        case 3: fst_sti(r, true); break;
        case 4:
            if (r == 0) {
                m_cpu->AX() = status();
                m_no_pointer_update = true;
            } else {
                illegal();
            }
            break;
        case 5:
        case 6: compare_eflags(r, true, reg == 5); break;
        default: illegal(); break;
        }
        break;
    }
}

void CFpu::execute(instruction_t* i) {
    m_i = i;
    m_no_pointer_update = false;
    const unsigned opcode = i->opcode & 0xFF;
    const unsigned modrm = i->modrm_byte & 0xFF;
    const unsigned reg = (modrm >> 3) & 7;
    const bool memory = i->mod != 0xC0;
    // The no-wait forms: FNCLEX, FNINIT and their neighbours, FNSTSW AX, FNSTENV,
    // FNSTCW, FNSAVE, FNSTSW m16.
    const bool no_wait = memory ? ((opcode == 0xD9 || opcode == 0xDD) && reg >= 6)
                                : ((opcode == 0xDB || opcode == 0xDF) && reg == 4);
    if (!no_wait && (status_word & 0x0080) && error_pending_stops()) return;
    if (!(status_word & 0x0080)) m_ignne = false;
    if (memory) {
        m_ea = i->effective_address;
        m_seg = i->segment_index;
        if (opcode & 1) {
            load_store(opcode, reg, i->operand32 != 0);
        } else {
            arith_mem(opcode, reg);
        }
        if (!m_no_pointer_update) {
            operand_offset = m_ea;
            operand_selector = (operand_selector & ~0xFFFFu) | m_cpu->sregs[m_seg].selector.value;
        }
    } else {
        register_form(opcode, modrm);
    }
    if (!m_no_pointer_update) {
        instruction_offset = m_cpu->exec_eip;
        code_selector_opcode = m_cpu->sregs[SEG_REG_CS].selector.value | (((opcode & 7) << 8 | modrm) << 16);
    }
}
