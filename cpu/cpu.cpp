// Processor construction, reset, asynchronous events and repeated string
// instructions (the loop itself, decoding and the prefetch window: cpu/run_loop.cpp).
#include "cpu/cpu.h"

#include <cstdio>
#include <cstring>

#include "config/vm_options.h"
#include "vm/device.h"
#include "vm/pc_system.h"
#include "vm/vdbg.h"

CCpu::CCpu(CPcSystem* machine) : m_machine(machine), m_options(*machine->options) {
    m_dcache = new DecodeCacheEntry[DECODE_CACHE_SIZE]();
    std::memset(gen_reg, 0, sizeof gen_reg);
    std::memset(msr, 0, sizeof msr);
    cpu_mode = EXEC_STEP;
    dbg_handle = g_vdbg->get_vdebugger_handle(IDVD_CpuVirtualDebugger);
    if (dbg_handle != 0)
        g_vdbg->panic("CPU:initialization: CPU VDebugger is not the first in the debuggers list");
    reset(11);
    CCpu* self = this;
    g_vdbg->send_event_u(dbg_handle, CPU_EVENT_CREATED, &self);
}

CCpu::~CCpu() {
    print_all();
    g_vdbg->log_if_printf(m_options.dbg.thread, "dbg.thread: CCpu::~CCpu()\n");
    g_vdbg->send_event_u(dbg_handle, CPU_EVENT_DESTROYED, nullptr);
    delete[] m_dcache;
}

static void set_data_segment(segment_reg_t& s, uint16_t selector, uint32_t base, bool code) {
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
// (Table 9-1), with EDX holding the processor signature that CPUID leaf 1 reports.
void CCpu::reset(unsigned) {
    std::memset(gen_reg, 0, sizeof gen_reg);
    EDX = PROCESSOR_SIGNATURE;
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

    set_data_segment(sregs[SEG_REG_CS], 0xF000, 0xFFFF0000, true);
    for (unsigned s : {SEG_REG_ES, SEG_REG_SS, SEG_REG_DS, SEG_REG_FS, SEG_REG_GS})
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
    msr_reset();

    smm_active = 0;
    SMBASE = 0x00030000;
    auto_halt_restart = 0;
    if (m_machine) m_machine->intr = 0;

    TLB_init();
    bytesleft = 0;
    fetch_ptr = nullptr;
    m_window_host = nullptr;
    window_linear_page = window_phys_page = window_phys_end = 0;

    fpu.init();
    need_decode = 1;
    instr_count = 0;
    apic_icr_low = apic_icr_high = 0;
}

void CCpu::send_linear_event(int event, uint32_t linear) {
    g_vdbg->send_event(dbg_handle, event, &linear);
}

bool CCpu::handle_async_event() {
    code_may_change();  // DMA cycles, interrupt acknowledge
    if (pending_debug & 0x80000000u) {
        if (m_machine->intr && f_if) {
            pending_debug = 0;
            event_inhibit = 0;
        } else if (!(m_machine->smi_pending && !smm_active)) {  // an SMI also wakes HLT
            // A halted processor still answers HOLD with HLDA (the bus is idle in the
            // halt state), so DMA transfers go on while it waits for an interrupt.
            if (m_machine->hrq) m_machine->raise_HLDA();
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
            if (m_devices) m_devices->raise_hlda();
        }
    }
    if (f_tf) pending_debug |= 0x4000;
    if (!((m_machine->intr && f_if) || pending_debug || m_machine->hrq || f_tf)) event_pending = 0;
    return true;
}

// REP/REPE/REPNE: one handler call and one tick per element; EIP stays at the
// instruction until the count runs out, so a fault or an event restarts it with the
// remaining count.
void CCpu::execute_repeated() {
    instruction_t* i = m_cur;
    last_length = static_cast<uint8_t>(i->length);
    exec_eip = EIP;
    const bool a32 = i->address32;
    const bool zf_terminated = (i->attributes & REPE_REPNE) != 0;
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
