/*
 * Runs the processor debugger. Execution and data breakpoints live in two hash tables, and
 * update_cpu_watch mirrors them into the watch objects the processor checks, so every change to
 * breakpoints, run-to or tracing ends with that call. Decode events reach opcode_begin, which
 * writes a trace record, feeds the listing and breaks on an enabled breakpoint or the run-to
 * address. Data access events reach data_check, which breaks or panics on a matching data
 * breakpoint, and each stop is recorded by record_stop. Breakpoints are read from the options in
 * init and written back in destroy as bar-separated hex strings.
 */
#include "debugger/cpu_debugger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/options_storage.h"
#include "cpu/cpu.h"
#include "vm/instrument.h"

namespace {

constexpr const char* kSection = "breakpoints";
// Size of the buffer each stored breakpoint list is read into.
constexpr unsigned kValueBuffer = 0x10000;

// One stored entry: 1 to 8 hex digits, then (data breakpoints only) ":R" and/or ":W".
bool parse_entry(const std::string& piece, bool data, uint32_t* address, int* flags) {
    // For example, "1234ABCD:R:W" gives address 0x1234ABCD with both flags, "12:X" is refused, and
    // any suffix on an execution entry is refused.
    size_t n = 0;
    uint32_t value = 0;
    // At most eight digits are taken. A ninth is left in place and then refused below because it
    // is not ':', so the value cannot overflow 32 bits.
    while (n < piece.size() && n < 8 && std::isxdigit(static_cast<unsigned char>(piece[n]))) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(piece[n])));
        value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
        ++n;
    }
    if (n == 0) return false;
    int f = 0;
    while (n < piece.size()) {
        // Each suffix must be exactly ':' plus one letter; a lone trailing ':' fails the length
        // check. Repeating a letter only sets the same bit again.
        if (!data || n + 2 > piece.size() || piece[n] != ':') return false;
        const char k = static_cast<char>(std::toupper(static_cast<unsigned char>(piece[n + 1])));
        if (k == 'R')
            f |= BP_READ;
        else if (k == 'W')
            f |= BP_WRITE;
        else
            return false;
        n += 2;
    }
    *address = value;
    *flags = f;
    return true;
}

