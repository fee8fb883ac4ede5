// The device bus: every emulated device is an IDevice; devices reach the rest of the
// machine only through IDeviceManager.
#pragma once

#include <cstdint>

#include "vm/ram_window.h"

class IVDbgManager;
class IDeviceManager;

class IDevice {
public:
    // Keep the manager; register ports, IRQ, timers, memory.
    virtual void init(IDeviceManager* manager) = 0;
    // Return to the power-on state.
    virtual void reset() = 0;
    // Unregister, release everything and delete the device itself.
    virtual void destroy() = 0;
    virtual unsigned io_read(unsigned port, unsigned len) = 0;
    virtual void io_write(unsigned port, unsigned value, unsigned len) = 0;
    virtual unsigned char read_bus_byte(unsigned addr) = 0;
    virtual void write_bus_byte(unsigned addr, unsigned char value) = 0;
    virtual unsigned short read_bus_word(unsigned addr) = 0;
    virtual void write_bus_word(unsigned addr, unsigned short value) = 0;
    virtual unsigned read_bus_dword(unsigned addr) = 0;
    virtual void write_bus_dword(unsigned addr, unsigned value) = 0;
    // Host memory behind `addr` for instruction fetch, or null.
    virtual unsigned char* get_bus_fetch_ptr(unsigned addr) = 0;
    // DMA memory-write cycle: the device supplies the byte stored in memory.
    virtual unsigned char dma_write() = 0;
    // DMA memory-read cycle: the device receives a byte read from memory.
    virtual void dma_read(unsigned char value) = 0;
    virtual void timer(int index) = 0;
    virtual const char* get_name() const = 0;

protected:
    ~IDevice() = default;
};

// A device without byte-addressed memory of its own composes word and dword bus
// cycles little-endian from byte cycles; this mix-in supplies those compositions.
template <class Base>
class CByteBusDevice : public Base {
public:
    using Base::Base;
    unsigned short read_bus_word(unsigned a) override {
        return static_cast<unsigned short>(this->read_bus_byte(a) | (this->read_bus_byte(a + 1) << 8));
    }
    void write_bus_word(unsigned a, unsigned short v) override {
        this->write_bus_byte(a, static_cast<unsigned char>(v));
        this->write_bus_byte(a + 1, static_cast<unsigned char>(v >> 8));
    }
    unsigned read_bus_dword(unsigned a) override {
        return this->read_bus_word(a) | (static_cast<unsigned>(this->read_bus_word(a + 2)) << 16);
    }
    void write_bus_dword(unsigned a, unsigned v) override {
        this->write_bus_word(a, static_cast<unsigned short>(v));
        this->write_bus_word(a + 2, static_cast<unsigned short>(v >> 16));
    }
};

// Common base of devices: the debug manager given to the constructor and the device
// manager stored by init.
class CBaseDevice : public IDevice {
public:
    explicit CBaseDevice(IVDbgManager* dbg) : m_dbg(dbg) {}
    void init(IDeviceManager* manager) override { m_devices = manager; }
    virtual ~CBaseDevice() = default;

protected:
    IVDbgManager* m_dbg;
    IDeviceManager* m_devices = nullptr;
};

// A device reached only through ports: its memory, DMA and timer cycles are inert
// (bus reads float to all ones), so it implements just what it serves.
class CPortDevice : public CByteBusDevice<CBaseDevice> {
public:
    using CByteBusDevice<CBaseDevice>::CByteBusDevice;
    unsigned char read_bus_byte(unsigned) override { return 0xFF; }
    void write_bus_byte(unsigned, unsigned char) override {}
    unsigned char* get_bus_fetch_ptr(unsigned) override { return nullptr; }
    unsigned char dma_write() override { return 0xFF; }
    void dma_read(unsigned char) override {}
    void timer(int) override {}
};

class ISMBusDevice {
public:
    // `address` is the 7-bit slave address the device was reached at (one object may
    // serve several); `command` is the register number.
    virtual unsigned char smbus_read(unsigned char address, unsigned char command) = 0;
    virtual void smbus_write(unsigned char address, unsigned char command, unsigned char value) = 0;

protected:
    ~ISMBusDevice() = default;
};

class ISMBusController {
public:
    virtual void register_smbus_device(ISMBusDevice* device, unsigned char address) = 0;
    virtual void unregister_smbus_device(ISMBusDevice* device, unsigned char address) = 0;

protected:
    ~ISMBusController() = default;
};

// Reset-signal operations; the keyboard controllers' pulse-reset command passes 1.
enum PCS_OP : int32_t { PCS_OP_NONE = 0, PCS_OP_RESET = 1 };

// What a reset line does to the board. The ICH2 turns the keyboard controller's RCIN#,
// port 92h INIT_NOW, a soft RST_CNT reset and the processor's shutdown cycle into INIT#
// (processor only); a hard RST_CNT reset (CF9h with SYS_RST) also drives PCIRST# and
// resets every device (Intel 82801BA datasheet, RST_CNT and port 92h).
enum class ResetKind : int32_t { Init, Hard };

