// The IA-32 processor: architectural state, the run loop with its asynchronous
// events, decoding, memory access with paging, interrupt and exception delivery,
// and the instruction handlers (one family per source file).
#pragma once

#include <cstdint>
#include <string>

#include "cpu/debug_watch.h"
#include "cpu/fpu/fpu.h"
#include "cpu/handlers.h"
#include "cpu/instr.h"
#include "vm/types.h"

class CPcSystem;
class CVMSessionOptions;
struct ram_window_t;
class IDevice;
class IDeviceManager;

// The 16-bit registers are the low halves of the 32-bit ones; accesses through this
// type may alias the 32-bit storage.
typedef uint16_t __attribute__((__may_alias__)) reg16_t;
template <class T> struct reg_ref {
    using type = T;
};
template <> struct reg_ref<uint16_t> {
    using type = reg16_t;
};

// Debugger queries of the processor, in slot order.
class ICpuQuery {
public:
    virtual bool dbg_real_mode() const = 0;
    virtual bool dbg_protected_mode() const = 0;
    virtual bool dbg_v8086_mode() const = 0;
    virtual bool dbg_xlate_linear2physical(unsigned linear, unsigned* physical) const = 0;
    virtual void dbg_read_physical(unsigned physical, unsigned len, void* buf) const = 0;
    virtual bool dbg_read_virtual(unsigned linear, unsigned len, void* buf) const = 0;

protected:
    ~ICpuQuery() = default;
};

// One entry of the translation buffer.
struct TLB_entry_t {
    uint32_t linear_page;  // FFFFFFFFh = invalid
    uint32_t phys_page;
    uint32_t pte_address;
    uint32_t access_bits;  // bit 2 user, bit 1 writable, bit 0 dirty already set
};

class CCpu final : public ICpuQuery {
public:
    static constexpr unsigned TLB_SIZE = 1024;
    // Model-specific registers are stored by index up to the last machine-check bank.
    static constexpr unsigned MSR_COUNT = 0x414;
    // Family 6, model 7, stepping 3: CPUID leaf 1 EAX and EDX after reset.
    static constexpr uint32_t PROCESSOR_SIGNATURE = 0x00000673;
    // CPUID leaf 1 EDX feature bits (Intel SDM Vol. 2A, CPUID, Table 3-11).
    static constexpr uint32_t CPUID_FPU = 1u << 0, CPUID_TSC = 1u << 4, CPUID_MSR = 1u << 5,
                              CPUID_CX8 = 1u << 8, CPUID_APIC = 1u << 9, CPUID_SEP = 1u << 11,
                              CPUID_MTRR = 1u << 12, CPUID_MCA = 1u << 14, CPUID_CMOV = 1u << 15,
                              CPUID_MMX = 1u << 23;

    explicit CCpu(CPcSystem* machine);
    ~CCpu();
    CCpu(const CCpu&) = delete;
    CCpu& operator=(const CCpu&) = delete;

    void connect_to_devices(IDeviceManager* devices);
    void reset(unsigned source);
    void multiStep(unsigned count);
    void set_INTR(unsigned) { event_pending = 1; }
    void lower_SMI() { event_pending = 1; }
    void print_all();
    void debug(uint32_t eip);
    // True while halted with interrupts disabled: nothing but a reset wakes it.
    bool halted_for_good() const { return (pending_debug & 0x80000000u) && !f_if; }

    // ICpuQuery
    bool dbg_real_mode() const override { return !cr0_pe; }
    bool dbg_protected_mode() const override { return cr0_pe && !f_vm; }
    bool dbg_v8086_mode() const override { return f_vm != 0; }
    bool dbg_xlate_linear2physical(unsigned linear, unsigned* physical) const override;
    void dbg_read_physical(unsigned physical, unsigned len, void* buf) const override;
    bool dbg_read_virtual(unsigned linear, unsigned len, void* buf) const override;

    // ---- flags (lazy scheme for the six arithmetic flags) ----
    unsigned get_CF();
    unsigned get_PF();
    unsigned get_AF();
    unsigned get_ZF();
    unsigned get_SF();
    unsigned get_OF();
    unsigned read_eflags();
    unsigned read_flags() { return read_eflags() & 0xFFFF; }
    void write_eflags(uint32_t value, bool change_iopl, bool change_if, bool change_vm, bool change_rf);
    void write_flags(uint16_t value, bool change_iopl, bool change_if);
    bool condition(unsigned cc);

