#include "debugger/cpu_debugger.h"

#include <vector>

#include "cpu/cpu.h"
#include "vm/instrument.h"

CCpuDebugger::CCpuDebugger() : m_watch(new CpuDecodeWatch) { m_watch->clear(); }

void CCpuDebugger::init(IVirtualMachine* machine, IVDbgManager* manager, IUserInterface*,
                        IOptionsStorage*) {
    m_machine = machine;
    m_instrument = dynamic_cast<CInstrument*>(manager);
    if (m_instrument) m_instrument->set_current_address_source(&current_address);
}

// While a processor exists the log prefix is read from it, so it stays right
// whether or not every decode is reported here.
void CCpuDebugger::receive_event(int event, void* data) {
    switch (event) {
    case CPU_EVENT_CREATED:
        cpu = data ? *static_cast<CCpu**>(data) : nullptr;
        if (cpu) {
            update_cpu_watch();
            if (m_instrument) m_instrument->set_current_address_source(&cpu->decoded_linear);
        }
        break;
    case CPU_EVENT_DESTROYED:
        if (cpu) current_address = cpu->decoded_linear;
        if (m_instrument) m_instrument->set_current_address_source(&current_address);
        cpu = nullptr;
        break;
    case CPU_EVENT_DECODED:
        ++decoded_events;
        opcode_begin(*static_cast<const uint32_t*>(data));
        break;
    default:
        break;
    }
}

void CCpuDebugger::on_break_execution() {
    if (cpu) current_address = cpu->decoded_linear;
}

// Runs for every decode the processor reports: in one-instruction mode nothing is
// checked (a single step never re-breaks); otherwise a breakpoint or the run-to
// target stops the machine before the instruction executes.
void CCpuDebugger::opcode_begin(uint32_t address) {
    current_address = address;
    if (cpu && cpu->cpu_mode == EXEC_STEP) return;
    const BPoint* bp = m_exec_breakpoints.lookup_breakpoint(address);
    if ((bp && bp->enabled) || (run_to_armed && address == run_to_address)) {
        if (m_machine) m_machine->break_execution();
        if (run_to_armed) {
            run_to_armed = false;
            run_to_address = 0;
            update_cpu_watch();
        }
    }
}

void CCpuDebugger::add_exec_breakpoint(uint32_t linear) {
    m_exec_breakpoints.insert_breakpoint(linear, 3);
    update_cpu_watch();
}

void CCpuDebugger::remove_exec_breakpoint(uint32_t linear) {
    m_exec_breakpoints.remove_breakpoint(linear);
    update_cpu_watch();
}

void CCpuDebugger::arm_run_to(uint32_t linear) {
    run_to_armed = true;
    run_to_address = linear;
    update_cpu_watch();
}

void CCpuDebugger::set_follow_every_decode(bool on) {
    m_follow_every_decode = on;
    update_cpu_watch();
}

void CCpuDebugger::update_cpu_watch() {
    m_watch->clear();
    std::vector<BPoint*> list;
    m_exec_breakpoints.get_bp_list(list);
    for (const BPoint* bp : list)
        if (bp->enabled) m_watch->mark(bp->address);
    if (run_to_armed) m_watch->mark(run_to_address);
    // Events 3 and 8-15 are not acted on here; data breakpoints would ask for 4-7.
    if (cpu)
        cpu->set_debug_watch(m_follow_every_decode ? 1u << CPU_EVENT_DECODED : 0u, m_watch.get());
}
