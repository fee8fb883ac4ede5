// Interrupt and exception delivery (Intel SDM Vol. 3A, chapter 6), the software
// interrupt instructions, BOUND, HLT and the invalid-opcode handlers.
#include "config/vm_options.h"
#include "cpu/cpu.h"
#include "vm/vdbg.h"

namespace {

// The class codes index m_is_exception_OK. ET_DOUBLE_FAULT is 10, beyond the table's three rows,
// so the code tests against ET_PAGE_FAULT before indexing.
enum : uint8_t { ET_BENIGN = 0, ET_CONTRIBUTORY = 1, ET_PAGE_FAULT = 2, ET_DOUBLE_FAULT = 10 };

// Double-fault conditions: Intel SDM Vol. 3A, Table 6-5 (row: first, column: second).
const uint8_t m_is_exception_OK[3][3] = {
    {1, 1, 1},  // benign
    {1, 0, 1},  // contributory
    {1, 0, 0},  // page fault
};

// cls selects the row or column above, error_code says whether protected-mode delivery pushes an
// error code, and set_rf sets EFLAGS.RF before delivery.
struct ExceptionInfo {
    uint8_t cls;
    bool error_code;
    bool set_rf;
};

// Exception classes and error codes: Intel SDM Vol. 3A, Table 6-1.
ExceptionInfo exception_info(unsigned vector) {
    // Vectors 9, 15, 17, 18 and anything above 18 panic but still return a class, so the caller
    // goes on with delivery.
    switch (vector) {
    case 0: return {ET_CONTRIBUTORY, false, true};
    case 1: case 2: case 3: case 4: return {ET_BENIGN, false, false};
    case 5: case 6: case 7: return {ET_BENIGN, false, true};
    case 8: return {ET_DOUBLE_FAULT, true, false};
    case 9:
        g_vdbg->panic("exception(9): unfinished\n");
        return {ET_CONTRIBUTORY, false, true};
    case 10: case 11: case 12: case 13: return {ET_CONTRIBUTORY, true, true};
    case 14: return {ET_PAGE_FAULT, true, true};
    case 15:
        g_vdbg->panic("exception(15): reserved\n");
        return {ET_BENIGN, false, false};
    case 16: return {ET_BENIGN, false, true};
    case 17:
        g_vdbg->panic("exception(): alignment-check, vector 17 unimplemented\n");
        return {ET_BENIGN, false, true};
    case 18:
        g_vdbg->panic("exception(): machine-check, vector 18 unimplemented\n");
        return {ET_BENIGN, false, false};
    default:
        g_vdbg->panic("exception(%u): bad vector\n", vector);
        return {ET_BENIGN, false, false};
    }
}

}  // namespace