    // ---- modes ----
    bool real_mode() const { return !cr0_pe; }
    bool protected_mode() const { return cr0_pe && !f_vm; }
    bool v8086_mode() const { return f_vm != 0; }
    unsigned CPL() const { return sregs[SEG_REG_CS].selector.rpl; }
    uint32_t cs_base() const { return sregs[SEG_REG_CS].cache.base; }

    // ---- prefetch and decode ----
    void prefetch(uint32_t eip);
    // A near transfer: the window's host page is contiguous (get_fetch_ptr returns a
    // pointer valid to the end of the 4-KB page), so a target in the same linear page
    // only moves the pointer.
    void revalidate_prefetch_q() {
        const uint32_t linear = cs_base() + EIP;
        if (m_window_host && (linear & 0xFFFFF000u) == window_linear_page) {
            const uint32_t offset = linear & 0xFFF;
            fetch_ptr = m_window_host + offset;
            bytesleft = 0x1000 - offset;
        } else {
            bytesleft = 0;
        }
    }
    void invalidate_prefetch_q() { bytesleft = 0; }
    // The longest instruction the processor accepts (Intel SDM Vol. 2A, 2.3.11).
    static constexpr unsigned MAX_INSTRUCTION_LENGTH = 15;
    static unsigned fetch_decode(const unsigned char* bytes, instruction_t* i, unsigned count, unsigned is_32);
    int getCurInstrType() const;
    int GetCurInstrDirection();
    bool GetJumpTargetAddress(unsigned& target);
    const instruction_t& current_instruction() const { return *m_cur; }

    // ---- what the CPU debugger is told (cpu/debug_watch.h) ----
    // Bit n of `always` set: event n is sent whenever it happens. Decodes are also
    // sent at the addresses marked in `watch` (may be null) and whenever the machine
    // is not running continuously. Until a debugger calls this, every event is sent.
    void set_debug_watch(uint32_t always, const CpuDecodeWatch* watch);
    // The debugger changed the marks of its watch.
    void debug_watch_changed();
    // Data accesses (events 4 and 5) are also sent when their first byte lies in a page
    // marked in `watch` (may be null); call again after changing the marks.
    void set_data_watch(const CpuDataWatch* watch);
    bool sends(int event) const { return (m_event_mask >> event) & 1; }

    // ---- memory ----
    void read_virtual_checks(segment_reg_t* seg, uint32_t offset, unsigned len);
    void write_virtual_checks(segment_reg_t* seg, uint32_t offset, unsigned len);
    unsigned int_number(const segment_reg_t* seg) const;
    const char* strseg(const segment_reg_t* seg) const;
    uint8_t read_virtual_byte(unsigned s, uint32_t offset);
    uint16_t read_virtual_word(unsigned s, uint32_t offset);
    uint32_t read_virtual_dword(unsigned s, uint32_t offset);
    // A qword operand (x87 doubles and 64-bit integers, MMX): one segment check and one
    // translation for all eight bytes; outside RAM, two dword bus cycles.
    uint64_t read_virtual_qword(unsigned s, uint32_t offset);
    void write_virtual_byte(unsigned s, uint32_t offset, uint8_t value);
    void write_virtual_word(unsigned s, uint32_t offset, uint16_t value);
    void write_virtual_dword(unsigned s, uint32_t offset, uint32_t value);
    void write_virtual_qword(unsigned s, uint32_t offset, uint64_t value);
    void read_RMW_virtual_byte(unsigned s, uint32_t offset, uint8_t* value);
    void read_RMW_virtual_word(unsigned s, uint32_t offset, uint16_t* value);
    void read_RMW_virtual_dword(unsigned s, uint32_t offset, uint32_t* value);
    void write_RMW_virtual_byte(uint8_t value);
    void write_RMW_virtual_word(uint16_t value);
    void write_RMW_virtual_dword(uint32_t value);
    void access_linear(uint32_t linear, unsigned len, unsigned user, unsigned kind, void* data);
    uint32_t dtranslate_linear(uint32_t linear, unsigned user, unsigned kind);
    uint32_t itranslate_linear(uint32_t linear, unsigned user);
    void read_physical(uint32_t physical, unsigned len, void* data);
    void write_physical(uint32_t physical, unsigned len, const void* data);
    void dbg_xlate_linear2phy(uint32_t linear, uint32_t* physical, unsigned* valid) const;
    // Supervisor ("system") accesses by linear address: descriptor tables, TSS.
    uint32_t system_read_dword(uint32_t linear);
    uint16_t system_read_word(uint32_t linear);
    void system_write_dword(uint32_t linear, uint32_t value);
    void TLB_init();
    void TLB_flush();
    void TLB_clear();
    void enable_paging();
    void disable_paging();
    void CR3_change(uint32_t value);

