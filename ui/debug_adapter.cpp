/*
 * Connects the desktop to the session's CPU debugger in both directions. Requests from the windows
 * go to the debugger through m_debugger, and the debugger's notifications come back to the
 * adapter, which passes each one to the link listener and then to the listing listener. attach
 * must come after the debuggers are registered, and detach before the session ends. The
 * every-decode setting is stored here and reapplied on each attach.
 */
#include "ui/debug_adapter.h"

#include "cpu/cpu.h"
#include "debugger/cpu_debugger.h"
#include "vm/instrument.h"
#include "vm/pc_system.h"

void CDebugAdapter::attach() {
    // The cast gives null when no debugger has that id or it is of another type. The adapter then
    // stays detached, and its requests do nothing or answer false.
    m_debugger = dynamic_cast<CCpuVDebugger*>(m_machine.instrument->get_vdebugger_by_id(IDVD_CpuVirtualDebugger));
    if (m_debugger) {
        m_debugger->set_ui(this);
        // The setting is reapplied here so that a listing window set before the session still gets
        // every instruction.
        m_debugger->set_follow_every_decode(m_every_decode);
    }
}

void CDebugAdapter::detach() {
    // The debugger's UI pointer is cleared first so that it stops calling into the adapter.
    if (m_debugger) m_debugger->set_ui(nullptr);
    m_debugger = nullptr;
}

void CDebugAdapter::set_listing_ui(ICpuDebuggerUi* ui, bool every_decode) {
    m_listing_ui = ui;
    // The setting only holds with a listener: passing a null ui also turns every-decode off.
    m_every_decode = ui && every_decode;
    if (m_debugger) m_debugger->set_follow_every_decode(m_every_decode);
}

void CDebugAdapter::update_registers(const CCpu* cpu) {
    // The link listener is called first, then the listing; either may be absent.
    if (m_link_ui) m_link_ui->update_registers(cpu);
    if (m_listing_ui) m_listing_ui->update_registers(cpu);
}

void CDebugAdapter::invalidate_listings() {
    if (m_link_ui) m_link_ui->invalidate_listings();
    if (m_listing_ui) m_listing_ui->invalidate_listings();
}

void CDebugAdapter::listing_opcode_begin(uint32_t linear, unsigned length) {
    if (m_link_ui) m_link_ui->listing_opcode_begin(linear, length);
    if (m_listing_ui) m_listing_ui->listing_opcode_begin(linear, length);
}

void CDebugAdapter::send_to_external_disassembler(int command, int argument, uint32_t linear) {
    if (m_link_ui) m_link_ui->send_to_external_disassembler(command, argument, linear);
    if (m_listing_ui) m_listing_ui->send_to_external_disassembler(command, argument, linear);
}

uint64_t CDebugAdapter::executed_op_count() const { return m_machine.cpu ? m_machine.cpu->instr_count : 0; }

uint32_t CDebugAdapter::current_address() const {
    // With a processor, the address is the code segment base plus EIP; without one, it is the
    // debugger's recorded current_address.
    if (m_machine.cpu) return m_machine.cpu->cs_base() + m_machine.cpu->EIP;
    return m_debugger ? m_debugger->current_address : 0;
}

void CDebugAdapter::toggle_breakpoint(uint32_t linear) {
    if (!m_debugger) return;
    m_debugger->toggle_exec_breakpoint(linear);
}

bool CDebugAdapter::has_breakpoint(uint32_t linear) const {
    return m_debugger && m_debugger->has_exec_breakpoint(linear);
}

void CDebugAdapter::run_to(uint32_t linear) {
    if (m_debugger) m_debugger->arm_run_to(linear);
}

// Only a call or software interrupt at the current address is stepped over, by running to the byte
// after it: a 5-byte call at 0x1000 arms a stop at 0x1005. This needs both a debugger and a
// processor.
bool CDebugAdapter::arm_step_over() {
    if (!m_debugger || !m_machine.cpu) return false;
    const int type = m_debugger->get_current_instr_type();
    if (type != INSTR_CALL && type != INSTR_SOFTINT) return false;
    m_debugger->arm_run_to(current_address() + m_debugger->get_current_instr_len());
    return true;
}
