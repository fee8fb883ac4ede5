// Processor construction, reset, the run loop with its asynchronous events, the
// prefetch window and instruction execution.
#include "cpu/cpu.h"

#include <cstdio>
#include <cstring>

#include "config/vm_options.h"
#include "vm/device.h"
#include "vm/pc_system.h"
#include "vm/vdbg.h"

CCpu::CCpu(CPcSystem* machine) : m_machine(machine) {
    m_dcache = new DecodeCacheEntry[DECODE_CACHE_SIZE]();
    std::memset(gen_reg, 0, sizeof gen_reg);
    std::memset(msr, 0, sizeof msr);
    cpu_mode = EXEC_STEP;
    dbg_handle = g_vdbg->get_vdebugger_handle(_IDVD_CpuVirtualDebugger);
    if (dbg_handle != 0)
        g_vdbg->panic("CPU:initialization: CPU VDebugger is not the first in the debuggers list");
    reset(11);
    CCpu* self = this;
    g_vdbg->send_event_u(dbg_handle, CPU_EVENT_CREATED, &self);
}

CCpu::~CCpu() {
    print_all();
    g_vdbg->log_if_printf(g_vm_options.dbg.thread, "dbg.thread: CCpu::~CCpu()\n");
    g_vdbg->send_event_u(dbg_handle, CPU_EVENT_DESTROYED, nullptr);
    delete[] m_dcache;
}

static void set_data_segment(bx_segment_reg_t& s, uint16_t selector, uint32_t base, bool code) {
    s = {};
    s.selector.value = selector;
    s.selector.index = selector >> 3;
    s.cache.valid = 1;
    s.cache.p = 1;
    s.cache.segment = 1;
    s.cache.type = 3;
    s.cache.executable = code;
    s.cache.r_w = 1;
    s.cache.accessed = 1;
    s.cache.base = base;
    s.cache.limit = 0xFFFF;
    s.cache.byte_limit = 0xFFFF;
}

// Power-on/INIT state: Intel SDM Vol. 3A, 9.1.1 "Processor State After Reset"
// (Table 9-1), with EDX holding the family/model signature 0500h.
void CCpu::reset(unsigned) {
    std::memset(gen_reg, 0, sizeof gen_reg);
    EDX = 0x00000500;
    for (unsigned r = 0; r < 8; ++r)
        for (unsigned b = 0; b < 16; ++b) xmm[r][b] = static_cast<uint8_t>(16 * r + b);
    EIP = start_eip = 0xFFF0;
    exec_eip = 0;
    last_length = 0;

    lazy_flags_status = 0;
    f_pf = f_cf = f_af = f_zf = f_sf = f_of = 0;
    f_b1 = 1;
    f_b3 = f_b5 = 0;
    f_tf = f_if = f_df = 0;
    iopl = 0;
    f_nt = f_b15 = f_rf = f_vm = f_ac = f_id = 0;

    event_inhibit = 0;
    pending_debug = 0;
    EXT = 0;
    fault_count = 0;
    m_in_delivery = false;

    set_data_segment(sregs[BX_SEG_REG_CS], 0xF000, 0xFFFF0000, true);
    for (unsigned s : {BX_SEG_REG_ES, BX_SEG_REG_SS, BX_SEG_REG_DS, BX_SEG_REG_FS, BX_SEG_REG_GS})
        set_data_segment(sregs[s], 0, 0, false);

    gdtr.base = 0;
    gdtr.limit = 0;
    idtr.base = 0;
    idtr.limit = 0x3FF;
    ldtr = {};
    ldtr.cache.type = 2;
    ldtr.cache.limit = 0xFFFF;
    ldtr.cache.byte_limit = 0xFFFF;
    tr = {};

    dr0 = dr1 = dr2 = dr3 = 0;
    dr6 = 0xFFFF0FF0;
    dr7 = 0x00000400;
    cr0 = 0x60000010;
    cr0_pg = cr0_am = cr0_wp = cr0_ne = cr0_ts = cr0_em = cr0_mp = cr0_pe = 0;
    cr0_cd = cr0_nw = 1;
    cr2 = cr3 = cr4 = 0;
    std::memset(msr, 0, sizeof msr);

    smm_active = 0;
    SMBASE = 0x00030000;
    auto_halt_restart = 0;
    if (m_machine) m_machine->intr = 0;

    TLB_init();
    bytesleft = 0;
    fetch_ptr = nullptr;
    m_window_host = nullptr;
    window_linear_page = window_phys_page = window_phys_end = 0;

    need_decode = 1;
    instr_count = 0;
    apic_icr_low = apic_icr_high = 0;
}

