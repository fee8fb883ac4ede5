// Data access: segment checks, virtual and read-modify-write accessors, linear
// access with two-level paging and the translation buffer, physical access with the
// local APIC window, and the side-effect-free translation for the debugger.
#include <cstring>

#include "config/vm_options.h"
#include "cpu/cpu.h"
#include "vm/device.h"
#include "vm/vdbg.h"

namespace {
// translate_or_fault treats every kind at or above ACCESS_WRITE as a write, ACCESS_RMW included,
// so the order of these values matters.
enum : unsigned { ACCESS_READ = 10, ACCESS_WRITE = 11, ACCESS_RMW = 12 };
// Buffer entries hold page-aligned linear addresses, so this value never matches a lookup and
// marks an entry empty.
constexpr uint32_t TLB_INVALID = 0xFFFFFFFFu;
constexpr uint32_t bit(int event) { return 1u << event; }

// Descriptor types whose accesses need nothing but the limit check (Intel SDM Vol.
// 3A, 3.4.5.1 "Code- and Data-Segment Descriptor Types"): reads of expand-up data
// (0-3) and of readable code (10, 11, 14, 15); writes of writable expand-up data (2, 3).
constexpr uint32_t READ_LIMIT_TYPES = 0xCC0F;
// Bit n set lets descriptor type n take the fast path: READ_LIMIT_TYPES sets bits 0-3, 10, 11, 14
// and 15, and WRITE_LIMIT_TYPES sets bits 2 and 3.
constexpr uint32_t WRITE_LIMIT_TYPES = 0x000C;

// True when the access passes the segment checks below without any of their logs
// or exceptions; false sends it through them.
inline bool segment_fast_ok(const descriptor_t& d, bool protected_checks, uint32_t offset,
                            unsigned len, uint32_t types) {
    // The sum is 64-bit, so offset FFFFFFFFh with len 4 exceeds the limit instead of wrapping to
    // 2.
    if (uint64_t(offset) + len - 1 > d.byte_limit) return false;
    if (!protected_checks) return true;
    // type < 16 keeps the shift inside the 32-bit mask; anything failing here still gets the full
    // checks, not an exception.
    return d.valid && d.p && d.type < 16 && ((types >> d.type) & 1);
}
}  // namespace

// ---------------- the board's RAM, reached directly ----------------

// When the device manager offers a RAM window, an access that the memory controller
// sends to RAM is made on the RAM array here, without the two calls through the device
// manager, under the window's A20 mask and the controller's own routing rule.
void CCpu::connect_to_devices(IDeviceManager* devices) {
    m_devices = devices;
    m_ram = devices ? devices->ram_window() : nullptr;
    const IDeviceManager::port_tables_t ports = devices ? devices->port_tables() : IDeviceManager::port_tables_t{};
    m_port_read = ports.read;
    m_port_write = ports.write;
    // Routes cached for an earlier device manager describe its map, so all are emptied. Clearing
    // bytesleft makes the next instruction be fetched through the new devices.
    for (ram_route_t& r : m_ram_routes) r = ram_route_t{};
    bytesleft = 0;
}

// SMIACT decides what the SMRAM range reaches, so a route holds only for the SMM state
// it was asked under.
inline const CCpu::ram_route_t& CCpu::ram_route(uint32_t addr) {
    const uint32_t page = addr >> 12;
    // The route cache is direct-mapped by page number modulo RAM_ROUTES, so address A0123h uses
    // page A0h. An entry is recomputed when it holds another page, an older RAM-window generation
    // or another SMM state.
    ram_route_t& r = m_ram_routes[page % RAM_ROUTES];
    if (r.page != page || r.generation != m_ram->generation || r.smm != smm_active) {
        r.page = page;
        r.generation = m_ram->generation;
        r.smm = smm_active;
        r.read = m_ram->routing->routes_read_to_ram(addr, true);
        r.write = m_ram->routing->routes_write_to_ram(addr);
    }
    return r;
}

inline uint8_t* CCpu::ram_for_read(uint32_t physical, unsigned len) {
    if (!m_ram || !m_ram->host) return nullptr;
    // The A20 mask is applied first, so the page and size checks see the address RAM is actually
    // indexed with.
    const uint32_t a = physical & m_ram->a20_mask;
    // A qword crossing a page boundary may end in another region of the map (the
    // bridge routes whole pages at least): it takes the two-dword path.
    if (len == 8 && (a & 0xFFF) > 0xFF8) return nullptr;
    // Only whole accesses inside RAM: one running past its top takes the bus path.
    if (a > m_ram->size - len) return nullptr;
    // A null result sends the caller to the device path, which also handles addresses the
    // controller routes elsewhere.
    return ram_route(a).read ? m_ram->host + a : nullptr;
}