    // ---- interrupts and exceptions ----
    void interrupt(uint8_t vector, bool is_INT, bool is_error_code, uint16_t error_code);
    [[noreturn]] void exception(unsigned vector, uint16_t error_code, bool is_INT);

    // ---- segments, descriptors and protected-mode transfers ----
    static void parse_selector(uint16_t raw, selector_t* selector);
    static void parse_descriptor(uint32_t dword1, uint32_t dword2, descriptor_t* d);
    void fetch_raw_descriptor(const selector_t* selector, uint32_t* dword1, uint32_t* dword2,
                              unsigned exception_no);
    bool fetch_raw_descriptor2(const selector_t* selector, uint32_t* dword1, uint32_t* dword2);
    void load_seg_reg(unsigned s, uint16_t value);
    void load_cs(selector_t* selector, descriptor_t* descriptor, uint8_t cpl);
    void load_ss(selector_t* selector, descriptor_t* descriptor, uint8_t cpl);
    void load_ldtr(selector_t* selector, descriptor_t* descriptor);
    void load_real_mode_seg(unsigned s, uint16_t value);
    void validate_seg_regs();
    void jump_protected(instruction_t* i, uint16_t cs, uint32_t offset);
    void call_protected(instruction_t* i, uint16_t cs, uint32_t offset);
    void return_protected(instruction_t* i, uint16_t pop_bytes);
    void iret_protected(instruction_t* i);
    void enter_protected_mode();
    void enter_real_mode();
    // ---- tasks and virtual-8086 mode ----
    void get_SS_ESP_from_TSS(unsigned pl, uint16_t* ss, uint32_t* esp);
    void task_switch(selector_t* selector, descriptor_t* descriptor, unsigned source,
                     uint32_t dword1, uint32_t dword2);
    [[noreturn]] void task_switch_fault(unsigned vector, uint16_t selector);
    void load_task_segments(const uint16_t* selectors);
    void task_gate_target(uint16_t raw, selector_t* selector, descriptor_t* tss, uint32_t* dword1,
                          uint32_t* dword2);
    void far_to_task(const char* who, selector_t* selector, descriptor_t* descriptor, unsigned source,
                     uint32_t dword1, uint32_t dword2);
    void stack_return_to_v86(uint32_t eip, uint32_t cs, uint32_t eflags);
    void stack_return_from_v86(instruction_t* i);
    void init_v8086_mode();
    // ---- control and debug registers, system-management mode ----
    void SetCR0(uint32_t value);
    unsigned hwdebug_compare(uint32_t linear, unsigned len, unsigned code1, unsigned code2);
    void enter_SMM();
    void leave_SMM();
    void apic_smi();
    void msr_reset();
    bool in_apic_window(uint32_t physical) const;
    uint64_t read_tsc() const;
    void load_flat(unsigned s, uint16_t selector, uint8_t cpl);
    void not_implemented(const char* what, instruction_t* i);

    // ---- stack and ports ----
    void push_16(uint16_t value);
    void push_32(uint32_t value);
    void pop_16(uint16_t* value);
    void pop_32(uint32_t* value);
    unsigned can_push(const descriptor_t* descriptor, uint32_t esp, uint32_t count);
    unsigned can_pop(uint32_t count);
    uint8_t inp8(uint16_t port);
    uint16_t inp16(uint16_t port);
    uint32_t inp32(uint16_t port);
    void outp8(uint16_t port, uint8_t value);
    void outp16(uint16_t port, uint16_t value);
    void outp32(uint16_t port, uint32_t value);
    uint32_t inport(uint16_t port, unsigned size);
    void outport(uint16_t port, uint32_t value, unsigned size);
    unsigned allow_io(uint16_t port, unsigned size);