void CCpu::interrupt(uint8_t vector, bool is_INT, bool is_error_code, uint16_t error_code) {
    uint32_t event_vector = vector;
    g_vdbg->send_event(dbg_handle, CPU_EVENT_INTERRUPT, &event_vector);
    // bytesleft, pending_debug and event_inhibit are cleared before any stack or register is
    // changed.
    bytesleft = 0;
    pending_debug = 0;
    event_inhibit = 0;
    g_vdbg->log_if_printf(m_options.dbg.interrupts, "interrupt(): vector = %u, INT = %u, EXT = %u\n",
                          vector, is_INT ? 1u : 0u, EXT);
    // CS, SS, EIP and ESP are saved and m_in_delivery is set, so exception() can roll back a
    // delivery that faults partway through, for example on a push.
    save_cs = sregs[SEG_REG_CS];
    save_ss = sregs[SEG_REG_SS];
    save_eip = EIP;
    save_esp = ESP;
    m_in_delivery = true;

    if (!cr0_pe) {
        // Real-address mode: Intel SDM Vol. 3A, 20.1.4 "Interrupt and Exception Handling".
        if (unsigned(vector) * 4 + 3 > idtr.limit) g_vdbg->panic("interrupt(real mode) vector > limit\n");
        // Each real-mode vector is a 4-byte IP:CS pair, and an over-limit vector only panics.
        // FLAGS, CS and IP are pushed in that order, and vector 0x10 reads IP from base+0x40 and
        // CS from base+0x42.
        push_16(static_cast<uint16_t>(read_flags()));
        push_16(sregs[SEG_REG_CS].selector.value);
        push_16(static_cast<uint16_t>(EIP));
        uint16_t ip = system_read_word(idtr.base + 4 * vector);
        uint16_t cs = system_read_word(idtr.base + 4 * vector + 2);
        EIP = ip;  // the 16-bit IP of the vector: EIP[31:16] are cleared
        load_real_mode_seg(SEG_REG_CS, cs);
        // IF, TF, AC and RF are cleared, so the handler starts without maskable interrupts or
        // single-stepping.
        f_if = f_tf = f_ac = f_rf = 0;
        m_in_delivery = false;
        return;
    }

    // The error code is the gate's byte offset (vector*8) with bit 1 set to mark the IDT, so
    // vector 13 gives 0x6A. exception() later puts EXT into bit 0.
    const uint16_t idt_error = static_cast<uint16_t>(vector * 8 + 2);
    // Each gate is 8 bytes, so the last byte of vector n is at n*8+7.
    if (unsigned(vector) * 8 + 7 > idtr.limit) {
        if (m_options.dbg.interrupts) {
            g_vdbg->log_printf("IDT.limit = %04x\n", idtr.limit);
            g_vdbg->log_printf("IDT.base  = %06x\n", idtr.base);
            g_vdbg->log_printf("interrupt vector must be within IDT table limits\n");
            g_vdbg->log_printf("bailing\n");
        }
        g_vdbg->log_printf("interrupt(): vector > idtr.limit\n");
        exception(13, idt_error, false);
    }
    uint32_t dword1 = system_read_dword(idtr.base + 8 * vector);
    uint32_t dword2 = system_read_dword(idtr.base + 8 * vector + 4);
    descriptor_t gate;
    parse_descriptor(dword1, dword2, &gate);
    if (!gate.valid || gate.segment) {
        g_vdbg->panic("interrupt(): gate descriptor is not valid sys seg\n");
        exception(13, idt_error, false);
    }
    // The accepted types are 5, 6, 7, 14 and 15: type 5 takes the task-switch path, and the rest
    // are treated as 16-bit (6, 7) or 32-bit (14, 15) gates below.
    switch (gate.type) {
    case 5: case 6: case 7: case 14: case 15: break;
    default:
        g_vdbg->log_printf("interrupt(): gate.type(%u) != {5,6,7,14,15}\n", gate.type);
        exception(13, idt_error, false);
    }
    // Only software INTs (is_INT) are checked against the gate DPL, and hardware events pass
    // false.
    if (is_INT && gate.dpl < CPL()) exception(13, idt_error, false);
    // Presence is checked after type and DPL, so a bad type with P clear is #GP, not #NP.
    if (!gate.p) {
        g_vdbg->log_printf("interrupt(): p == 0\n");
        exception(11, idt_error, false);
    }

    if (gate.type == 5) {
        selector_t tss_selector;
        descriptor_t tss;
        uint32_t d1, d2;
        // The task switch replaces the register state. The error code then goes onto the new
        // task's stack, with its width taken from the new CS.
        task_gate_target(gate.gate_selector, &tss_selector, &tss, &d1, &d2);
        task_switch(&tss_selector, &tss, 11, d1, d2);
        if (is_error_code) {
            if (sregs[SEG_REG_CS].cache.d_b)
                push_32(error_code);
            else
                push_16(error_code);
        }
        if (EIP > sregs[SEG_REG_CS].cache.byte_limit) {
            g_vdbg->log_printf("exception(): eIP > CS.limit\n");
            exception(13, 0, false);
        }
        m_in_delivery = false;
        return;
    }

    // Types 14 and 15 are 32-bit gates. A 16-bit gate uses only the low half of the offset, so
    // 0x12345678 becomes 0x5678.
    const bool gate32 = gate.type >= 14;
    const uint32_t target = gate32 ? gate.gate_offset : (gate.gate_offset & 0xFFFF);
    selector_t cs_selector;
    parse_selector(gate.gate_selector, &cs_selector);
    // A null target CS faults with error code 0 instead of carrying the selector.
    if ((cs_selector.value & 0xFFFC) == 0) {
        g_vdbg->panic("int_trap_gate(): selector null\n");
        exception(13, 0, false);
    }
    const uint16_t cs_error = cs_selector.value & 0xFFFC;
    uint32_t cd1, cd2;
    fetch_raw_descriptor(&cs_selector, &cd1, &cd2, 13);
    descriptor_t cs_desc;
    parse_descriptor(cd1, cd2, &cs_desc);
    // A gate may only lead to code of equal or higher privilege. A target DPL above CPL is #GP
    // with the selector as the error code.
    if (!cs_desc.valid || !cs_desc.segment || !cs_desc.executable || cs_desc.dpl > CPL()) {
        g_vdbg->log_printf("interrupt(): not code segment\n");
        exception(13, cs_error, false);
    }
    if (!cs_desc.p) {
        g_vdbg->panic("interrupt(): segment not present\n");
        exception(11, cs_error, false);
    }

    // Non-conforming code with a DPL below CPL needs a stack switch to that ring's SS:ESP, taken
    // from the TSS.
    if (!cs_desc.c_ed && cs_desc.dpl < CPL()) {
        g_vdbg->log_if_printf(m_options.dbg.interrupts, "interrupt(): INTERRUPT TO INNER PRIVILEGE\n");
        // From virtual-8086 mode only a ring-0 handler will do (Vol. 2A, "INT n",
        // INTERRUPT-FROM-VIRTUAL-8086-MODE).
        if (f_vm && cs_desc.dpl != 0) exception(13, cs_error, false);
        uint16_t new_ss_raw;
        uint32_t new_esp;
        get_SS_ESP_from_TSS(cs_desc.dpl, &new_ss_raw, &new_esp);
        if ((new_ss_raw & 0xFFFC) == 0) {
            g_vdbg->panic("interrupt(): SS selector null\n");
            exception(10, 0, false);
        }
        selector_t ss_selector;
        parse_selector(new_ss_raw, &ss_selector);
        const uint16_t ss_error = ss_selector.value & 0xFFFC;
        uint32_t sd1, sd2;
        // Passing 10 makes an SS selector beyond its table's limit report #TS.
        fetch_raw_descriptor(&ss_selector, &sd1, &sd2, 10);
        descriptor_t ss_desc;
        parse_descriptor(sd1, sd2, &ss_desc);
        // SS must match the new ring in both RPL and DPL and must be a present, writable data
        // segment. A missing SS gives #SS (vector 12), and the other failures give #TS (vector
        // 10).
        if (ss_selector.rpl != cs_desc.dpl) {
            g_vdbg->panic("interrupt(): SS.rpl != CS.dpl\n");
            exception(10, ss_error, false);
        }
        if (ss_desc.dpl != cs_desc.dpl) {
            g_vdbg->panic("interrupt(): SS.dpl != CS.dpl\n");
            exception(10, ss_error, false);
        }
        if (!ss_desc.valid || !ss_desc.segment || ss_desc.executable || !ss_desc.r_w) {
            g_vdbg->panic("interrupt(): SS not writable data segment\n");
            exception(10, ss_error, false);
        }
        if (!ss_desc.p) {
            g_vdbg->panic("interrupt(): SS not present\n");
            exception(12, ss_error, false);
        }
        const bool vm = f_vm != 0;
        unsigned bytes;
        // A 16-bit frame is five words (SS, SP, FLAGS, CS, IP), which is 10 bytes, or 12 with an
        // error code. From v86 the four data selectors add 8 more. A 32-bit gate doubles every
        // entry: 20/24 bytes, or 36/40 from v86.
        if (!gate32) {
            bytes = vm ? (is_error_code ? 20 : 18) : (is_error_code ? 12 : 10);
        } else {
            bytes = vm ? (is_error_code ? 40 : 36) : (is_error_code ? 24 : 20);
        }
        // Checked before anything changes: #SS names the new stack (Vol. 2A, "INT n").
        if (!can_push(&ss_desc, new_esp, bytes)) {
            g_vdbg->log_printf("interrupt(): new stack doesn't have room for %u bytes\n", bytes);
            exception(12, ss_error, false);
        }
        // The target offset is checked against the new CS limit before any register changes.
        if (target > cs_desc.byte_limit) {
            g_vdbg->panic("interrupt(): gate eIP > CS.limit\n");
            exception(13, 0, false);
        }
        // The old SS:ESP, CS:EIP and EFLAGS are captured before load_ss and load_cs replace them,
        // because they are pushed onto the new stack afterwards.
        const uint16_t old_ss = sregs[SEG_REG_SS].selector.value;
        const uint32_t old_esp = ESP;
        const uint16_t old_cs = sregs[SEG_REG_CS].selector.value;
        const uint32_t old_eip = EIP;
        const uint32_t old_eflags = read_eflags();
        load_ss(&ss_selector, &ss_desc, cs_desc.dpl);
        // A 16-bit new stack updates only SP, and the upper half of ESP keeps its old value.
        if (ss_desc.d_b)
            ESP = new_esp;
        else
            SP() = static_cast<uint16_t>(new_esp);
        load_cs(&cs_selector, &cs_desc, cs_desc.dpl);
        EIP = target;
        if (!gate32) {
            // From virtual-8086 mode through a 16-bit gate every push is a word, the
            // four data segment registers too (Vol. 2A, "INT n",
            // INTERRUPT-FROM-VIRTUAL-8086-MODE); FLAGS keeps no VM bit, so the
            // handler must build a 32-bit frame itself before an IRETD to v86.
            if (vm) {
                push_16(sregs[SEG_REG_GS].selector.value);
                push_16(sregs[SEG_REG_FS].selector.value);
                push_16(sregs[SEG_REG_DS].selector.value);
                push_16(sregs[SEG_REG_ES].selector.value);
                // Once their values are on the stack, GS, FS, DS and ES get null selectors with
                // invalid caches, so the ring-0 handler never holds the v86 segment values.
                for (unsigned s : {SEG_REG_GS, SEG_REG_FS, SEG_REG_DS, SEG_REG_ES}) {
                    sregs[s].selector = {};
                    sregs[s].cache.valid = 0;
                }
            }
            push_16(old_ss);
            push_16(static_cast<uint16_t>(old_esp));
            push_16(static_cast<uint16_t>(old_eflags));
            push_16(old_cs);
            push_16(static_cast<uint16_t>(old_eip));
            // The error code, when present, is pushed last so it sits at the top of the new stack.
            if (is_error_code) push_16(error_code);
        } else {
            if (vm) {
                // On a 32-bit gate each selector takes a full dword slot.
                push_32(sregs[SEG_REG_GS].selector.value);
                push_32(sregs[SEG_REG_FS].selector.value);
                push_32(sregs[SEG_REG_DS].selector.value);
                push_32(sregs[SEG_REG_ES].selector.value);
                for (unsigned s : {SEG_REG_GS, SEG_REG_FS, SEG_REG_DS, SEG_REG_ES}) {
                    sregs[s].selector = {};
                    sregs[s].cache.valid = 0;
                }
            }
            push_32(old_ss);
            push_32(old_esp);
            push_32(old_eflags);
            push_32(old_cs);
            push_32(old_eip);
            if (is_error_code) push_32(error_code);
        }
    } else if (cs_desc.c_ed || cs_desc.dpl == CPL()) {
        // Same-privilege entry is refused from virtual-8086 mode with #GP carrying the CS
        // selector.
        if (f_vm) exception(13, cs_error, false);
        g_vdbg->log_if_printf(m_options.dbg.interrupts, "int_trap_gate286(): INTERRUPT TO SAME PRIVILEGE\n");
        // There is no stack switch: three words or dwords go on the current stack, plus one for an
        // error code. That makes 6 or 8 bytes for 16-bit gates and 12 or 16 for 32-bit gates.
        unsigned bytes = gate32 ? (is_error_code ? 16 : 12) : (is_error_code ? 8 : 6);
        if (!can_push(&sregs[SEG_REG_SS].cache, ESP, bytes)) {
            g_vdbg->log_printf("interrupt(): stack doesn't have room\n");
            exception(12, 0, false);
        }
        if (target > cs_desc.byte_limit) {
            g_vdbg->panic("interrupt(): IP > cs descriptor limit\n");
            exception(13, 0, false);
        }
        if (gate32) {
            push_32(read_eflags());
            push_32(sregs[SEG_REG_CS].selector.value);
            push_32(EIP);
            if (is_error_code) push_32(error_code);
        } else {
            push_16(static_cast<uint16_t>(read_flags()));
            push_16(sregs[SEG_REG_CS].selector.value);
            push_16(static_cast<uint16_t>(EIP));
            if (is_error_code) push_16(error_code);
        }
        // CS is loaded with the current CPL, so a conforming handler keeps running at the caller's
        // privilege.
        load_cs(&cs_selector, &cs_desc, static_cast<uint8_t>(CPL()));
        EIP = target;
    } else {
        g_vdbg->log_printf("interrupt: bad descriptor\n");
        g_vdbg->log_printf("c_ed=%u, descriptor.dpl=%u, CPL=%u\n", cs_desc.c_ed, cs_desc.dpl, CPL());
        g_vdbg->log_printf("cs.segment = %u\n", cs_desc.segment);
        exception(13, cs_error, false);
    }
    // Interrupt gates (6, 14) clear IF, and trap gates (7, 15) keep it. TF, NT, VM and RF are
    // cleared for every non-task gate, since the task path has already returned.
    if (gate.type == 6 || gate.type == 14) f_if = 0;
    f_tf = f_nt = f_vm = f_rf = 0;
    m_in_delivery = false;
}