inline uint8_t* CCpu::ram_for_write(uint32_t physical, unsigned len) {
    if (!m_ram || !m_ram->host) return nullptr;
    const uint32_t a = physical & m_ram->a20_mask;
    if (len == 8 && (a & 0xFFF) > 0xFF8) return nullptr;
    if (a > m_ram->size - len) return nullptr;
    return ram_route(a).write ? m_ram->host + a : nullptr;
}

template <class T> inline T CCpu::phys_read(uint32_t physical) {
    T value;
    if (const uint8_t* host = ram_for_read(physical, sizeof(T))) {
        std::memcpy(&value, host, sizeof(T));
        return value;
    }
    // The value is zeroed before the fallback, so with no device manager connected the read yields
    // 0.
    value = T{};
    read_physical(physical, sizeof(T), &value);
    return value;
}

template <class T> inline void CCpu::phys_write(uint32_t physical, T value) {
    if (uint8_t* host = ram_for_write(physical, sizeof(T))) {
        std::memcpy(host, &value, sizeof(T));
        // A write made directly on RAM still reports its host address to note_code_write, as
        // write_physical does.
        note_code_write(host);
        return;
    }
    write_physical(physical, sizeof(T), &value);
}

// A paged access inside one page that the translation buffer already allows, with no
// data breakpoint armed and no linear-access event wanted: the physical address, and
// the side effects access_linear would have on the split-access record.
inline bool CCpu::tlb_fast(uint32_t linear, unsigned len, unsigned write, uint32_t* physical) {
    // Page-crossing accesses, such as offset FFEh with len 4, take the slow path. So do accesses
    // while any DR7 enable bit 0-7 is set or linear events are wanted, because access_linear
    // matches breakpoints and sends those events.
    if ((linear & 0xFFF) + len > 0x1000 || (dr7 & 0xFF) ||
        (m_event_mask & (bit(CPU_EVENT_LREAD) | bit(CPU_EVENT_LWRITE))))
        return false;
    const TLB_entry_t& e = tlb[(linear >> 12) & (TLB_SIZE - 1)];
    if (e.linear_page != (linear & 0xFFFFF000u)) return false;
    const unsigned user = CPL() == 3;
    // m_priv_check is indexed with CR0.WP in bit 4, user in bit 3, the combined U/S and R/W page
    // bits in bits 2-1 and the write flag in bit 0.
    if (!m_priv_check[(cr0_wp << 4) | (user << 3) | (e.access_bits & 6) | write]) return false;
    // Bit 0 of access_bits marks that the dirty bit has been written for this entry, so a first
    // write goes through translate_or_fault, which sets it.
    if (write && !(e.access_bits & 1)) return false;
    m_last_access_bits = e.access_bits;
    *physical = rmw_phys1 = e.phys_page | (linear & 0xFFF);
    rmw_pages = 1;
    return true;
}

// ---------------- segment checks (Intel SDM Vol. 3A, 5.3 "Limit Checking") ----------------

unsigned CCpu::int_number(const segment_reg_t* seg) const {
    // Faults through SS raise vector 12 and all others vector 13.
    return seg == &sregs[SEG_REG_SS] ? 12 : 13;
}

const char* CCpu::strseg(const segment_reg_t* seg) const {
    static const char* const names[6] = {"ES", "CS", "SS", "DS", "FS", "GS"};
    for (unsigned s = 0; s < 6; ++s)
        if (seg == &sregs[s]) return names[s];
    g_vdbg->log_printf("undefined segment passed to strseg()!\n");
    return "??";
}

static bool limit_ok(uint32_t offset, unsigned len, uint32_t byte_limit) {
    return uint64_t(offset) + len - 1 <= byte_limit;
}

// Valid expand-down offsets run from byte_limit+1 up to FFFFh, or FFFFFFFFh with D/B set, and the
// last byte must stay at or below that top. Example: D/B 0 and limit FFFh pass offset 1000h with
// len 2, but fail offset FFFFh with len 2, since FFFFh-FFFFh = 0 is less than 1.
static bool expand_down_ok(const descriptor_t& d, uint32_t offset, unsigned len) {
    uint32_t upper = d.d_b ? 0xFFFFFFFFu : 0xFFFFu;
    return offset > d.byte_limit && offset <= upper && upper - offset >= len - 1;
}

