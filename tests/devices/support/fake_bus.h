// A small stand-in for the device manager and the debug manager, so that the platform
// devices can be driven port by port: a port table, 2 MiB of memory, IRQ edge
// counters (optionally forwarded to a real interrupt controller), the A20 and reset
// lines, and a record of panics and debugger events. The machine object is real,
// because devices use its clock and its INTR/HRQ lines.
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

class FakeBus final : public IDeviceManager {
public:
    static constexpr unsigned MEM_SIZE = 2u << 20;

    FakeBus() : memory(MEM_SIZE, 0) {
        for (auto& h : readers) h = nullptr;
        for (auto& h : writers) h = nullptr;
    }

    unsigned inp(unsigned short port, unsigned len) override {
        if (!readers[port]) return len == 1 ? 0xFF : len == 2 ? 0xFFFF : 0xFFFFFFFFu;
        return readers[port]->io_read(port, len);
    }
    void outp(unsigned short port, unsigned value, unsigned len) override {
        if (writers[port]) writers[port]->io_write(port, value, len);
    }
    void register_io_read_handler(IDevice* d, unsigned port) override { readers[port & 0xFFFF] = d; }
    void unregister_io_read_handler(IDevice*, unsigned port) override { readers[port & 0xFFFF] = nullptr; }
    void register_io_write_handler(IDevice* d, unsigned port) override { writers[port & 0xFFFF] = d; }
    void unregister_io_write_handler(IDevice*, unsigned port) override { writers[port & 0xFFFF] = nullptr; }
    unsigned char read_physical_byte(unsigned a) override { return a < MEM_SIZE ? memory[a] : 0xFF; }
    void write_physical_byte(unsigned a, unsigned char v) override {
        if (a < MEM_SIZE) memory[a] = v;
    }
    unsigned short read_physical_word(unsigned a) override {
        return static_cast<unsigned short>(read_physical_byte(a) | read_physical_byte(a + 1) << 8);
    }
    void write_physical_word(unsigned a, unsigned short v) override {
        write_physical_byte(a, static_cast<unsigned char>(v));
        write_physical_byte(a + 1, static_cast<unsigned char>(v >> 8));
    }
    unsigned read_physical_dword(unsigned a) override {
        return read_physical_word(a) | static_cast<unsigned>(read_physical_word(a + 2)) << 16;
    }
    void write_physical_dword(unsigned a, unsigned v) override {
        write_physical_word(a, static_cast<unsigned short>(v));
        write_physical_word(a + 2, static_cast<unsigned short>(v >> 16));
    }
    unsigned char* get_fetch_ptr(unsigned) override { return nullptr; }
    void register_additional_memory(IDevice*, unsigned, unsigned) override {}
    void unregister_additional_memory(IDevice*, unsigned, unsigned) override {}
    void register_smbus_device(ISMBusDevice*, unsigned char) override {}
    void unregister_smbus_device(ISMBusDevice*, unsigned char) override {}
    int register_timer(IDevice* d, unsigned usec, unsigned continuous, unsigned active) override {
        return g_machine->register_timer(d, usec, continuous, active);
    }
    void register_irq(unsigned irq, const char* name) override {
        if (irq < 16) irq_names[irq] = name;
    }
    void unregister_irq(unsigned irq, const char*) override {
        if (irq < 16) irq_names[irq] = nullptr;
    }
    void trigger_irq(unsigned irq) override {
        if (irq < 16) ++irq_raised[irq];
        if (pic) pic->trigger_irq(irq);
    }
    void untrigger_irq(unsigned irq) override {
        if (irq < 16) ++irq_lowered[irq];
        if (pic) pic->untrigger_irq(irq);
    }
    unsigned char IAC() override { return pic ? pic->IAC() : 0xFF; }
    void set_gate_a20(unsigned char enabled) override { a20 = enabled; }
    unsigned get_gate_a20() override { return a20; }
    void drq(unsigned channel, unsigned level) override {
        if (dma) dma->DRQ(channel, level);
    }
    void raise_hlda() override {
        if (dma) dma->raise_HLDA();
    }
    void lower_SMI() override {}
    bool is_SMIACT() override { return false; }
    int reset_signal(PCS_OP) override {
        ++reset_signals;
        return 0;
    }
    void generate_pci_reset() override { ++pci_resets; }
    void generate_cpu_reset(unsigned) override { ++cpu_resets; }
    void peek_physical(unsigned, unsigned len, void* buf) override {
        for (unsigned n = 0; n < len; ++n) static_cast<unsigned char*>(buf)[n] = 0xFF;
    }

    IDevice* readers[65536];
    IDevice* writers[65536];
    std::vector<uint8_t> memory;
    const char* irq_names[16] = {};
    unsigned irq_raised[16] = {};
    unsigned irq_lowered[16] = {};
    IInterruptController* pic = nullptr;
    IDmaController* dma = nullptr;
    unsigned char a20 = 1;
    int reset_signals = 0, pci_resets = 0, cpu_resets = 0;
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

inline void out8(IDeviceManager& bus, unsigned short port, unsigned value) { bus.outp(port, value & 0xFF, 1); }
inline unsigned in8(IDeviceManager& bus, unsigned short port) { return bus.inp(port, 1) & 0xFF; }
