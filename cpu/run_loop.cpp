// The run loop: passes of event check, decode through the decoded-instruction cache
// and execution; the prefetch window; what the CPU debugger is told while running.
#include <cstdio>
#include <cstring>

#include "cpu/cpu.h"
#include "vm/device.h"
#include "vm/pc_system.h"
#include "vm/vdbg.h"

namespace {
constexpr uint32_t bit(int event) { return 1u << event; }
}  // namespace

// ---------------- what the debugger is told ----------------

void CCpu::set_debug_watch(uint32_t always, const CpuDecodeWatch* watch) {
    m_event_mask = always;
    m_decode_watch = watch;
    update_window_watch();
    update_data_events();
}

void CCpu::set_data_watch(const CpuDataWatch* watch) {
    m_data_watch = watch;
    update_data_events();
}

void CCpu::update_data_events() {
    m_data_events = (m_event_mask | (m_data_watch ? ~0u : 0u)) & (bit(CPU_EVENT_VREAD) | bit(CPU_EVENT_VWRITE));
}

void CCpu::debug_watch_changed() { update_window_watch(); }

// Decodes in the window's page go through decode_wanted, which looks at the exact
// address; everywhere else they cost nothing.
void CCpu::update_window_watch() {
    m_window_watch = (m_event_mask & bit(CPU_EVENT_DECODED)) ||
                     (m_decode_watch && m_decode_watch->page_marked(window_linear_page));
}

// Inside a watched page: is this decode reported?
inline bool CCpu::decode_wanted(uint32_t linear) const {
    return cpu_mode != EXEC_RUN || (m_event_mask & bit(CPU_EVENT_DECODED)) ||
           (m_decode_watch && m_decode_watch->addr_marked(linear));
}

void CCpu::report_decode(uint32_t linear) { g_vdbg->send_event(dbg_handle, CPU_EVENT_DECODED, &linear); }

// One tick of virtual time. Device timers may change memory: the decoded code is
// checked again afterwards.
void CCpu::tick() {
    if (--m_machine->ticks_left == 0) {
        m_machine->timer_handler();
        code_may_change();
    }
}

// ---------------- prefetch window ----------------

void CCpu::prefetch(uint32_t eip) {
    uint32_t linear = cs_base() + eip;
    window_linear_page = linear & 0xFFFFF000u;
    if (eip > sregs[SEG_REG_CS].cache.byte_limit)
        g_vdbg->panic("CPU::prefetch: EIP = %08X > CS.limit = %08X\n", eip,
                      sregs[SEG_REG_CS].cache.byte_limit);
    uint32_t physical = cr0_pg ? itranslate_linear(linear, CPL() == 3) : linear;
    window_phys_page = physical & 0xFFFFF000u;
    window_phys_end = physical | 0xFFF;
    bytesleft = 0x1000 - (physical & 0xFFF);
    fetch_ptr = m_devices->get_fetch_ptr(physical);
    m_window_host = fetch_ptr ? fetch_ptr - (physical & 0xFFF) : nullptr;
    m_key_size = uint64_t(sregs[SEG_REG_CS].cache.d_b != 0) << 63;
    m_index_bias = reinterpret_cast<uintptr_t>(m_window_host) >> 12;
    code_may_change();
    update_window_watch();
    if (!fetch_ptr) {
        static char text[128];
        bytesleft = 0;
        std::snprintf(text, sizeof text,
                      "CPU::prefetch: get_fetch_ptr() returned ZERO at physicall address = 0x%08X\n",
                      physical);
        throw static_cast<const char*>(text);
    }
}

// ---------------- decoded-instruction cache ----------------

namespace {

inline uint64_t length_mask(unsigned len) {
    return len >= 8 ? ~uint64_t(0) : (uint64_t(1) << (len * 8)) - 1;
}

}  // namespace

// The handler and the effective-address routine as plain functions of this processor
// (GCC's bound member functions), called without the pointer-to-member dispatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
void CCpu::bind_entry(DecodeCacheEntry& e) {
    e.execute = (HandlerFn)(this->*e.instr.handler);
    e.resolve = e.instr.ea_routine ? (HandlerFn)(this->*e.instr.ea_routine) : nullptr;
    e.repeated = e.instr.repeat_prefix && (e.instr.attributes & REPEATABLE);
}
#pragma GCC diagnostic pop