void CCpu::read_virtual_checks(segment_reg_t* seg, uint32_t offset, unsigned len) {
    const unsigned vec = int_number(seg);
    // Outside protected mode, and in virtual-8086 mode, only the limit applies.
    if (!cr0_pe || f_vm) {
        if (!limit_ok(offset, len, seg->cache.byte_limit)) exception(vec, 0, false);
        return;
    }
    // An invalid cache raises vector 13 even for SS.
    if (!seg->cache.valid) {
        if (m_options.dbg.emulator) {
            g_vdbg->log_printf("seg = %s\n", strseg(seg));
            g_vdbg->log_printf("seg->selector.value = %04x\n", seg->selector.value);
        }
        exception(13, 0, false);
    }
    if (!seg->cache.p) {
        g_vdbg->log_printf("read_virtual_checks(): segment not present\n");
        exception(vec, 0, false);
    }
    switch (seg->cache.type) {
    // Types 8, 9, 12 and 13 are execute-only code.
    case 8: case 9: case 12: case 13:
        g_vdbg->log_printf("read_virtual_checks(): execute only\n");
        exception(vec, 0, false);
    // Types 4-7 are expand-down data, whose valid range lies above the limit.
    case 4: case 5: case 6: case 7:
        if (!expand_down_ok(seg->cache, offset, len)) {
            g_vdbg->log_printf("read_virtual_checks(): read beyond limit ED\n");
            exception(vec, 0, false);
        }
        return;
    // The remaining types, expand-up data and readable code among them, get the plain limit check.
    default:
        if (!limit_ok(offset, len, seg->cache.byte_limit)) {
            g_vdbg->log_printf("read_virtual_checks(): read beyond limit\n");
            exception(vec, 0, false);
        }
        return;
    }
}

void CCpu::write_virtual_checks(segment_reg_t* seg, uint32_t offset, unsigned len) {
    const unsigned vec = int_number(seg);
    if (!cr0_pe || f_vm) {
        if (!limit_ok(offset, len, seg->cache.byte_limit)) exception(vec, 0, false);
        return;
    }
    if (!seg->cache.valid) {
        if (m_options.dbg.emulator) {
            g_vdbg->log_printf("seg = %s\n", strseg(seg));
            g_vdbg->log_printf("seg->selector.value = %04x\n", seg->selector.value);
            g_vdbg->log_printf("write_virtual_checks: valid bit = 0\n");
            g_vdbg->log_printf("CS: %04x\n", sregs[SEG_REG_CS].selector.value);
            g_vdbg->log_printf("IP: %04x\n", start_eip);
            debug(start_eip);
        }
        exception(13, 0, false);
    }
    if (!seg->cache.p) {
        g_vdbg->log_printf("write_virtual_checks(): segment not present\n");
        exception(vec, 0, false);
    }
    switch (seg->cache.type) {
    // Only writable data can be written: types 2 and 3 expand-up, 6 and 7 expand-down. Code and
    // read-only data reach the default case.
    case 2: case 3:
        if (!limit_ok(offset, len, seg->cache.byte_limit)) {
            g_vdbg->log_printf("write_virtual_checks(): write beyond limit, r/w\n");
            exception(vec, 0, false);
        }
        return;
    case 6: case 7:
        if (!expand_down_ok(seg->cache, offset, len)) {
            g_vdbg->log_printf("write_virtual_checks(): write beyond limit, r/w ED\n");
            exception(vec, 0, false);
        }
        return;
    default:
        g_vdbg->log_printf("write_virtual_checks(): no write access to seg\n");
        exception(vec, 0, false);
    }
}

// ---------------- virtual accessors ----------------

// A data access the debugger may want to hear of: always when it asked for every one,
// otherwise when the first byte lies in a page of its data breakpoints.
void CCpu::data_event(int event, uint32_t linear) {
    if ((m_event_mask & bit(event)) || (m_data_watch && m_data_watch->page_marked(linear)))
        send_linear_event(event, linear);
}

// Data breakpoints compare linear addresses, with or without paging (Intel SDM Vol.
// 3B, 17.2.4); a hit is reported as a trap before the next instruction.
static void match_data_breakpoint(CCpu* cpu, uint32_t linear, unsigned len, unsigned kind) {
    // ACCESS_RMW is matched with the same argument as ACCESS_WRITE, not as a read.
    unsigned hit = cpu->hwdebug_compare(linear, len, 3, kind == ACCESS_READ ? 3 : 1);
    if (hit) {
        // Hits are ORed into pending_debug, so several matches within one instruction accumulate.
        cpu->pending_debug |= hit;
        cpu->event_pending = 1;
    }
}