    // ---- handlers ----
#define DECLARE_HANDLER(name) void name(instruction_t* i);
    INTEGER_HANDLERS(DECLARE_HANDLER)
    FLOW_HANDLERS(DECLARE_HANDLER)
    INTERRUPT_HANDLERS(DECLARE_HANDLER)
    SYSTEM_HANDLERS(DECLARE_HANDLER)
    MMX_HANDLERS(DECLARE_HANDLER)
    EA_ROUTINES(DECLARE_HANDLER)
#undef DECLARE_HANDLER
    // MMX (cpu/simd/mmx.cpp): the checks before an MMX instruction, its operands, and
    // the x87 state every MMX instruction leaves.
    bool mmx_prepare();
    uint64_t mmx_read_Q(instruction_t* i, bool low_dword_only = false);
    void mmx_write(unsigned n, uint64_t value);
    template <class F> void mmx_binary(instruction_t* i, F op, bool low_dword_only = false);
    // The 66h XMM forms (cpu/simd/sse.cpp).
    void xmm_prepare();
    void xmm_read_W(instruction_t* i, uint8_t* out);

    // ---- register access ----
    uint8_t& reg8(unsigned n) { return reinterpret_cast<uint8_t*>(&gen_reg[n & 3])[n >> 2]; }
    reg16_t& reg16(unsigned n) { return *reinterpret_cast<reg16_t*>(&gen_reg[n]); }
    uint32_t& reg32(unsigned n) { return gen_reg[n]; }
    reg16_t& AX() { return reg16(0); }
    reg16_t& CX() { return reg16(1); }
    reg16_t& DX() { return reg16(2); }
    reg16_t& BX() { return reg16(3); }
    reg16_t& SP() { return reg16(4); }
    reg16_t& BP() { return reg16(5); }
    reg16_t& SI() { return reg16(6); }
    reg16_t& DI() { return reg16(7); }
    uint8_t& AL() { return reg8(0); }
    uint8_t& AH() { return reg8(4); }
    uint8_t& CL() { return reg8(1); }

    // ================= state (order as the processor keeps it) =================
    ExecutionMode cpu_mode = EXEC_STEP;
    union {
        uint32_t gen_reg[8];
        struct {
            uint32_t EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI;
        };
    };
    uint8_t xmm[8][16];
    uint32_t EIP = 0;
    uint32_t start_eip = 0;
    uint32_t exec_eip = 0;
    uint8_t last_length = 0;

    uint32_t lazy_flags_status = 0;
    uint32_t f_pf = 0, f_cf = 0, f_af = 0, f_zf = 0, f_sf = 0, f_of = 0;
    uint32_t f_b1 = 1, f_b3 = 0, f_b5 = 0;
    uint32_t f_tf = 0, f_if = 0, f_df = 0;
    uint8_t iopl = 0;
    uint32_t f_nt = 0, f_b15 = 0, f_rf = 0, f_vm = 0, f_ac = 0, f_id = 0;

    lf_record_t oszapc{};
    lf_record_t oszap{};
    uint8_t parity_byte = 0;

    uint32_t start_esp = 0;
    uint32_t event_inhibit = 0;

    segment_reg_t sregs[6]{};
    struct {
        uint32_t base;
        uint16_t limit;
    } gdtr{}, idtr{};
    segment_reg_t ldtr{}, tr{};

    uint32_t dr0 = 0, dr1 = 0, dr2 = 0, dr3 = 0, dr6 = 0, dr7 = 0;
    uint32_t cr0 = 0;
    uint32_t cr0_pg = 0, cr0_cd = 0, cr0_nw = 0, cr0_am = 0, cr0_wp = 0, cr0_ne = 0, cr0_ts = 0,
             cr0_em = 0, cr0_mp = 0, cr0_pe = 0;
    uint32_t cr1 = 0, cr2 = 0, cr3 = 0, cr4 = 0;
    CFpu fpu{this};  // the x87: registers, tags, control, status and pointers
    uint64_t msr[MSR_COUNT];

    uint32_t EXT = 0;
    uint32_t fault_count = 0;
    uint32_t pending_debug = 0;
    uint32_t event_pending = 0;

    uint8_t fault_class[2] = {0, 0};
    segment_reg_t save_cs{}, save_ss{};
    uint32_t save_eip = 0, save_esp = 0;

