// The platform devices driven port by port on the shared fake bus, with a debug manager
// that records panics and debugger events. The machine object is real, because
// devices use its clock and its INTR/HRQ lines.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/vm_options.h"
#include "vm/device.h"
#include "vm/device_roles.h"
#include "vm/instrument.h"
#include "vm/pc_system.h"
#include "vm/vdbg.h"
#include "support/fake_bus.h"
#include "support/recording_dbg.h"

// Records panics, log lines and debugger events; every device that looks up its
// debugger gets `cmos_handle`.
class FakeVDbg final : public RecordingDbgManager {
public:
    struct Event {
        int handle;
        int event;
        std::vector<uint8_t> record;  // the CMOS event record (index, before, after)
        void* data;
    };
    std::vector<Event> events;
    int cmos_handle = 3;

    int handle_for(const GUID&) override { return cmos_handle; }
    void on_event(int handle, int event, void* data) override {
        Event e{handle, event, {}, data};
        // CMOS records: a 32-bit register index followed by two bytes.
        if (data && (event == 2 || event == 3)) {
            const uint8_t* p = static_cast<const uint8_t*>(data);
            e.record.assign(p, p + 6);
        }
        events.push_back(std::move(e));
    }
};

// A real machine object for its clock and lines, with a fresh timer table at the
// default 1,000,000 instructions per second (one tick = one microsecond).
class MachineRig {
public:
    MachineRig() {
        g_vm_options.set_defaults();
        previous_vdbg = g_vdbg;
        machine = std::make_unique<CPcSystem>();
        machine->reset_clock(1000000);
        bus.machine = machine.get();
        g_vdbg = &vdbg;
    }
    ~MachineRig() {
        g_vdbg = machine->instrument;
        machine.reset();
        g_vdbg = previous_vdbg;
    }
    // Runs `usec` microseconds of virtual time, one tick per microsecond.
    void advance_usec(uint64_t usec) {
        for (uint64_t i = 0; i < usec; ++i) machine->tick();
    }

    FakeVDbg vdbg;
    FakeBus bus;
    std::unique_ptr<CPcSystem> machine;
    IVDbgManager* previous_vdbg = nullptr;
};