// Read path: segment fast check or full checks, then linear = base + offset modulo 2^32. With
// paging it tries tlb_fast, then access_linear, which matches breakpoints and sends events.
// Without paging the linear address is the physical one, so breakpoints are matched here.
#define DEFINE_READ_VIRTUAL(name, T)                                                          \
    T CCpu::name(unsigned s, uint32_t offset) {                                           \
        segment_reg_t* seg = &sregs[s];                                                \
        if (!segment_fast_ok(seg->cache, cr0_pe && !f_vm, offset, sizeof(T), READ_LIMIT_TYPES)) \
            read_virtual_checks(seg, offset, sizeof(T));                                  \
        const uint32_t linear = seg->cache.base + offset;                                 \
        if (__builtin_expect(m_data_events, 0)) data_event(CPU_EVENT_VREAD, linear);       \
        if (cr0_pg) {                                                                     \
            uint32_t physical;                                                            \
            if (tlb_fast(linear, sizeof(T), 0, &physical)) return phys_read<T>(physical); \
            T value{};                                                                    \
            access_linear(linear, sizeof(T), CPL() == 3, ACCESS_READ, &value);            \
            return value;                                                                 \
        }                                                                                 \
        if (dr7 & 0xFF) match_data_breakpoint(this, linear, sizeof(T), ACCESS_READ);      \
        return phys_read<T>(linear);                                                      \
    }
// The write accessors follow the same path with WRITE_LIMIT_TYPES. The RMW reader checks and
// translates as a write, because write_RMW stores to the rmw_phys1/rmw_phys2 it leaves without
// checking again. So no other linear access may come between a read_RMW and its write_RMW.
DEFINE_READ_VIRTUAL(read_virtual_byte, uint8_t)
DEFINE_READ_VIRTUAL(read_virtual_word, uint16_t)
DEFINE_READ_VIRTUAL(read_virtual_dword, uint32_t)
DEFINE_READ_VIRTUAL(read_virtual_qword, uint64_t)
#undef DEFINE_READ_VIRTUAL

#define DEFINE_WRITE_VIRTUAL(name, T)                                                         \
    void CCpu::name(unsigned s, uint32_t offset, T value) {                               \
        segment_reg_t* seg = &sregs[s];                                                \
        if (!segment_fast_ok(seg->cache, cr0_pe && !f_vm, offset, sizeof(T), WRITE_LIMIT_TYPES)) \
            write_virtual_checks(seg, offset, sizeof(T));                                 \
        const uint32_t linear = seg->cache.base + offset;                                 \
        if (__builtin_expect(m_data_events, 0)) data_event(CPU_EVENT_VWRITE, linear);      \
        if (cr0_pg) {                                                                     \
            uint32_t physical;                                                            \
            if (tlb_fast(linear, sizeof(T), 1, &physical))                                \
                phys_write<T>(physical, value);                                           \
            else                                                                          \
                access_linear(linear, sizeof(T), CPL() == 3, ACCESS_WRITE, &value);       \
            return;                                                                       \
        }                                                                                 \
        if (dr7 & 0xFF) match_data_breakpoint(this, linear, sizeof(T), ACCESS_WRITE);     \
        phys_write<T>(linear, value);                                                     \
    }
DEFINE_WRITE_VIRTUAL(write_virtual_byte, uint8_t)
DEFINE_WRITE_VIRTUAL(write_virtual_word, uint16_t)
DEFINE_WRITE_VIRTUAL(write_virtual_dword, uint32_t)
DEFINE_WRITE_VIRTUAL(write_virtual_qword, uint64_t)
#undef DEFINE_WRITE_VIRTUAL

#define DEFINE_READ_RMW_VIRTUAL(name, T)                                                      \
    void CCpu::name(unsigned s, uint32_t offset, T* value) {                              \
        segment_reg_t* seg = &sregs[s];                                                \
        if (!segment_fast_ok(seg->cache, cr0_pe && !f_vm, offset, sizeof(T), WRITE_LIMIT_TYPES)) \
            write_virtual_checks(seg, offset, sizeof(T));                                 \
        const uint32_t linear = seg->cache.base + offset;                                 \
        if (__builtin_expect(m_data_events, 0)) {                                         \
            data_event(CPU_EVENT_VREAD, linear);                                          \
            data_event(CPU_EVENT_VWRITE, linear);                                         \
        }                                                                                 \
        if (cr0_pg) {                                                                     \
            uint32_t physical;                                                            \
            if (tlb_fast(linear, sizeof(T), 1, &physical))                                \
                *value = phys_read<T>(physical);                                          \
            else                                                                          \
                access_linear(linear, sizeof(T), CPL() == 3, ACCESS_RMW, value);          \
        } else {                                                                          \
            if (dr7 & 0xFF) match_data_breakpoint(this, linear, sizeof(T), ACCESS_RMW);   \
            rmw_phys1 = linear;                                                           \
            rmw_pages = 1;                                                                \
            *value = phys_read<T>(linear);                                                \
        }                                                                                 \
    }
DEFINE_READ_RMW_VIRTUAL(read_RMW_virtual_byte, uint8_t)
DEFINE_READ_RMW_VIRTUAL(read_RMW_virtual_word, uint16_t)
DEFINE_READ_RMW_VIRTUAL(read_RMW_virtual_dword, uint32_t)
#undef DEFINE_READ_RMW_VIRTUAL