    uint32_t bytesleft = 0;
    const unsigned char* fetch_ptr = nullptr;
    uint32_t window_linear_page = 0;
    uint32_t window_phys_page = 0;
    uint32_t window_phys_end = 0;

    TLB_entry_t tlb[TLB_SIZE];
    uint32_t rmw_phys1 = 0, rmw_phys2 = 0, rmw_len1 = 0, rmw_len2 = 0, rmw_pages = 0;

    uint8_t smm_active = 0;
    uint32_t SMBASE = 0x30000;
    uint16_t auto_halt_restart = 0;
    segment_reg_t smm_save_sregs[6]{}, smm_save_ldtr{}, smm_save_tr{};

    int dbg_handle = 0;

    uint64_t instr_count = 0;
    uint32_t apic_icr_low = 0, apic_icr_high = 0;
    uint32_t need_decode = 1;
    // Linear address (CS base + EIP) of the most recently decoded instruction: the
    // log's address prefix when the debugger does not follow every decode.
    uint32_t decoded_linear = 0;

    // Opcode and ModRM tables (shared by all processors; built once at start-up).
    // 0-1023 as the index rule of cpu/opcode_table.cpp; then the 66h forms of the two-byte
    // map, XMM_FORMS + the byte after 0Fh (an entry without handler: no such form).
    static constexpr unsigned XMM_FORMS = 1024;
    static opcode_info_t m_opcode_info[XMM_FORMS + 256];
    static const modrm_info_t mod_rm_info[64];
    static const uint32_t default_base_seg_reg[8];
    static const uint8_t parity_lookup[256];

private:
    void finish_execution();
    void shutdown_reset();
    bool decode_wanted(uint32_t linear) const;
    void report_decode(uint32_t linear);
    void instruction_breakpoint_check();
    void update_window_watch();
    void execute_repeated();
    bool handle_async_event();
    void send_linear_event(int event, uint32_t linear);
    void tick();
    void write_seg_limit_violation(segment_reg_t* seg, const char* text);
    uint32_t translate_or_fault(uint32_t linear, unsigned user, unsigned kind, bool instruction);
    [[noreturn]] void page_fault(uint32_t linear, unsigned index, unsigned user, unsigned write,
                                 unsigned kind, bool protection, bool instruction);
    void apic_read(uint32_t physical, unsigned len, void* data);
    void apic_write(uint32_t physical, unsigned len, const void* data);
    void setup_priv_check();
    void string_step(unsigned s_or_d, uint32_t delta);

    template <class T> T read_E(instruction_t* i);
    template <class T> void read_RMW_E(instruction_t* i, T* value);
    template <class T> void write_RMW_E(instruction_t* i, T value);
    template <class T> void write_E(instruction_t* i, T value);
    template <class T> typename reg_ref<T>::type& regT(unsigned n);
    template <class T, uint32_t CODE, bool CARRY, bool SUBTRACT, bool STORE, int FORM>
    void alu_op(instruction_t* i);
    template <class T, uint32_t CODE, int OP, int FORM> void logic_op(instruction_t* i);
    template <class T> void set_oszapc(uint32_t code, T lhs, T rhs, T result);
    template <class T> void set_oszap(uint32_t code, T result);
    template <class T> void shift_op(instruction_t* i, unsigned kind);
    template <class T> void bit_op(instruction_t* i, unsigned kind, bool immediate);
    template <class T> void setcc_result(T result);
    unsigned shift_count(instruction_t* i) const;
    void near_branch(uint32_t target, int event_kind, bool revalidate);
    void branch_limit_check(uint32_t target, const char* message);
    uint32_t string_index(unsigned reg, instruction_t* i) const;
    void string_advance(unsigned reg, instruction_t* i, unsigned size);
    // While a far transfer has loaded the new CS and SS but still pushes onto the new
    // stack, a fault must restore the old CS and SS as for an event delivery.
    void far_commit_guard(bool on);