// exception() never returns to its caller: it ends by throwing CpuException, with 0 for shutdown
// and 1 after a delivery.
void CCpu::exception(unsigned vector, uint16_t error_code, bool is_INT) {
    uint32_t event_vector = vector;
    g_vdbg->send_event(dbg_handle, CPU_EVENT_EXCEPTION, &event_vector);
    bytesleft = 0;
    g_vdbg->log_if_printf(m_options.dbg.exceptions, "cpu::exception[%02X]: exception occured\n", vector);

    // A fault raised while an event was being delivered: undo the partial delivery.
    if (fault_count > 0 || m_in_delivery) {
        sregs[SEG_REG_CS] = save_cs;
        sregs[SEG_REG_SS] = save_ss;
        EIP = save_eip;
        ESP = save_esp;
    }
    m_in_delivery = false;
    // fault_count counts nested exceptions since the last finished delivery and is reset only
    // after interrupt() returns below.
    ++fault_count;
    // A third nested exception ends with CpuException{0} before anything is delivered.
    if (fault_count >= 3) {
        g_vdbg->panic("cpu::exception: 3rd exception with no resolution\n");
        throw CpuException{0};
    }
    if (fault_count == 2 && fault_class[0] == ET_DOUBLE_FAULT) {
        // A fault while delivering a double fault: the processor shuts down (Intel
        // SDM Vol. 3A, 6.15, interrupt 8), which the board turns into a reset.
        g_vdbg->panic("cpu::exception: tripple fault encountered\n");
        throw CpuException{0};
    }
    // EIP and ESP go back to the start of the faulting instruction, so the frame built for the
    // handler points at that instruction.
    EIP = start_eip;
    ESP = start_esp;

    ExceptionInfo info = exception_info(vector);
    // Bit 0 is replaced with EXT for every vector except 14, whose error code has its own bit
    // layout, so 0x6A with EXT 1 becomes 0x6B. EXT is then set to 1, so any exception raised
    // during this delivery is marked external.
    if (vector != 14) error_code = static_cast<uint16_t>((error_code & 0xFFFE) | EXT);
    EXT = 1;
    bool push_error = info.error_code;
    // For a nested exception the class pair decides between serial delivery and a double fault. If
    // either class is beyond ET_PAGE_FAULT, the pair counts as deliverable and the table is not
    // read. For example, #GP while delivering #NP finds table[1][1] = 0 and becomes #DF.
    if (fault_count >= 2) {
        uint8_t first = fault_class[0];
        bool ok = first > ET_PAGE_FAULT || info.cls > ET_PAGE_FAULT ||
                  m_is_exception_OK[first][info.cls];
        if (ok) {
            fault_class[1] = info.cls;
        } else {
            // Converting to a double fault means vector 8, an error code of 0 that is always
            // pushed, and no RF.
            fault_class[1] = ET_DOUBLE_FAULT;
            vector = 8;
            error_code = 0;
            push_error = true;
            info.set_rf = false;
        }
    } else {
        fault_class[0] = info.cls;
    }
    if (info.set_rf) f_rf = 1;
    // Real-address delivery pushes no error code, so error_code is dropped there.
    if (cr0_pe)
        interrupt(static_cast<uint8_t>(vector), is_INT, push_error, error_code);
    else
        interrupt(static_cast<uint8_t>(vector), is_INT, false, 0);
    // After a completed delivery the nesting count is cleared, and the throw abandons the rest of
    // the instruction that raised the exception.
    fault_count = 0;
    throw CpuException{1};
}