// Who asked for a reset; named in the log.
enum ResetSource : unsigned {
    RESET_SOURCE_SHUTDOWN = 10,  // the processor's shutdown (triple fault)
    RESET_SOURCE_MACHINE = 11,   // the operator or the machine itself
    RESET_SOURCE_KBC = 12,       // keyboard controller: pulse FEh or output port bit 0
    RESET_SOURCE_PORT92 = 13,    // port 92h bit 0 from 0 to 1
    RESET_SOURCE_CF9 = 14,       // RST_CNT at CF9h
};

class IDeviceManager {
public:
    virtual unsigned inp(unsigned short port, unsigned len) = 0;
    virtual void outp(unsigned short port, unsigned value, unsigned len) = 0;
    virtual void register_io_read_handler(IDevice* device, unsigned port) = 0;
    virtual void unregister_io_read_handler(IDevice* device, unsigned port) = 0;
    virtual void register_io_write_handler(IDevice* device, unsigned port) = 0;
    virtual void unregister_io_write_handler(IDevice* device, unsigned port) = 0;
    virtual unsigned char read_physical_byte(unsigned addr) = 0;
    virtual void write_physical_byte(unsigned addr, unsigned char value) = 0;
    virtual unsigned short read_physical_word(unsigned addr) = 0;
    virtual void write_physical_word(unsigned addr, unsigned short value) = 0;
    virtual unsigned read_physical_dword(unsigned addr) = 0;
    virtual void write_physical_dword(unsigned addr, unsigned value) = 0;
    virtual unsigned char* get_fetch_ptr(unsigned addr) = 0;
    virtual void register_additional_memory(IDevice* device, unsigned base, unsigned length) = 0;
    virtual void unregister_additional_memory(IDevice* device, unsigned base, unsigned length) = 0;
    virtual void register_smbus_device(ISMBusDevice* device, unsigned char address) = 0;
    virtual void unregister_smbus_device(ISMBusDevice* device, unsigned char address) = 0;
    virtual int register_timer(IDevice* device, unsigned usec, unsigned continuous, unsigned active) = 0;
    virtual void register_irq(unsigned irq, const char* name) = 0;
    virtual void unregister_irq(unsigned irq, const char* name) = 0;
    virtual void trigger_irq(unsigned irq) = 0;
    virtual void untrigger_irq(unsigned irq) = 0;
    virtual unsigned char IAC() = 0;
    virtual void set_gate_a20(unsigned char enabled) = 0;
    virtual unsigned get_gate_a20() = 0;
    virtual void drq(unsigned channel, unsigned level) = 0;
    virtual void raise_hlda() = 0;
    virtual void lower_SMI() = 0;
    virtual bool is_SMIACT() = 0;
    virtual int reset_signal(PCS_OP op) = 0;
    virtual void generate_pci_reset() = 0;
    virtual void generate_cpu_reset(unsigned source) = 0;
    // Every reset source of the board comes here, so that all of them reset the same
    // way; the machine resets the processor and, for a hard reset, every device. A
    // board without a machine behind it (a test bus) is told through the two
    // generate_* operations above.
    virtual void reset_machine(ResetKind kind, unsigned source) {
        if (kind == ResetKind::Hard) generate_pci_reset();
        generate_cpu_reset(source);
    }
    // Reads physical memory for a debugger or a tool without a bus cycle: RAM, the
    // flash array and device memory that offers a fetch pointer; anything else reads
    // as FFh. No device state (latches, command sequences) changes.
    virtual void peek_physical(unsigned addr, unsigned len, void* buffer) = 0;
    // The machine's virtual time in microseconds, for devices whose datasheet times
    // a protocol (a flash chip's byte-load window); 0 where no clock runs.
    virtual uint64_t time_usec() { return 0; }

    // The machine's clock and lines as devices drive them; a bus without a machine
    // ignores them.
    virtual void activate_timer(unsigned index, unsigned usec, unsigned continuous) {}
    virtual void deactivate_timer(unsigned index) {}
    virtual void set_INTR(unsigned level) {}
    virtual void set_HRQ(unsigned level) {}
    virtual void set_DACK(unsigned channel, unsigned level) {}
    virtual void set_TC(unsigned level) {}
    // The terminal-count line as the DMA controller drives it (0 where none does).
    virtual unsigned get_TC() const { return 0; }

    // The processor's direct path to RAM (null: none); the memory controller reports
    // every change of its routing.
    virtual const ram_window_t* ram_window() const { return nullptr; }
    // The processor's direct path to the ports: the device claiming each of the 65536
    // ports for reads and for writes, never null (null tables: none; use inp/outp).
    // The tables live as long as the device manager and change only by registration.
    struct port_tables_t {
        IDevice* const* read = nullptr;
        IDevice* const* write = nullptr;
    };
    virtual port_tables_t port_tables() const { return {}; }
    virtual void ram_routing_changed() {}

protected:
    ~IDeviceManager() = default;
};

// A log line through the device's debug manager `m_dbg` when the log switch `level`
// is at least `min`; the arguments are not evaluated otherwise.
#define DEVICE_LOG(level, min, ...)                                \
    do {                                                           \
        if ((level) >= (min)) m_dbg->clogf((level), (min), __VA_ARGS__); \
    } while (0)