#define DEFINE_WRITE_RMW_VIRTUAL(name, T)                                                   \
    void CCpu::name(T value) {                                                          \
        if (cr0_pg && rmw_pages == 2) {                                                 \
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);            \
            write_physical(rmw_phys1, rmw_len1, bytes);                                 \
            write_physical(rmw_phys2, sizeof(T) - rmw_len1, bytes + rmw_len1);          \
        } else {                                                                        \
            phys_write<T>(rmw_phys1, value);                                            \
        }                                                                               \
    }
DEFINE_WRITE_RMW_VIRTUAL(write_RMW_virtual_byte, uint8_t)
DEFINE_WRITE_RMW_VIRTUAL(write_RMW_virtual_word, uint16_t)
DEFINE_WRITE_RMW_VIRTUAL(write_RMW_virtual_dword, uint32_t)
#undef DEFINE_WRITE_RMW_VIRTUAL

// ---------------- linear access and paging (Intel SDM Vol. 3A, 4.3 "32-Bit Paging") -----

void CCpu::access_linear(uint32_t linear, unsigned len, unsigned user, unsigned kind, void* data) {
    // Every access reaching access_linear is matched against data breakpoints, paged or not.
    if (dr7 & 0xFF) match_data_breakpoint(this, linear, len, kind);
    const bool write = kind == ACCESS_WRITE;
    if (!cr0_pg) {
        if (write)
            write_physical(linear, len, data);
        else
            read_physical(linear, len, data);
        return;
    }
    const int event = write ? CPU_EVENT_LWRITE : CPU_EVENT_LREAD;
    uint32_t offset = linear & 0xFFF;
    // A page-crossing access translates both pages before any byte moves, so a fault on the second
    // page leaves the first untouched. Example: linear 1FFEh with len 4 gives rmw_len1 2 in page
    // 1000h and rmw_len2 2 from 2000h; the rmw fields also serve write_RMW.
    if (offset + len > 0x1000) {
        rmw_phys1 = dtranslate_linear(linear, user, kind);
        rmw_len1 = 0x1000 - offset;
        rmw_len2 = len - rmw_len1;
        rmw_pages = 2;
        rmw_phys2 = dtranslate_linear(linear + rmw_len1, user, kind);
        uint8_t* bytes = static_cast<uint8_t*>(data);
        uint32_t record1[3] = {linear, rmw_phys1, rmw_len1};
        if (m_event_mask & bit(event)) g_vdbg->send_event(dbg_handle, event, record1);
        if (write)
            write_physical(rmw_phys1, rmw_len1, bytes);
        else
            read_physical(rmw_phys1, rmw_len1, bytes);
        uint32_t record2[3] = {linear + rmw_len1, rmw_phys2, rmw_len2};
        if (m_event_mask & bit(event)) g_vdbg->send_event(dbg_handle, event, record2);
        if (write)
            write_physical(rmw_phys2, rmw_len2, bytes + rmw_len1);
        else
            read_physical(rmw_phys2, rmw_len2, bytes + rmw_len1);
        return;
    }
    // A one-page access records rmw_phys1 and rmw_pages = 1 for a later write_RMW.
    rmw_phys1 = dtranslate_linear(linear, user, kind);
    rmw_pages = 1;
    uint32_t record[3] = {linear, rmw_phys1, len};
    if (m_event_mask & bit(event)) g_vdbg->send_event(dbg_handle, event, record);
    if (write)
        write_physical(rmw_phys1, len, data);
    else
        read_physical(rmw_phys1, len, data);
}

void CCpu::setup_priv_check() {
    // Supervisor accesses pass unless CR0.WP is set, in which case writes also need R/W. User
    // accesses need U/S, and R/W for writes. Example: a supervisor write to a read-only supervisor
    // page is index 05h (allowed) with WP clear and 15h (refused) with WP set.
    for (unsigned idx = 0; idx < 32; ++idx) {
        unsigned wp = (idx >> 4) & 1, user = (idx >> 3) & 1, us = (idx >> 2) & 1,
                 rw = (idx >> 1) & 1, write = idx & 1;
        bool ok;
        if (!wp)
            ok = !user || (us && (!write || rw));
        else
            ok = (!user || us) && (!write || rw);
        m_priv_check[idx] = ok;
    }
}

