// The device manager of tests that drive a processor, the chipset or devices without
// the machine: a port table (unclaimed ports log the access and read `in_value`),
// flat RAM at 0 with a 64-KiB ROM aliased under 4 GiB (or, when `mc` is set, a real
// memory controller), IRQ edge counters forwarded to an optional interrupt
// controller, DREQ/HLDA forwarded to an optional DMA controller, and the A20, SMI,
// reset and machine lines recorded for inspection.
#pragma once

#include <cstdint>
#include <vector>

#include "chipset/chipset.h"
#include "vm/device.h"
#include "vm/device_roles.h"
#include "vm/pc_system.h"

class FakeBus : public IDeviceManager {
public:
    static constexpr uint32_t RAM_SIZE = 16u << 20;
    std::vector<uint8_t> ram = std::vector<uint8_t>(RAM_SIZE, 0);
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000, 0x90);

    // Accesses to ports nobody claimed, in order.
    struct PortAccess {
        bool write;
        uint16_t port;
        uint32_t value;
        unsigned len;
    };
    std::vector<PortAccess> ports;
    uint32_t in_value = 0xFFFFFFFFu;
    uint8_t iac_vector = 0x08;

    // On the heap: a fixture deriving from a rig that holds this bus and from another
    // base must keep that base within the 1 MiB the sanitizer's vptr check accepts.
    std::vector<IDevice*> readers = std::vector<IDevice*>(65536, nullptr);
    std::vector<IDevice*> writers = std::vector<IDevice*>(65536, nullptr);
    const char* irq_names[16] = {};
    unsigned irq_raised[16] = {};
    unsigned irq_lowered[16] = {};
    unsigned char a20 = 1;
    int smi_count = 0, pci_resets = 0, reset_signals = 0;
    std::vector<unsigned> cpu_resets;  // the source of each CPU reset
    bool smiact = false;

    IMemoryController* mc = nullptr;       // when set, memory cycles go to it
    IInterruptController* pic = nullptr;   // when set, IRQ edges and IAC reach it
    IDmaController* dma = nullptr;         // when set, DREQ and HLDA reach it
    IPCIManager* pci = nullptr;            // when set, generate_pci_reset runs pci_reset
    ISMBusController* smbus = nullptr;     // when set, SMBus devices attach to it
    CPcSystem* machine = nullptr;          // when set, timers and lines are its own
    uint64_t usec = 0;                     // virtual time, set by the test

    uint8_t* at(uint32_t a) {
        if (a >= 0xFFFF0000u) return &rom[a - 0xFFFF0000u];
        if (a < ram.size()) return &ram[a];
        return nullptr;
    }

    unsigned inp(unsigned short port, unsigned len) override {
        if (readers[port]) return readers[port]->io_read(port, len);
        ports.push_back({false, port, 0, len});
        return len == 1 ? (in_value & 0xFF) : len == 2 ? (in_value & 0xFFFF) : in_value;
    }
    void outp(unsigned short port, unsigned value, unsigned len) override {
        if (writers[port]) return writers[port]->io_write(port, value, len);
        ports.push_back({true, port, value, len});
    }
    void register_io_read_handler(IDevice* d, unsigned port) override { readers[port & 0xFFFF] = d; }
    void unregister_io_read_handler(IDevice*, unsigned port) override { readers[port & 0xFFFF] = nullptr; }
    void register_io_write_handler(IDevice* d, unsigned port) override { writers[port & 0xFFFF] = d; }
    void unregister_io_write_handler(IDevice*, unsigned port) override { writers[port & 0xFFFF] = nullptr; }

    unsigned char read_physical_byte(unsigned a) override {
        if (mc) return mc->read_physical_byte(a);
        uint8_t* p = at(a);
        return p ? *p : 0xFF;
    }
    void write_physical_byte(unsigned a, unsigned char v) override {
        if (mc) return mc->write_physical_byte(a, v);
        if (uint8_t* p = at(a)) *p = v;
    }
    unsigned short read_physical_word(unsigned a) override {
        if (mc) return mc->read_physical_word(a);
        return static_cast<unsigned short>(read_physical_byte(a) | read_physical_byte(a + 1) << 8);
    }
    void write_physical_word(unsigned a, unsigned short v) override {
        if (mc) return mc->write_physical_word(a, v);
        write_physical_byte(a, static_cast<unsigned char>(v));
        write_physical_byte(a + 1, static_cast<unsigned char>(v >> 8));
    }
    unsigned read_physical_dword(unsigned a) override {
        if (mc) return mc->read_physical_dword(a);
        return read_physical_word(a) | static_cast<unsigned>(read_physical_word(a + 2)) << 16;
    }
    void write_physical_dword(unsigned a, unsigned v) override {
        if (mc) return mc->write_physical_dword(a, v);
        write_physical_word(a, static_cast<unsigned short>(v));
        write_physical_word(a + 2, static_cast<unsigned short>(v >> 16));
    }
    unsigned char* get_fetch_ptr(unsigned a) override { return mc ? mc->get_fetch_ptr(a) : at(a); }
    void register_additional_memory(IDevice* d, unsigned b, unsigned l) override {
        if (mc) mc->register_additional_memory(d, b, l);
    }
    void unregister_additional_memory(IDevice* d, unsigned b, unsigned l) override {
        if (mc) mc->unregister_additional_memory(d, b, l);
    }
    void register_smbus_device(ISMBusDevice* d, unsigned char a) override {
        if (smbus) smbus->register_smbus_device(d, a);
    }
    void unregister_smbus_device(ISMBusDevice* d, unsigned char a) override {
        if (smbus) smbus->unregister_smbus_device(d, a);
    }
    int register_timer(IDevice* d, unsigned usec, unsigned continuous, unsigned active) override {
        return machine ? machine->register_timer(d, usec, continuous, active) : 0;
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
    unsigned char IAC() override { return pic ? pic->IAC() : iac_vector; }
    void set_gate_a20(unsigned char enabled) override { a20 = enabled; }
    unsigned get_gate_a20() override { return a20; }
    void drq(unsigned channel, unsigned level) override {
        if (dma) dma->DRQ(channel, level);
    }
    void raise_hlda() override {
        if (dma) dma->raise_HLDA();
    }
    void lower_SMI() override { ++smi_count; }
    bool is_SMIACT() override { return smiact; }
    int reset_signal(PCS_OP) override {
        ++reset_signals;
        return 0;
    }
    void generate_pci_reset() override {
        ++pci_resets;
        if (pci) pci->pci_reset();
    }
    void generate_cpu_reset(unsigned source) override { cpu_resets.push_back(source); }
    void peek_physical(unsigned a, unsigned len, void* buf) override {
        for (unsigned n = 0; n < len; ++n) {
            unsigned char* p = get_fetch_ptr(a + n);
            static_cast<unsigned char*>(buf)[n] = p ? *p : 0xFF;
        }
    }

    void activate_timer(unsigned index, unsigned usec, unsigned continuous) override {
        if (machine) machine->activate_timer(index, usec, continuous);
    }
    void deactivate_timer(unsigned index) override {
        if (machine) machine->deactivate_timer(index);
    }
    void set_INTR(unsigned level) override {
        if (machine) machine->set_INTR(level);
    }
    void set_HRQ(unsigned level) override {
        if (machine) machine->set_HRQ(level);
    }
    void set_DACK(unsigned channel, unsigned level) override {
        if (machine) machine->set_DACK(channel, level);
    }
    void set_TC(unsigned level) override {
        if (machine) machine->set_TC(level);
    }
    unsigned get_TC() const override { return machine ? machine->tc : 0; }
    uint64_t time_usec() override { return usec; }

    // PCI configuration mechanism #1, as firmware uses it.
    void cfg_address(int bus, int dev, int fn, int reg) {
        outp(0xCF8, 0x80000000u | (bus << 16) | (dev << 11) | (fn << 8) | (reg & 0xFC), 4);
    }
    unsigned cfg_read(int bus, int dev, int fn, int reg, unsigned len) {
        cfg_address(bus, dev, fn, reg);
        return inp(static_cast<unsigned short>(0xCFC + (reg & 3)), len);
    }
    void cfg_write(int bus, int dev, int fn, int reg, unsigned value, unsigned len) {
        cfg_address(bus, dev, fn, reg);
        outp(static_cast<unsigned short>(0xCFC + (reg & 3)), value, len);
    }
};

inline void out8(IDeviceManager& bus, unsigned short port, unsigned value) { bus.outp(port, value & 0xFF, 1); }
inline unsigned in8(IDeviceManager& bus, unsigned short port) { return bus.inp(port, 1) & 0xFF; }