// ---------------- handlers ----------------

namespace {
void far_transfer_event(CCpu* cpu, uint32_t kind) {
    // The record holds the kind, then the CS selector and EIP as they stand after the transfer.
    uint32_t record[3] = {kind, cpu->sregs[SEG_REG_CS].selector.value, cpu->EIP};
    g_vdbg->send_event(cpu->dbg_handle, CPU_EVENT_FAR_TRANSFER, record);
}
}  // namespace

// ICEBP (F1h) raises a debug trap like a hardware debug event: no gate DPL check and
// no IOPL check in virtual-8086 mode (Intel SDM Vol. 2A, INT n/INTO/INT3/INT1).
void CCpu::INT1(instruction_t*) {
    interrupt(1, false, false, 0);
    far_transfer_event(this, 4);
}

void CCpu::INT3(instruction_t*) {
    interrupt(3, true, false, 0);
    far_transfer_event(this, 4);
}

void CCpu::INT_Ib(instruction_t* i) {
    // In virtual-8086 mode INT n needs IOPL 3, or it raises #GP(0). INT3 and INT1 have no such
    // check here.
    if (f_vm && iopl < 3) exception(13, 0, false);
    interrupt(i->imm8, true, false, 0);
    far_transfer_event(this, 4);
}

void CCpu::INTO(instruction_t*) {
    if (f_vm) g_vdbg->panic("soft_int: v8086 mode unsupported\n");
    // INTO is a no-op unless OF is set.
    if (!get_OF()) return;
    interrupt(4, true, false, 0);
    far_transfer_event(this, 4);
}