// Loops over partial writes until all bytes are written; an error or a zero-byte write returns
// false.
bool write_all(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len) {
        const ssize_t n = ::write(fd, p, len);
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

CCpuVDebugger::CCpuVDebugger(ICpuDebuggerUi* ui)
    : m_ui(ui), m_watch(new CpuDecodeWatch), m_data_watch(new CpuDataWatch) {
    // Both watches start empty; they are filled only by update_cpu_watch.
    m_watch->clear();
    m_data_watch->clear();
}

// The trace file is closed even if the session ends without a stop.
CCpuVDebugger::~CCpuVDebugger() { stop_tracing(); }

void CCpuVDebugger::init(IVirtualMachine* machine, IVDbgManager* manager, IUserInterface*,
                         IOptionsStorage* storage) {
    m_machine = machine;
    m_manager = manager;
    m_options = storage;
    // The manager need not be a CInstrument. When it is, its current-address source points at
    // current_address until a processor exists.
    m_instrument = dynamic_cast<CInstrument*>(manager);
    if (m_instrument) m_instrument->set_current_address_source(&current_address);
    // This must come after m_options is set, since loading reads from it.
    load_breakpoints();
}

void CCpuVDebugger::destroy() {
    // The breakpoints are saved before the object deletes itself; nothing may use it after destroy
    // returns.
    save_breakpoints();
    if (m_instrument) m_instrument->set_current_address_source(nullptr);
    delete this;
}

// While a processor exists the log prefix is read from it, so it stays right
// whether or not every decode is reported here.
void CCpuVDebugger::receive_event(int event, void* data) {
    switch (event) {
    case CPU_EVENT_CREATED:
        // The event data points to a CCpu pointer, not to the processor itself. update_cpu_watch
        // then hands the current watches to the new processor.
        cpu = data ? *static_cast<CCpu**>(data) : nullptr;
        if (cpu) {
            update_cpu_watch();
            if (m_instrument) m_instrument->set_current_address_source(&cpu->decoded_linear);
        }
        break;
    case CPU_EVENT_DESTROYED:
        // The last decoded address is copied before the pointer is dropped, so the address source
        // moves from the processor into this object.
        if (cpu) current_address = cpu->decoded_linear;
        if (m_instrument) m_instrument->set_current_address_source(&current_address);
        cpu = nullptr;
        break;
    case CPU_EVENT_DECODED:
        ++decoded_events;
        // The event data points to the linear address of the decoded instruction.
        opcode_begin(*static_cast<const uint32_t*>(data));
        break;
    // The virtual-access events carry every data access's linear address; the linear
    // events 6 and 7 repeat paged accesses and are not asked for, so that one access
    // is reported once.
    case CPU_EVENT_VREAD:
        data_check(*static_cast<const uint32_t*>(data), BP_READ);
        break;
    case CPU_EVENT_VWRITE:
        data_check(*static_cast<const uint32_t*>(data), BP_WRITE);
        break;
    default:
        break;
    }
}

void CCpuVDebugger::on_break_execution() {
    if (m_ui) m_ui->invalidate_listings();
    if (m_ui) m_ui->update_registers(cpu);
    if (cpu) {
        current_address = cpu->decoded_linear;
        // The external disassembler gets the linear address of CS:EIP, the code segment base plus
        // EIP.
        if (m_ui) m_ui->send_to_external_disassembler(0, 0, cpu->cs_base() + cpu->EIP);
    }
}

void CCpuVDebugger::on_stop_execution() { stop_tracing(); }

void CCpuVDebugger::on_panic() {
    if (m_ui) m_ui->update_registers(cpu);
}

void CCpuVDebugger::on_idle_update() {
    if (m_ui) m_ui->update_registers(cpu);
}

// Without a processor only the kind and the two addresses are filled in. EIP is derived from the
// instruction's linear address minus the CS base, and the copied length is capped at 16.
void CCpuVDebugger::record_stop(CpuDebugStop::Kind kind, uint32_t address, uint32_t instruction) {
    CpuDebugStop s;
    s.kind = kind;
    s.address = address;
    s.instruction = instruction;
    if (cpu) {
        const instruction_t& i = cpu->current_instruction();
        s.cs = cpu->sregs[SEG_REG_CS].selector.value;
        s.eip = instruction - cpu->cs_base();
        s.code32 = cpu->sregs[SEG_REG_CS].cache.d_b != 0;
        s.length = i.length <= 16 ? i.length : 16;
        std::memcpy(s.bytes, i.bytes, s.length);
    }
    m_stop = s;
}

// Runs for every decode the processor reports, before the instruction executes.
void CCpuVDebugger::opcode_begin(uint32_t address) {
    if (m_tracing && m_trace_fd >= 0 && cpu) {
        const instruction_t& i = cpu->current_instruction();
        // Each trace record is 20 bytes: the address in little-endian order, then up to 16
        // instruction bytes, the rest zero. For address 0x000F1234 the record begins 34 12 0F 00.
        uint8_t record[20] = {};
        record[0] = static_cast<uint8_t>(address);
        record[1] = static_cast<uint8_t>(address >> 8);
        record[2] = static_cast<uint8_t>(address >> 16);
        record[3] = static_cast<uint8_t>(address >> 24);
        std::memcpy(record + 4, i.bytes, i.length <= 16 ? i.length : 16);
        write_all(m_trace_fd, record, sizeof record);
    }
    // Recorded before any check, so data_check and the log prefix see the instruction about to
    // run.
    current_address = address;
    if (m_ui && cpu) m_ui->listing_opcode_begin(address, cpu->current_instruction().length);
    // One-instruction mode (Step Into, the decode after a Break): nothing is checked,
    // so a single step never re-breaks.
    if (cpu && cpu->cpu_mode == EXEC_STEP) {
        if (m_ui) m_ui->update_registers(cpu);
        if (m_ui) m_ui->send_to_external_disassembler(0, 0, address);
        return;
    }
    const BPoint* bp = m_exec_breakpoints.lookup_breakpoint(address);
    const bool at_breakpoint = bp && bp->enabled;
    // An enabled breakpoint wins the stop kind over run-to when both hold at the same address.
    if (at_breakpoint || (run_to_armed && address == run_to_address)) {
        record_stop(at_breakpoint ? CpuDebugStop::BREAKPOINT : CpuDebugStop::RUN_TO, address, address);
        if (m_machine) m_machine->break_execution();
        // Any stop here while run-to is armed, including one at another breakpoint, cancels the
        // run-to, and the watch is rebuilt without its address.
        if (run_to_armed) {
            run_to_armed = false;
            run_to_address = 0;
            update_cpu_watch();
        }
    }
}

// Only the first byte of an access is compared: a word access that covers a
// breakpoint without starting at it does not stop.
void CCpuVDebugger::data_check(uint32_t linear, int flag) {
    const BPoint* bp = m_data_breakpoints.lookup_breakpoint(linear);
    // A breakpoint stops only for the kind of access named in its flags; a disabled one, or one
    // with no flags, never stops.
    if (!bp || !bp->enabled || !(bp->flags & flag)) return;
    // The stop names the instruction that made the access, from the processor when one exists.
    const uint32_t instruction = cpu ? cpu->decoded_linear : current_address;
    record_stop(flag == BP_READ ? CpuDebugStop::DATA_READ : CpuDebugStop::DATA_WRITE, linear, instruction);
    // In panic mode the manager's panic replaces the ordinary break.
    if (m_data_break_panics && m_manager) {
        if (flag == BP_READ)
            m_manager->panic("VDCPU::lin_read: data read breakpoint at address %08X encountered!", linear);
        else
            m_manager->panic("VDCPU::lin_write: data write breakpoint at address %08X encountered!", linear);
    } else if (m_machine) {
        // The access completes and the machine stops before the next instruction.
        m_machine->break_execution();
    }
}

void CCpuVDebugger::add_exec_breakpoint(uint32_t linear) {
    // Execution entries are stored with both flag bits set; only their enabled state is checked.
    m_exec_breakpoints.insert_breakpoint(linear, 3);
    update_cpu_watch();
}

void CCpuVDebugger::remove_exec_breakpoint(uint32_t linear) {
    m_exec_breakpoints.remove_breakpoint(linear);
    update_cpu_watch();
}

bool CCpuVDebugger::has_exec_breakpoint(uint32_t linear) const {
    const BPoint* bp = m_exec_breakpoints.lookup_breakpoint(linear);
    return bp && bp->enabled;
}

// Only records the stop; it does not break the machine.
bool CCpuVDebugger::stop_at_breakpoint(uint32_t linear) {
    if (!has_exec_breakpoint(linear)) return false;
    record_stop(CpuDebugStop::BREAKPOINT, linear, linear);
    return true;
}

bool CCpuVDebugger::toggle_exec_breakpoint(uint32_t linear) {
    // Any node of the address, even a disabled one, makes the toggle remove it.
    if (m_exec_breakpoints.lookup_breakpoint(linear)) {
        remove_exec_breakpoint(linear);
        if (m_ui) m_ui->invalidate_listings();
        return false;
    }
    add_exec_breakpoint(linear);
    if (m_ui) m_ui->invalidate_listings();
    return true;
}

void CCpuVDebugger::add_data_breakpoint(uint32_t linear, int flags) {
    // Unknown flag bits are dropped. An entry left with no flags stays in the table but is not
    // marked in the data watch.
    m_data_breakpoints.insert_breakpoint(linear, flags & (BP_READ | BP_WRITE));
    update_cpu_watch();
}

void CCpuVDebugger::remove_data_breakpoint(uint32_t linear) {
    m_data_breakpoints.remove_breakpoint(linear);
    update_cpu_watch();
}

bool CCpuVDebugger::load_breakpoints() {
    if (!m_options) return true;
    // Execution entries come from "cpu.exec", then data entries from "cpu.data". A missing key
    // reads as empty and adds nothing.
    std::vector<char> buffer(kValueBuffer);
    for (int data = 0; data < 2; ++data) {
        const char* key = data ? "cpu.data" : "cpu.exec";
        m_options->get_str(kSection, key, "", buffer.data(), kValueBuffer);
        std::string value(buffer.data());
        size_t start = 0;
        // The "<=" lets the last piece count without a trailing bar; setting start past the end
        // finishes the loop. Empty pieces, such as the one after a final bar, are skipped.
        while (start <= value.size()) {
            size_t bar = value.find('|', start);
            if (bar == std::string::npos) bar = value.size();
            const std::string piece = value.substr(start, bar - start);
            start = bar + 1;
            if (piece.empty()) continue;
            uint32_t address;
            int flags;
            // A bad entry is logged and skipped, so the others still load. Duplicates merge in
            // insert_breakpoint.
            if (!parse_entry(piece, data != 0, &address, &flags)) {
                if (m_manager)
                    m_manager->log_printf("VDCPU::load_breakpoints: ignored %s entry \"%s\"\n", key,
                                          piece.c_str());
                continue;
            }
            if (data)
                m_data_breakpoints.insert_breakpoint(address, flags);
            else
                m_exec_breakpoints.insert_breakpoint(address, 3);
        }
    }
    update_cpu_watch();
    return true;
}

// Disabled breakpoints are saved too, and come back enabled because insert_breakpoint enables
// them. Entries follow bucket order, each ending in '|', for example "00001000:R:W|".
bool CCpuVDebugger::save_breakpoints() {
    if (!m_options) return true;
    std::vector<BPoint*> list;
    std::string exec, data;
    char piece[32];
    m_exec_breakpoints.get_bp_list(list);
    for (const BPoint* bp : list) {
        std::snprintf(piece, sizeof piece, "%08X|", bp->address);
        exec += piece;
    }
    m_data_breakpoints.get_bp_list(list);
    for (const BPoint* bp : list) {
        std::snprintf(piece, sizeof piece, "%08X%s%s|", bp->address, (bp->flags & BP_READ) ? ":R" : "",
                      (bp->flags & BP_WRITE) ? ":W" : "");
        data += piece;
    }
    // A configuration that never had breakpoints is left as it is.
    std::vector<char> buffer(kValueBuffer);
    const std::pair<const char*, const std::string*> values[] = {{"cpu.exec", &exec}, {"cpu.data", &data}};
    for (const auto& [key, text] : values) {
        m_options->get_str(kSection, key, "", buffer.data(), kValueBuffer);
        // Only a changed value is written back.
        if (*text != buffer.data()) m_options->write_str(kSection, key, text->c_str());
    }
    return true;
}

void CCpuVDebugger::arm_run_to(uint32_t linear) {
    run_to_armed = true;
    run_to_address = linear;
    update_cpu_watch();
}

bool CCpuVDebugger::step_over() {
    if (!m_machine) return false;
    // Only a call or a software interrupt is stepped over; any other instruction goes to
    // continue_execution(false). The return is true only when run-to was armed.
    const int type = get_current_instr_type();
    if (cpu && (type == INSTR_CALL || type == INSTR_SOFTINT)) {
        // The run-to target is the next instruction: a call at 0x1000 of length 5 arms 0x1005.
        arm_run_to(current_address + get_current_instr_len());
        m_machine->continue_execution(true);
        return true;
    }
    m_machine->continue_execution(false);
    return false;
}

void CCpuVDebugger::run_to_cursor(uint32_t linear) {
    arm_run_to(linear);
    if (m_machine) m_machine->continue_execution(true);
}

bool CCpuVDebugger::start_tracing(const char* file_name, const char* description) {
    // Any earlier trace is closed first, even when the new name is refused.
    stop_tracing();
    if (!file_name || !*file_name) return false;
    // A new trace replaces an old file of the same name entirely: records left over
    // from a longer earlier trace would read as instructions of this one.
    const int fd = ::open(file_name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    m_trace_fd = fd;
    const std::string info = std::string(file_name) + ".info";
    // Failing to write the .info file does not stop the trace.
    if (FILE* f = std::fopen(info.c_str(), "w")) {
        std::fprintf(f, "File:\n%s\nDescription:\n%s\n\n<< OTHER INFO HERE... >>\n", file_name,
                     description ? description : "");
        std::fclose(f);
    }
    m_tracing = true;
    // Tracing makes update_cpu_watch ask for every decode.
    update_cpu_watch();
    return true;
}

void CCpuVDebugger::stop_tracing() {
    // The watch is rebuilt only when a trace was actually active.
    const bool was = m_tracing || m_trace_fd >= 0;
    if (m_trace_fd >= 0) ::close(m_trace_fd);
    m_trace_fd = -1;
    m_tracing = false;
    if (was) update_cpu_watch();
}

void CCpuVDebugger::set_follow_every_decode(bool on) {
    m_follow_every_decode = on;
    update_cpu_watch();
}

int CCpuVDebugger::get_current_instr_type() const { return cpu ? cpu->getCurInstrType() : INSTR_OTHER; }

int CCpuVDebugger::get_current_instr_direction() const { return cpu ? cpu->GetCurInstrDirection() : 0; }

unsigned CCpuVDebugger::get_current_instr_len() const {
    return cpu ? cpu->current_instruction().length : 0;
}

bool CCpuVDebugger::is_addr_current_jump_target(uint32_t linear) const {
    if (!cpu) return false;
    const instruction_t& i = cpu->current_instruction();
    // The target is the next instruction plus the displacement, in unsigned 32-bit arithmetic, so
    // backward jumps wrap. A jump at 0x1000 of length 2 with displacement 0x10 targets 0x1012.
    return i.is_relative_jump() && linear == current_address + i.length + i.imm32;
}

bool CCpuVDebugger::is_32bit_mode() const { return cpu && cpu->sregs[SEG_REG_CS].cache.d_b; }

uint64_t CCpuVDebugger::get_executed_op_count() const { return cpu ? cpu->instr_count : 0; }

// Each byte is translated on its own, so a range crossing an unmapped page fills only the unmapped
// bytes with absent. The result is false only when no processor exists.
bool CCpuVDebugger::dbg_read_memory(uint32_t linear, void* buffer, unsigned count, uint8_t absent) const {
    if (!cpu) return false;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (unsigned n = 0; n < count; ++n) {
        unsigned physical;
        if (cpu->dbg_xlate_linear2physical(linear + n, &physical))
            cpu->dbg_read_physical(physical, 1, out + n);
        else
            out[n] = absent;
    }
    return true;
}

// Rebuilds both watches from scratch from the tables and the run-to state. The processor gets them
// only while one exists; CPU_EVENT_CREATED calls this again for a new one.
void CCpuVDebugger::update_cpu_watch() {
    m_watch->clear();
    std::vector<BPoint*> list;
    m_exec_breakpoints.get_bp_list(list);
    for (const BPoint* bp : list)
        if (bp->enabled) m_watch->mark(bp->address);
    if (run_to_armed) m_watch->mark(run_to_address);
    m_data_watch->clear();
    m_data_breakpoints.get_bp_list(list);
    bool any_data = false;
    for (const BPoint* bp : list) {
        if (bp->enabled && bp->flags) {
            m_data_watch->mark(bp->address);
            any_data = true;
        }
    }
    // Events 3 and 6-15 are not acted on here; decodes are asked for everywhere only
    // while a trace or a window follows every instruction.
    const bool every_decode = m_follow_every_decode || m_tracing;
    if (cpu) {
        cpu->set_debug_watch(every_decode ? 1u << CPU_EVENT_DECODED : 0u, m_watch.get());
        // The data watch is passed as null when no enabled data breakpoint has a flag.
        cpu->set_data_watch(any_data ? m_data_watch.get() : nullptr);
    }
}