// Checks the entry against the code: two words when 16 bytes are left in the window.
inline bool CCpu::entry_matches(const DecodeCacheEntry& e, const unsigned char* p) const {
    if (bytesleft >= 16) {
        uint64_t b0, b1;
        std::memcpy(&b0, p, 8);
        std::memcpy(&b1, p + 8, 8);
        return (((b0 ^ e.bytes[0]) & e.mask[0]) | ((b1 ^ e.bytes[1]) & e.mask[1])) == 0;
    }
    return e.instr.length <= bytesleft && std::memcmp(e.bytes, p, e.instr.length) == 0;
}

// The window is valid here (the loop prefetched). An entry checked in the current
// code epoch is used at once; an older one is checked against the code first.
inline CCpu::DecodeCacheEntry* CCpu::decode_current(const unsigned char* p, const unsigned char*& next_p) {
    const uint64_t key = reinterpret_cast<uintptr_t>(p) | m_key_size;
    DecodeCacheEntry& e = m_dcache[(reinterpret_cast<uintptr_t>(p) ^ m_index_bias) & (DECODE_CACHE_SIZE - 1)];
    if (__builtin_expect(e.key == key, 1) &&
        (__builtin_expect(e.epoch == m_code_epoch, 1) || entry_matches(e, p))) {
        e.epoch = m_code_epoch;
        // The window ends at its host page's end: bytesleft follows from the pointer.
        const unsigned char* next = p + e.instr.length;
        m_cur = &e.instr;
        fetch_ptr = next;
        bytesleft = static_cast<uint32_t>(m_window_host + 0x1000 - next);
        next_p = next;
        if (e.resolve) e.resolve(this, &e.instr);
        return &e;
    }
    DecodeCacheEntry* decoded = decode_slow(e, key);
    next_p = fetch_ptr;  // after an instruction across two pages, in the next one
    return decoded;
}

CCpu::DecodeCacheEntry* CCpu::decode_slow(DecodeCacheEntry& e, uint64_t key) {
    const unsigned char* p = fetch_ptr;
    const unsigned is_32 = static_cast<unsigned>(key >> 63);
    instruction_t* i = &e.instr;
    if (!(e.key == key && entry_matches(e, p))) {
        if (!fetch_decode(p, i, bytesleft, is_32)) {
            e.key = 0;
            return decode_across_pages();
        }
        e.key = key;
        std::memset(e.bytes, 0, sizeof e.bytes);
        std::memcpy(e.bytes, p, i->length);
        e.mask[0] = length_mask(i->length);
        e.mask[1] = i->length <= 8 ? 0 : length_mask(i->length - 8);
        bind_entry(e);
    }
    e.epoch = m_code_epoch;
    m_cur = i;
    fetch_ptr = p + i->length;
    bytesleft -= i->length;
    if (e.resolve) e.resolve(this, i);
    return &e;
}

// The instruction runs past the end of the page: finish it from the next one. Such
// an instruction is not cached.
CCpu::DecodeCacheEntry* CCpu::decode_across_pages() {
    const unsigned is_32 = sregs[SEG_REG_CS].cache.d_b;
    instruction_t* i = &m_cross.instr;
    m_cur = i;
    unsigned remaining = bytesleft;
    std::memcpy(m_cross_buffer, fetch_ptr, remaining);
    prefetch(EIP + remaining);
    if (bytesleft < 16) g_vdbg->panic("fetch_decode: bytesleft == 0 after prefetch\n");
    unsigned fill = 16 - remaining;
    if (fill > bytesleft) fill = bytesleft;
    std::memcpy(m_cross_buffer + remaining, fetch_ptr, fill);
    if (!fetch_decode(m_cross_buffer, i, remaining + fill, is_32)) {
        g_vdbg->panic("fetchdecode: cross boundary: ret == 0\n");
        i->handler = &CCpu::OpcodeError;
        i->ea_routine = nullptr;
        i->length = remaining + fill;
        bytesleft = 0;
        bind_entry(m_cross);
        return &m_cross;
    }
    bind_entry(m_cross);
    unsigned used = i->length - remaining;
    fetch_ptr += used;
    bytesleft -= used;
    if (m_cross.resolve) m_cross.resolve(this, i);
    return &m_cross;
}

