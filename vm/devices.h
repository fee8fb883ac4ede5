// The device manager: builds the chipset and the devices, dispatches port accesses
// through two 65536-entry tables, routes physical memory through the chipset with the
// A20 mask, keeps IRQ owners, and is itself the default device answering every port
// nobody registered.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vm/device.h"
#include "vm/device_roles.h"

class CPcSystem;
class CChipSet;
class IMemoryController;
class IPCIManager;
class IScreenUI;
class IVDbgManager;

class CDevices final : public IDeviceManager, public CByteBusDevice<IDevice> {
public:
    explicit CDevices(IVDbgManager* dbg);
    ~CDevices();

    bool init_devices(CPcSystem* machine, IScreenUI* screen);
    void destroy_devices();
    void generate_cmos_values();

    // IDeviceManager
    unsigned inp(unsigned short port, unsigned len) override {
        return io_read_handlers[port]->io_read(port, len);
    }
    void outp(unsigned short port, unsigned value, unsigned len) override {
        io_write_handlers[port]->io_write(port, value, len);
    }
    void register_io_read_handler(IDevice* device, unsigned port) override;
    void unregister_io_read_handler(IDevice* device, unsigned port) override;
    void register_io_write_handler(IDevice* device, unsigned port) override;
    void unregister_io_write_handler(IDevice* device, unsigned port) override;
    unsigned char read_physical_byte(unsigned addr) override;
    void write_physical_byte(unsigned addr, unsigned char value) override;
    unsigned short read_physical_word(unsigned addr) override;
    void write_physical_word(unsigned addr, unsigned short value) override;
    unsigned read_physical_dword(unsigned addr) override;
    void write_physical_dword(unsigned addr, unsigned value) override;
    unsigned char* get_fetch_ptr(unsigned addr) override;
    void register_additional_memory(IDevice* device, unsigned base, unsigned length) override;
    void unregister_additional_memory(IDevice* device, unsigned base, unsigned length) override;
    void register_smbus_device(ISMBusDevice* device, unsigned char address) override;
    void unregister_smbus_device(ISMBusDevice* device, unsigned char address) override;
    int register_timer(IDevice* device, unsigned usec, unsigned continuous, unsigned active) override;
    void register_irq(unsigned irq, const char* name) override;
    void unregister_irq(unsigned irq, const char* name) override;
    void trigger_irq(unsigned irq) override;
    void untrigger_irq(unsigned irq) override;
    unsigned char IAC() override;
    void set_gate_a20(unsigned char enabled) override;
    unsigned get_gate_a20() override { return kbc_a20; }
    void drq(unsigned channel, unsigned level) override;
    void raise_hlda() override;
    void lower_SMI() override;
    bool is_SMIACT() override;
    int reset_signal(PCS_OP op) override;
    void generate_pci_reset() override;
    void generate_cpu_reset(unsigned source) override;
    void reset_machine(ResetKind kind, unsigned source) override;
    // The devices' part of the machine's reset path (no processor).
    void reset_board(ResetKind kind);
    void peek_physical(unsigned addr, unsigned len, void* buffer) override;
    void activate_timer(unsigned index, unsigned usec, unsigned continuous) override;
    void deactivate_timer(unsigned index) override;
    void set_INTR(unsigned level) override;
    void set_HRQ(unsigned level) override;
    void set_DACK(unsigned channel, unsigned level) override;
    void set_TC(unsigned level) override;
    unsigned get_TC() const override;
    const ram_window_t* ram_window() const override { return &m_ram_window; }
    port_tables_t port_tables() const override { return {io_read_handlers, io_write_handlers}; }
    void ram_routing_changed() override { ++m_ram_window.generation; }
    uint64_t time_usec() override;

    // The default device.
    void init(IDeviceManager*) override {}
    void reset() override {}
    void destroy() override {}
    unsigned io_read(unsigned port, unsigned len) override;
    void io_write(unsigned port, unsigned value, unsigned len) override;
    unsigned char read_bus_byte(unsigned) override { return 0xFF; }
    void write_bus_byte(unsigned, unsigned char) override {}
    unsigned char* get_bus_fetch_ptr(unsigned) override { return nullptr; }
    unsigned char dma_write() override { return 0xFF; }
    void dma_read(unsigned char) override {}
    void timer(int index) override;
    const char* get_name() const override { return "class CDevices: Unhandled I/O cycles"; }

    // Opens misc/e9_log for appending (done by init_devices), closes it.
    void open_debug_console_log();
    void close_debug_console_log();

    // Installs a memory controller without a chipset (tests of the bus alone).
    void set_memory_controller(IMemoryController* mc) { mem_ctrlr = mc; }

    IVDbgManager* dbg;
    CPcSystem* machine = nullptr;

    // Owned devices, in the order of the fields of the board (null when absent).
    IDevice* pit = nullptr;
    IDevice* keyboard = nullptr;
    IDevice* dma = nullptr;
    IDevice* floppy = nullptr;
    IDevice* cmos = nullptr;
    IDevice* serial = nullptr;
    IDevice* parallel = nullptr;
    IDevice* vga = nullptr;
    IDevice* pic = nullptr;
    IDevice* hdd = nullptr;
    IDevice* placeholder = nullptr;
    CChipSet* chipset = nullptr;
    bool vga_on_pci = false;

    // Roles of those devices that the manager drives directly.
    IIntervalTimer* pit_role = nullptr;
    IInterruptController* pic_role = nullptr;
    IDmaController* dma_role = nullptr;
    ICmosRegisters* cmos_role = nullptr;

    IDevice* io_read_handlers[65536];
    IDevice* io_write_handlers[65536];
    IMemoryController* mem_ctrlr = nullptr;
    IPCIManager* pci_manager = nullptr;
    const char* irq_owner[16] = {};
    uint16_t post_code = 0;
    uint8_t port8e_value = 0;
    char bios_message[80] = {};
    uint32_t bios_message_len = 0;
    uint8_t kbc_a20 = 1;
    uint8_t port92_a20 = 0;
    uint8_t port92_init = 0;  // port 92h bit 0, INIT_NOW: a reset on its 0-to-1 edge
    uint32_t a20_mask = 0xFFFFFFFFu;
    int device_timer = 10000;
    // Where port E9h/402h output is appended (misc/e9_log), when configured.
    FILE* debug_console_file = nullptr;

private:
    struct PortTable;
    PortTable read_table();
    PortTable write_table();
    void claim_port(const PortTable& table, IDevice* device, unsigned port);
    void release_port(const PortTable& table, IDevice* device, unsigned port);
    // Constructs and attaches the board's devices in their fixed order.
    void build_board_devices(IScreenUI* screen);
    void recompute_a20();
    void set_a20_mask(uint32_t mask);
    void reset_a20();
    void debug_console_byte(uint8_t value);
    void bios_message_byte(uint8_t value);
    void log_unmapped_read(unsigned port, unsigned len, unsigned value);
    void log_unmapped_write(unsigned port, unsigned value, unsigned len);

    ram_window_t m_ram_window;
};