void CCpu::BOUND_GvMa(instruction_t* i) {
    if (i->mod == 0xC0) {
        g_vdbg->panic("bound: op2 must be mem ref\n");
        UndefinedOpcode(i);
    }
    bool out;
    if (i->operand32) {
        // The bounds are signed and inclusive: with lo = -5 and hi = 10, the values -5 and 10
        // pass, while 11 raises #BR (vector 5).
        int32_t v = static_cast<int32_t>(gen_reg[i->nnn]);
        int32_t lo = static_cast<int32_t>(read_virtual_dword(i->segment_index, i->effective_address));
        int32_t hi = static_cast<int32_t>(read_virtual_dword(i->segment_index, i->effective_address + 4));
        out = v < lo || v > hi;
    } else {
        int16_t v = static_cast<int16_t>(reg16(i->nnn));
        int16_t lo = static_cast<int16_t>(read_virtual_word(i->segment_index, i->effective_address));
        // With 16-bit addressing the upper bound's offset wraps within 64 KB, so 0xFFFF + 2 reads
        // from 0x0001.
        int16_t hi = static_cast<int16_t>(
            read_virtual_word(i->segment_index, i->address32 ? i->effective_address + 2
                                                            : static_cast<uint16_t>(i->effective_address + 2)));
        out = v < lo || v > hi;
    }
    if (out) {
        g_vdbg->log_printf("BOUND: fails bounds test\n");
        exception(5, 0, false);
    }
}