// Returns the EIP that follows the instruction: where the next one starts unless the
// instruction transferred control.
inline uint32_t CCpu::execute_current(DecodeCacheEntry* e) {
    if (__builtin_expect(e->repeated, 0)) {
        const uint32_t next = EIP + e->instr.length;
        execute_repeated();
        return next;
    }
    const uint32_t len = e->instr.length;
    const uint32_t eip = EIP;
    last_length = static_cast<uint8_t>(len);
    exec_eip = eip;
    EIP = eip + len;
    e->execute(this, &e->instr);
    tick();
    return eip + len;
}

// ---------------- the loop ----------------

// Shutdown after a triple fault: the processor's shutdown cycle reaches the chipset,
// which answers with INIT# through the machine's one reset path. A processor that is
// not the machine's own (a test rig) resets by itself.
void CCpu::shutdown_reset() {
    if (m_machine && m_machine->cpu == this)
        m_machine->reset_machine(ResetKind::Init, RESET_SOURCE_SHUTDOWN);
    else
        reset(RESET_SOURCE_SHUTDOWN);
}

// Instruction breakpoints of DR0-DR3 (Intel SDM Vol. 3B, 17.3.1.1): a fault before
// the instruction executes.
void CCpu::instruction_breakpoint_check() {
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

inline void CCpu::finish_execution() {
    if (__builtin_expect(m_event_mask & bit(CPU_EVENT_EXECUTED), 0))
        send_linear_event(CPU_EVENT_EXECUTED, cs_base() + EIP);
    ++instr_count;
}

// One pass: take pending events, decode the instruction at EIP, report the decode,
// execute. A single-step slice leaves after the decode with the instruction waiting
// (need_decode 0), and the next slice starts by executing it. An exception delivered
// inside a pass ends it; an unresolvable one resets the processor and the slice.
void CCpu::multiStep(unsigned count) {
    uint64_t passes = 2ull * count;
    // Memory and CS may have been changed from outside since the last slice.
    code_may_change();
    m_key_size = uint64_t(sregs[SEG_REG_CS].cache.d_b != 0) << 63;
    if (!need_decode && m_waiting && passes != 0) {
        --passes;
        need_decode = 1;
        try {
            execute_current(m_waiting);
            finish_execution();
        } catch (const CpuException& e) {
            if (e.code == 0) {
                shutdown_reset();
                return;
            }
        }
    }
    // Where the instruction after the last one starts, kept in registers: while control
    // falls through (EIP is next_eip) the window's fetch pointer is next_p, and the next
    // lookup need not wait for it to come back from memory.
    uint32_t next_eip = EIP;
    const unsigned char* next_p = fetch_ptr;
    for (; passes != 0; --passes) {
        try {
            start_eip = EIP;
            start_esp = ESP;
            EXT = 0;
            fault_count = 0;
            if (__builtin_expect(event_pending | f_rf | (dr7 & 0xFF), 0)) {
                if (event_pending && !handle_async_event()) continue;
                if (f_rf)
                    f_rf = 0;
                else if (dr7 & 0xFF)
                    instruction_breakpoint_check();
            }
            event_inhibit = 0;
            const unsigned char* p;
            if (bytesleft == 0) {
                prefetch(EIP);
                p = fetch_ptr;
            } else if (__builtin_expect(EIP == next_eip, 1)) {
                p = next_p;
            } else {
                p = fetch_ptr;
            }
            // The flag of the page where the instruction starts, even when its bytes
            // continue on the next page.
            const bool watch = m_window_watch;
            const uint32_t linear = cs_base() + EIP;
            DecodeCacheEntry* e = decode_current(p, next_p);
            decoded_linear = linear;
            if ((__builtin_expect(watch, 0) || __builtin_expect(cpu_mode != EXEC_RUN, 0)) &&
                decode_wanted(linear)) {
                need_decode = 0;
                m_waiting = e;
                report_decode(linear);
                code_may_change();  // the debugger ran
                if (cpu_mode == EXEC_STEP) return;
                need_decode = 1;
            }
            next_eip = execute_current(e);
            finish_execution();
        } catch (const CpuException& e) {
            next_eip = EIP + 1;  // an exception always refetches (bytesleft is 0)
            if (e.code == 0) {
                shutdown_reset();
                return;
            }
        }
    }
}
