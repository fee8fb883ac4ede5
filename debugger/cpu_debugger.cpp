#include "debugger/cpu_debugger.h"

#include "vm/instrument.h"

void CCpuDebugger::init(IVirtualMachine* machine, IVDbgManager* manager, IUserInterface*,
                        IOptionsStorage*) {
    m_machine = machine;
    if (auto* instrument = dynamic_cast<CInstrument*>(manager))
        instrument->set_current_address_source(&current_address);
}

void CCpuDebugger::receive_event(int event, void* data) {
    switch (event) {
    case CPU_EVENT_CREATED:
        cpu = data ? *static_cast<CCpu**>(data) : nullptr;
        break;
    case CPU_EVENT_DESTROYED:
        cpu = nullptr;
        break;
    case CPU_EVENT_DECODED:
        current_address = *static_cast<const uint32_t*>(data);
        ++decoded_events;
        break;
    default:
        break;
    }
}