    CPcSystem* m_machine;
    // The machine's settings (log switches, the local APIC window), from the machine.
    const CVMSessionOptions& m_options;
    IDeviceManager* m_devices = nullptr;
    instruction_t m_instr{};
    instruction_t* m_cur = &m_instr;  // the decoded instruction: m_instr or a decode-cache entry
    // Decoded instructions by host fetch address and code-segment size. An entry is
    // used as it stands when it was checked against the code bytes during the current
    // code epoch; otherwise it is compared with the bytes again (code rewritten by the
    // processor, by DMA, by flash programming or by anyone between slices is decoded
    // again). The epoch advances whenever the prefetch window's page may have changed:
    // a new window, a write that reaches the window's host page, a write to anything
    // but RAM, DMA and other asynchronous events, device timers, each slice.
    using HandlerFn = void (*)(CCpu*, instruction_t*);
    struct alignas(256) DecodeCacheEntry {
        uint64_t key;       // host fetch address, bit 63 = 32-bit code segment
        uint64_t epoch;     // the code epoch in which the bytes were last compared
        uint64_t bytes[2];  // the instruction's first 16 bytes
        uint64_t mask[2];   // covers its length
        HandlerFn execute;  // the handler and the effective-address routine (or null),
        HandlerFn resolve;  // bound to this processor
        uint32_t repeated;  // a REP prefix on a repeatable string instruction
        instruction_t instr;
    };
    static constexpr unsigned DECODE_CACHE_SIZE = 4096;
    DecodeCacheEntry* m_dcache = nullptr;
    DecodeCacheEntry m_cross{};  // an instruction decoded across two pages (not cached)
    DecodeCacheEntry* m_waiting = nullptr;  // decoded, reported, not yet executed
    DecodeCacheEntry* decode_current(const unsigned char* p, const unsigned char*& next_p);
    DecodeCacheEntry* decode_slow(DecodeCacheEntry& e, uint64_t key);
    DecodeCacheEntry* decode_across_pages();
    bool entry_matches(const DecodeCacheEntry& e, const unsigned char* p) const;
    void bind_entry(DecodeCacheEntry& e);
    uint32_t execute_current(DecodeCacheEntry* e);
    uint64_t m_index_bias = 0;  // mixes the window's host page into the cache index
    uint64_t m_key_size = 0;  // bit 63 of the keys: CS is 32-bit (CS loads refetch the window)
    uint64_t m_code_epoch = 1;
    void code_may_change() { ++m_code_epoch; }
    // A write of up to 8 bytes at host address `host` reaching the window's page.
    void note_code_write(const uint8_t* host) {
        if (uintptr_t(host) - uintptr_t(m_window_host) + 7 < 0x1000 + 7) ++m_code_epoch;
    }
    uint32_t m_event_mask = ~0u;
    // Non-zero when a data access may have to be reported (data_event decides).
    uint32_t m_data_events = ~0u;
    const CpuDataWatch* m_data_watch = nullptr;
    void data_event(int event, uint32_t linear);
    void update_data_events();
    const CpuDecodeWatch* m_decode_watch = nullptr;
    bool m_window_watch = true;  // decodes in the prefetch window's page are reported
    // Direct host access to guest RAM, when the device manager offers it
    // (cpu/memory.cpp): the routing of recently used pages, valid while the window's
    // generation and the SMM state are those it was asked under.
    struct ram_route_t {
        uint32_t page = 0xFFFFFFFFu;
        uint32_t generation = 0;
        uint32_t smm = 0;
        bool read = false, write = false;
    };
    // 4 MiB of pages: a paged workload's code, stack, data and page tables rarely
    // collide, so the routing is asked again almost only when the generation moves.
    static constexpr unsigned RAM_ROUTES = 1024;
    const ram_window_t* m_ram = nullptr;
    // The device manager's port tables, for IN and OUT without a call through it.
    IDevice* const* m_port_read = nullptr;
    IDevice* const* m_port_write = nullptr;
    ram_route_t m_ram_routes[RAM_ROUTES];
    const ram_route_t& ram_route(uint32_t addr);
    uint8_t* ram_for_read(uint32_t physical, unsigned len);
    uint8_t* ram_for_write(uint32_t physical, unsigned len);
    template <class T> T phys_read(uint32_t physical);
    template <class T> void phys_write(uint32_t physical, T value);
    bool tlb_fast(uint32_t linear, unsigned len, unsigned write, uint32_t* physical);
    uint8_t m_priv_check[32];
    uint32_t m_last_access_bits = 0;
    bool m_in_delivery = false;
    uint8_t m_cross_buffer[16];
    const unsigned char* m_window_host = nullptr;
    friend struct CpuTestAccess;
    friend class CFpu;
};

// Appends the register dump to `text`.
void dump_cpu_info(const CCpu* cpu, std::string& text);