// Page-fault error code: Intel SDM Vol. 3A, 4.7 — bit 0 P (protection violation),
// bit 1 W/R, bit 2 U/S.
void CCpu::page_fault(uint32_t linear, unsigned index, unsigned user, unsigned write, unsigned kind,
                      bool protection, bool instruction) {
    cr2 = linear;
    // The entry is emptied so that a retry walks the tables again.
    tlb[index].linear_page = TLB_INVALID;
    unsigned error = (protection ? 1u : 0u) | (user ? 4u : 0u);
    // Fetches and reads never set W/R. An RMW sets it only when the page was present and reads
    // would have been allowed, i.e. when its write half was refused.
    if (!instruction && write) {
        bool read_also_refused =
            protection && !m_priv_check[(cr0_wp << 4) | (user << 3) | (m_last_access_bits & 6)];
        if (!(kind == ACCESS_RMW && (!protection || read_also_refused))) error |= 2;
    }
    exception(14, static_cast<uint16_t>(error), false);
}

uint32_t CCpu::translate_or_fault(uint32_t linear, unsigned user, unsigned kind, bool instruction) {
    // Instruction fetches never count as writes; data writes and RMWs do.
    const unsigned write = !instruction && kind >= ACCESS_WRITE;
    const unsigned index = (linear >> 12) & (TLB_SIZE - 1);
    TLB_entry_t& e = tlb[index];
    const uint32_t lpage = linear & 0xFFFFF000u;
    if (e.linear_page != lpage) {
        // The directory entry sits at the CR3 base plus bits 31-22 of the address times 4.
        // Example: 00403123h uses directory offset 4, table offset Ch and page offset 123h.
        uint32_t pde_addr = (cr3 & 0xFFFFF000u) + ((linear >> 20) & 0xFFC);
        uint32_t pde = 0;
        read_physical(pde_addr, 4, &pde);
        if (!(pde & 1)) page_fault(linear, index, user, write, kind, false, instruction);
        uint32_t pte_addr = (pde & 0xFFFFF000u) + ((linear >> 10) & 0xFFC);
        uint32_t pte = 0;
        read_physical(pte_addr, 4, &pte);
        // The directory's accessed bit (20h) is set before the table entry's present bit is
        // checked.
        if (!(pde & 0x20)) {
            pde |= 0x20;
            write_physical(pde_addr, 4, &pde);
        }
        if (!(pte & 1)) page_fault(linear, index, user, write, kind, false, instruction);
        if (!(pte & 0x20)) {
            pte |= 0x20;
            write_physical(pte_addr, 4, &pte);
        }
        e.linear_page = lpage;
        e.phys_page = pte & 0xFFFFF000u;
        e.pte_address = pte_addr;
        // U/S and R/W of both levels are ANDed so the stricter one applies. Bit 0 starts clear
        // until the dirty bit has been written.
        e.access_bits = pde & pte & 6;
    }
    m_last_access_bits = e.access_bits;
    // Privileges are checked on every translation, buffer hits included, since CPL, WP and the
    // write flag vary per access.
    if (!m_priv_check[(cr0_wp << 4) | (user << 3) | (e.access_bits & 6) | write])
        page_fault(linear, index, user, write, kind, true, instruction);
    if (write && !(e.access_bits & 1)) {
        e.access_bits |= 1;
        uint32_t pte = 0;
        read_physical(e.pte_address, 4, &pte);
        // 60h sets accessed and dirty. The entry is re-read from memory so bits changed since the
        // walk are kept.
        pte |= 0x60;
        write_physical(e.pte_address, 4, &pte);
    }
    return e.phys_page | (linear & 0xFFF);
}

uint32_t CCpu::dtranslate_linear(uint32_t linear, unsigned user, unsigned kind) {
    return translate_or_fault(linear, user, kind, false);
}

uint32_t CCpu::itranslate_linear(uint32_t linear, unsigned user) {
    return translate_or_fault(linear, user, ACCESS_READ, true);
}

void CCpu::TLB_clear() {
    for (auto& e : tlb) e.linear_page = TLB_INVALID;
}

void CCpu::TLB_init() {
    TLB_clear();
    setup_priv_check();
}

// Unlike TLB_clear, this also clears bytesleft so the next instruction is fetched through the new
// translation.
void CCpu::TLB_flush() {
    TLB_clear();
    bytesleft = 0;
}

void CCpu::enable_paging() {
    TLB_flush();
    g_vdbg->log_if_printf(m_options.dbg.paging, "enable_paging():\n");
}

void CCpu::disable_paging() {
    TLB_flush();
    g_vdbg->log_if_printf(m_options.dbg.paging, "disable_paging():\n");
}

void CCpu::CR3_change(uint32_t value) {
    if (m_options.dbg.paging) {
        g_vdbg->log_printf("CR3_change(): flush TLB cache\n");
        g_vdbg->log_printf("Page Directory Base %08x\n", value);
    }
    // Every entry is dropped before the new directory base takes effect.
    TLB_clear();
    cr3 = value;
    bytesleft = 0;
}