void CCpu::tick() { m_machine->tick(); }

void CCpu::send_linear_event(int event, uint32_t linear) {
    g_vdbg->send_event(dbg_handle, event, &linear);
}

void CCpu::multiStep(unsigned count) {
    for (uint64_t passes = 2ull * count; passes != 0; --passes) {
        try {
            if (need_decode) {
                start_eip = EIP;
                start_esp = ESP;
                EXT = 0;
                fault_count = 0;
                if (event_pending && !handle_async_event()) continue;
                if (f_rf) {
                    f_rf = 0;
                } else if (dr7 & 0xFF) {
                    unsigned hit = hwdebug_compare(cs_base() + EIP, 1, 0, 0);
                    if (hit) {
                        pending_debug |= hit;
                        event_pending = 1;
                        if (!(event_inhibit & 2)) {
                            dr6 = pending_debug;
                            exception(1, 0, false);
                        }
                    }
                }
                event_inhibit = 0;
                decode_current();
                need_decode = 0;
                send_linear_event(CPU_EVENT_DECODED, cs_base() + EIP);
                if (cpu_mode == EXEC_STEP) return;
            }
            need_decode = 1;
            execute_current();
            send_linear_event(CPU_EVENT_EXECUTED, cs_base() + EIP);
            ++instr_count;
        } catch (const CpuException& e) {
            if (e.code == 0) {
                reset(10);
                return;
            }
        }
    }
}

bool CCpu::handle_async_event() {
    if (pending_debug & 0x80000000u) {
        if (m_machine->intr && f_if) {
            pending_debug = 0;
            event_inhibit = 0;
        } else if (!(m_machine->smi_pending && !smm_active)) {  // an SMI also wakes HLT
            tick();
            return false;
        }
    }
    if (pending_debug & 0x8000) {
        dr6 |= pending_debug;
        exception(1, 0, false);
    }
    if (m_machine->smi_pending && !smm_active) {
        m_machine->smi_pending = 0;
        enter_SMM();
    }
    if (pending_debug && !(event_inhibit & 2)) {
        dr6 |= pending_debug;
        exception(1, 0, false);
    }
    if (!(event_inhibit & 1)) {
        if (m_machine->intr && f_if) {
            uint8_t vector = m_devices->IAC();
            fault_count = 0;
            EXT = 1;
            interrupt(vector, false, false, 0);
        } else if (m_machine->hrq) {
            m_machine->raise_HLDA();
        }
    }
    if (f_tf) pending_debug |= 0x4000;
    if (!((m_machine->intr && f_if) || pending_debug || m_machine->hrq || f_tf)) event_pending = 0;
    return true;
}

void CCpu::prefetch(uint32_t eip) {
    uint32_t linear = cs_base() + eip;
    window_linear_page = linear & 0xFFFFF000u;
    if (eip > sregs[BX_SEG_REG_CS].cache.byte_limit)
        g_vdbg->panic("CPU::prefetch: EIP = %08X > CS.limit = %08X\n", eip,
                      sregs[BX_SEG_REG_CS].cache.byte_limit);
    uint32_t physical = cr0_pg ? itranslate_linear(linear, CPL() == 3) : linear;
    window_phys_page = physical & 0xFFFFF000u;
    window_phys_end = physical | 0xFFF;
    bytesleft = 0x1000 - (physical & 0xFFF);
    fetch_ptr = m_devices->get_fetch_ptr(physical);
    m_window_host = fetch_ptr ? fetch_ptr - (physical & 0xFFF) : nullptr;
    if (!fetch_ptr) {
        static char text[128];
        bytesleft = 0;
        std::snprintf(text, sizeof text,
                      "CPU::prefetch: get_fetch_ptr() returned ZERO at physicall address = 0x%08X\n",
                      physical);
        throw static_cast<const char*>(text);
    }
}

// The window's host page is contiguous (get_fetch_ptr returns a pointer valid to the
// end of the 4-KB page), so a target in the same linear page only moves the pointer.
void CCpu::revalidate_prefetch_q() {
    uint32_t linear = cs_base() + EIP;
    if (m_window_host && (linear & 0xFFFFF000u) == window_linear_page) {
        uint32_t offset = linear & 0xFFF;
        fetch_ptr = m_window_host + offset;
        bytesleft = 0x1000 - offset;
    } else {
        bytesleft = 0;
    }
}