void CCpu::HLT(instruction_t*) {
    // With interrupts off this is the firmware's deliberate final halt (the headless
    // driver's --until-halt stop), so it is only logged; with interrupts on the
    // operator is asked.
    if (sregs[SEG_REG_CS].selector.value == 0xF000) {
        if (f_if)
            g_vdbg->panic("CPU::HTL: HALT instruction encountered in code segment CS = 0xF000 (BIOS?)\n");
        else
            g_vdbg->log_printf("CPU::HTL: HALT instruction encountered in code segment CS = 0xF000 (BIOS?)\n");
    }
    if (CPL() != 0) exception(13, 0, false);
    if (!f_if) g_vdbg->log_printf("CPU::HLT: WARNING: HLT instruction with IF = 0!\n");
    // HLT does not wait here; it records the halt as bit 31 of pending_debug and raises
    // event_pending.
    pending_debug |= 0x80000000u;
    event_pending = 1;
}

void CCpu::OpcodeError(instruction_t* i) {
    g_vdbg->panic("CCpu::OpcodeError: opcode=0x%02X\n", i->opcode);
    UndefinedOpcode(i);
}

void CCpu::UndefinedOpcode(instruction_t* i) {
    // Opcode 0x63 is left out of this log line; for every opcode the result is the same #UD.
    if (i->opcode != 0x63)
        g_vdbg->log_if_printf(m_options.dbg.emulator,
                              "CPU::UndefinedOpcode: 0x%02X causes exception 6 (#UD)\n", i->opcode);
    exception(6, 0, false);
}

// More than 15 bytes of prefixes, opcode and operands: #GP(0) (Intel SDM Vol. 3A, 6.15).
void CCpu::InstructionTooLong(instruction_t* i) {
    g_vdbg->log_if_printf(m_options.dbg.emulator,
                          "CPU: instruction longer than 15 bytes at opcode 0x%02X causes #GP(0)\n",
                          i->opcode);
    exception(13, 0, false);
}

// Like OpcodeError, this panics first and then takes the ordinary #UD path.
void CCpu::ResolveError(instruction_t* i) {
    g_vdbg->panic("ResolveError: opcode=0x%02X\n", i->opcode);
    UndefinedOpcode(i);
}