void CCpu::INVLPG(instruction_t* i) {
    bytesleft = 0;
    // A register operand goes to UndefinedOpcode.
    if (i->mod == 0xC0) {
        g_vdbg->log_printf("INVLPG: op is a register");
        UndefinedOpcode(i);
    }
    if (v8086_mode()) exception(13, 0, false);
    if (protected_mode() && CPL() != 0) {
        g_vdbg->log_printf("INVLPG: CPL!=0\n");
        exception(13, 0, false);
    }
    // The whole buffer is cleared, not only the entry for the operand's page.
    TLB_clear();
}

// ---------------- system (supervisor) accesses by linear address ----------------

uint32_t CCpu::system_read_dword(uint32_t linear) {
    uint32_t v = 0;
    // Supervisor reads (user 0) go through access_linear under paging, so page faults and accessed
    // bits apply, but no segment checks are made.
    if (cr0_pg)
        access_linear(linear, 4, 0, ACCESS_READ, &v);
    else
        read_physical(linear, 4, &v);
    return v;
}

uint16_t CCpu::system_read_word(uint32_t linear) {
    uint16_t v = 0;
    if (cr0_pg)
        access_linear(linear, 2, 0, ACCESS_READ, &v);
    else
        read_physical(linear, 2, &v);
    return v;
}

void CCpu::system_write_dword(uint32_t linear, uint32_t value) {
    if (cr0_pg)
        access_linear(linear, 4, 0, ACCESS_WRITE, &value);
    else
        write_physical(linear, 4, &value);
}

// ---------------- physical access and the local APIC window ----------------

void CCpu::apic_read(uint32_t physical, unsigned len, void* data) {
    uint32_t value = 0;
    // Only dword reads return a register. Any offset within the register's 16 bytes selects it
    // through the FF0h mask; every other read yields zeros.
    if (len == 4) {
        switch (physical & 0xFF0) {
        case 0x300: value = apic_icr_low; break;
        case 0x310: value = apic_icr_high; break;
        default: value = 0; break;
        }
    }
    std::memset(data, 0, len);
    if (len == 4) std::memcpy(data, &value, 4);
}

// Local APIC interrupt-command register: Intel SDM Vol. 3A, 10.6.1 (delivery mode
// 010b = SMI, delivery status bit 12).
void CCpu::apic_write(uint32_t physical, unsigned len, const void* data) {
    uint32_t value = 0;
    if (len != 4)
        g_vdbg->panic("CPU::write_physical: Local APIC write of %u bytes at 0x%08X\n", len, physical);
    std::memcpy(&value, data, len < 4 ? len : 4);
    switch (physical & 0xFF0) {
    case 0x300:
        // The delivery-status bit 12 is never stored. Delivery mode 2 in bits 8-10 raises an SMI
        // through apic_smi.
        apic_icr_low = value & ~0x1000u;
        if (((value >> 8) & 7) == 2) {
            if (value & 0xFF)
                g_vdbg->panic("CPU::write_physical: SMI delivery with vector != 0 (0x%02X)", value & 0xFF);
            apic_smi();
        } else {
            g_vdbg->log_printf("CPU::write_physical: write to Local APIC reg = 0x%03X, val = 0x%08X",
                               0x300, value);
        }
        break;
    case 0x310:
        // Only the destination field, bits 24-31, is kept.
        apic_icr_high = value & 0xFF000000u;
        break;
    default:
        g_vdbg->log_printf("CPU::write_physical: Local APIC not implemented yet.");
        break;
    }
}

void CCpu::read_physical(uint32_t physical, unsigned len, void* data) {
    if (!m_devices) return;
    // Lengths 1, 2 and 4 are one bus cycle; 8 outside RAM is two dword cycles, as the
    // devices answer them; others go byte by byte below.
    if (len == 8 && !ram_for_read(physical, 8)) {
        read_physical(physical, 4, data);
        read_physical(physical + 4, 4, static_cast<uint8_t*>(data) + 4);
        return;
    }
    // The APIC window is tested before RAM, so it overlays whatever RAM lies there.
    if (in_apic_window(physical)) {
        apic_read(physical, len, data);
        return;
    }
    // Only lengths 1, 2, 4 and 8 try RAM directly. Other lengths go byte by byte through the
    // device manager even when they fall in RAM.
    const uint8_t* host = (len == 1 || len == 2 || len == 4 || len == 8) ? ram_for_read(physical, len) : nullptr;
    if (host) {
        std::memcpy(data, host, len);
        return;
    }
    switch (len) {
    case 1: *static_cast<uint8_t*>(data) = m_devices->read_physical_byte(physical); return;
    case 2: {
        uint16_t v = m_devices->read_physical_word(physical);
        std::memcpy(data, &v, 2);
        return;
    }
    case 4: {
        uint32_t v = m_devices->read_physical_dword(physical);
        std::memcpy(data, &v, 4);
        return;
    }
    default:
        for (unsigned n = 0; n < len; ++n)
            static_cast<uint8_t*>(data)[n] = m_devices->read_physical_byte(physical + n);
    }
}