// Compares the cached instruction's bytes with the bytes at the fetch pointer; with a
// full 16 bytes available both are read as two words and masked to the length.
static inline bool same_bytes(const uint8_t* cached, const uint8_t* code, unsigned len, unsigned avail) {
    if (avail < 16) return std::memcmp(cached, code, len) == 0;
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, cached, 8);
    std::memcpy(&a1, cached + 8, 8);
    std::memcpy(&b0, code, 8);
    std::memcpy(&b1, code + 8, 8);
    const uint64_t m0 = len >= 8 ? ~uint64_t(0) : (uint64_t(1) << (len * 8)) - 1;
    const uint64_t m1 = len >= 16 ? ~uint64_t(0) : len <= 8 ? 0 : (uint64_t(1) << ((len - 8) * 8)) - 1;
    return ((a0 ^ b0) & m0) == 0 && ((a1 ^ b1) & m1) == 0;
}

void CCpu::decode_current() {
    if (bytesleft == 0) prefetch(EIP);
    const unsigned is_32 = sregs[BX_SEG_REG_CS].cache.d_b;
    DecodeCacheEntry& e =
        m_dcache[(reinterpret_cast<uintptr_t>(fetch_ptr) ^ (reinterpret_cast<uintptr_t>(fetch_ptr) >> 12)) &
                 (DECODE_CACHE_SIZE - 1)];
    if (e.ptr == fetch_ptr && e.is_32 == is_32 && e.instr.length <= bytesleft &&
        same_bytes(e.instr.bytes, fetch_ptr, e.instr.length, bytesleft)) {
        m_cur = &e.instr;
    } else if (fetch_decode(fetch_ptr, &e.instr, bytesleft, is_32)) {
        e.ptr = fetch_ptr;
        e.is_32 = is_32;
        m_cur = &e.instr;
    } else {
        e.ptr = nullptr;
        // The instruction runs past the end of the page: finish it from the next one.
        m_cur = &m_instr;
        unsigned remaining = bytesleft;
        std::memcpy(m_cross_buffer, fetch_ptr, remaining);
        prefetch(EIP + remaining);
        if (bytesleft < 16) g_vdbg->panic("fetch_decode: bytesleft == 0 after prefetch\n");
        unsigned fill = 16 - remaining;
        if (fill > bytesleft) fill = bytesleft;
        std::memcpy(m_cross_buffer + remaining, fetch_ptr, fill);
        if (!fetch_decode(m_cross_buffer, &m_instr, remaining + fill, is_32)) {
            g_vdbg->panic("fetchdecode: cross boundary: ret == 0\n");
            m_instr.handler = &CCpu::OpcodeError;
            m_instr.ea_routine = nullptr;
            m_instr.length = remaining + fill;
            bytesleft = 0;
            return;
        }
        unsigned used = m_instr.length - remaining;
        fetch_ptr += used;
        bytesleft -= used;
        if (m_instr.ea_routine) (this->*m_instr.ea_routine)(&m_instr);
        return;
    }
    fetch_ptr += m_cur->length;
    bytesleft -= m_cur->length;
    if (m_cur->ea_routine) (this->*m_cur->ea_routine)(m_cur);
}

void CCpu::execute_current() {
    instruction_t* i = m_cur;
    if (i->repeat_prefix && (i->attributes & BX_REPEATABLE)) {
        execute_repeated();
        return;
    }
    last_length = static_cast<uint8_t>(i->length);
    exec_eip = EIP;
    EIP += i->length;
    (this->*i->handler)(i);
    tick();
}

// REP/REPE/REPNE: one handler call and one tick per element; EIP stays at the
// instruction until the count runs out, so a fault or an event restarts it with the
// remaining count.
void CCpu::execute_repeated() {
    instruction_t* i = m_cur;
    last_length = static_cast<uint8_t>(i->length);
    exec_eip = EIP;
    const bool a32 = i->address32;
    const bool zf_terminated = (i->attributes & BX_REPE_REPNE) != 0;
    for (;;) {
        if ((a32 ? ECX : CX()) == 0) break;
        (this->*i->handler)(i);
        if (a32)
            --ECX;
        else
            --CX();
        if (zf_terminated) {
            unsigned zf = get_ZF();
            if (i->repeat_prefix == 0xF3 && !zf) break;
            if (i->repeat_prefix == 0xF2 && zf) break;
        }
        tick();
        if (event_pending) {
            bytesleft = 0;
            return;
        }
    }
    EIP += i->length;
    event_pending = 1;
    tick();
}

void CCpu::not_implemented(const char* what, instruction_t* i) {
    g_vdbg->panic("CPU: %s is not implemented (opcode 0x%02X)\n", what, i->opcode);
    UndefinedOpcode(i);
}