void CCpu::write_physical(uint32_t physical, unsigned len, const void* data) {
    if (!m_devices) return;
    if (len == 8 && !ram_for_write(physical, 8)) {
        write_physical(physical, 4, data);
        write_physical(physical + 4, 4, static_cast<const uint8_t*>(data) + 4);
        return;
    }
    if (in_apic_window(physical)) {
        apic_write(physical, len, data);
        return;
    }
    uint8_t* host = (len == 1 || len == 2 || len == 4 || len == 8) ? ram_for_write(physical, len) : nullptr;
    if (host) {
        std::memcpy(host, data, len);
        note_code_write(host);
        return;
    }
    // Flash, video memory, shadowed ROM, anything behind a device: the code bytes may
    // change in ways only the device knows.
    code_may_change();
    switch (len) {
    case 1: m_devices->write_physical_byte(physical, *static_cast<const uint8_t*>(data)); return;
    case 2: {
        uint16_t v = 0;
        std::memcpy(&v, data, 2);
        m_devices->write_physical_word(physical, v);
        return;
    }
    case 4: {
        uint32_t v = 0;
        std::memcpy(&v, data, 4);
        m_devices->write_physical_dword(physical, v);
        return;
    }
    default:
        for (unsigned n = 0; n < len; ++n)
            m_devices->write_physical_byte(physical + n, static_cast<const uint8_t*>(data)[n]);
    }
}

// ---------------- debugger side: no buffer fill, no accessed bits ----------------

void CCpu::dbg_xlate_linear2phy(uint32_t linear, uint32_t* physical, unsigned* valid) const {
    // A matching buffer entry is used as it stands. Otherwise the tables are read with
    // peek_physical, with no accessed bits, no buffer fill and no privilege check. A non-present
    // directory or table entry leaves the result invalid.
    if (!cr0_pg) {
        *physical = linear;
        *valid = 1;
        return;
    }
    const TLB_entry_t& e = tlb[(linear >> 12) & (TLB_SIZE - 1)];
    if (e.linear_page == (linear & 0xFFFFF000u)) {
        *physical = e.phys_page | (linear & 0xFFF);
        *valid = 1;
        return;
    }
    *physical = 0;
    *valid = 0;
    if (!m_devices) return;
    uint32_t pde = 0, pte = 0;
    m_devices->peek_physical((cr3 & 0xFFFFF000u) + ((linear >> 20) & 0xFFC), 4, &pde);
    if (!(pde & 1)) return;
    m_devices->peek_physical((pde & 0xFFFFF000u) + ((linear >> 10) & 0xFFC), 4, &pte);
    if (!(pte & 1)) return;
    *physical = (pte & 0xFFFFF000u) | (linear & 0xFFF);
    *valid = 1;
}

bool CCpu::dbg_xlate_linear2physical(unsigned linear, unsigned* physical) const {
    unsigned valid = 0;
    dbg_xlate_linear2phy(linear, physical, &valid);
    return valid != 0;
}

void CCpu::dbg_read_physical(unsigned physical, unsigned len, void* buf) const {
    uint8_t* out = static_cast<uint8_t*>(buf);
    for (unsigned n = 0; n < len; ++n) {
        uint32_t a = physical + n;
        if (!m_devices) {
            // Without a device manager every byte reads as FFh.
            out[n] = 0xFF;
        } else if (in_apic_window(a)) {
            // The byte is cut from the register by the low two address bits, so offset 301h yields
            // byte 1 of the ICR low word.
            uint32_t reg = (a & 0xFF0) == 0x300 ? apic_icr_low : (a & 0xFF0) == 0x310 ? apic_icr_high : 0;
            out[n] = static_cast<uint8_t>(reg >> (8 * (a & 3)));
        } else {
            m_devices->peek_physical(a, 1, out + n);
        }
    }
}

bool CCpu::dbg_read_virtual(unsigned linear, unsigned len, void* buf) const {
    uint8_t* out = static_cast<uint8_t*>(buf);
    // Each byte is translated on its own, so a range crossing pages works. The first
    // untranslatable byte returns false, with the bytes before it already stored.
    for (unsigned n = 0; n < len; ++n) {
        unsigned physical;
        if (!dbg_xlate_linear2physical(linear + n, &physical)) return false;
        dbg_read_physical(physical, 1, out + n);
    }
    return true;
}
