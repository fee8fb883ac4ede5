#include "vm/devices.h"

#include <string_view>

#include "cpu/cpu.h"

#include "chipset/chipset.h"
#include "config/vm_options.h"
#include "vm/pc_system.h"
#include "vm/vdbg.h"

CDevices::CDevices(IVDbgManager* dbg_) : dbg(dbg_) {
    // A slot that holds this manager itself marks the port as unclaimed. claim_port and
    // release_port test for exactly that value, and all 65536 ports of both tables start that way.
    for (unsigned p = 0; p < 65536; ++p) io_read_handlers[p] = io_write_handlers[p] = this;
}

// The console log is closed here too, so it is closed even when destroy_devices was never called.
CDevices::~CDevices() { close_debug_console_log(); }

bool CDevices::init_devices(CPcSystem* machine_, IScreenUI* screen) {
    dbg->log_if_printf(g_vm_options.dbg.thread, "dbg.thread: BEG: CDevices::ini()\n");
    // A device manager is built fresh for every machine: its port tables, IRQ owners
    // and firmware-facing registers start at their power-on values (constructor and
    // member initialisers), so only the outside connections are made here.
    machine = machine_;
    open_debug_console_log();

    // The chipset is built first because pci_manager and mem_ctrlr come from it. A null chipset,
    // for instance one that refuses the RAM size, ends initialisation with false before any board
    // device exists.
    chipset = CreateChipset(g_vm_options.storage, dbg, g_vm_options.flash, g_vm_options.rom);
    if (!chipset) return false;
    pci_manager = chipset->get_pci_manager();
    mem_ctrlr = chipset->get_mem_ctrlr();

    build_board_devices(screen);

    // pci_init initialises every placed PCI function against this manager, and pci_reset then puts
    // them in their reset state before the RAM window is read.
    pci_manager->pci_init(this);
    pci_manager->pci_reset();
    // The RAM window is filled only when the memory controller offers a routing.
    // ram_routing_changed then tells the window's users to pick up the new host pointer and size.
    if (IRamRouting* routing = mem_ctrlr->ram_routing()) {
        m_ram_window.routing = routing;
        m_ram_window.host = routing->ram_host();
        m_ram_window.size = routing->ram_bytes();
        ram_routing_changed();
    }
    // CMOS values are generated only when no CMOS image is configured.
    if (!g_vm_options.cmosimg) generate_cmos_values();
    // This registers the manager's own 100-microsecond timer as continuous and active at once; its
    // callback is timer() at the end of this file.
    device_timer = machine->register_timer(this, 100, 1, 1);
    return true;
}

void CDevices::destroy_devices() {
    // Each device is destroyed once and its pointer is nulled, so a later call does nothing for
    // it.
    auto gone = [](IDevice*& d) {
        if (d) d->destroy();
        d = nullptr;
    };
    gone(pit);
    gone(dma);
    gone(keyboard);
    gone(floppy);
    gone(cmos);
    gone(serial);
    gone(parallel);
    gone(pic);
    gone(hdd);
    // A VGA placed on PCI is torn down with the chipset further on, so here only the pointer is
    // dropped.
    if (vga_on_pci)
        vga = nullptr;  // PCI functions belong to the PCI manager
    else
        gone(vga);
    gone(placeholder);
    // The role pointers refer to devices already destroyed above. Nulling them makes trigger_irq,
    // IAC, drq and timer fall back to their no-device answers.
    pit_role = nullptr;
    pic_role = nullptr;
    dma_role = nullptr;
    cmos_role = nullptr;
    // The chipset goes after the board devices. Its memory controller and PCI manager go with it,
    // so their pointers are cleared next.
    if (chipset) chipset->destroy();
    chipset = nullptr;
    pci_manager = nullptr;
    mem_ctrlr = nullptr;
    // The window is emptied and announced so that nothing keeps using the freed RAM host pointer.
    m_ram_window.routing = nullptr;
    m_ram_window.host = nullptr;
    m_ram_window.size = 0;
    ram_routing_changed();
    close_debug_console_log();
}

// ---- port tables -------------------------------------------------------------------

// The four registration operations differ only in the table and the words of their
// messages; one routine serves them all so the rules cannot drift apart.
struct CDevices::PortTable {
    // This is a 65536-entry handler table indexed by port; a slot holding this manager means the
    // port is free.
    IDevice** slots;
    const char* registered;    // log line: name, port
    const char* conflict;      // panic: newcomer, port, holder
    const char* unregistered;  // log line: name, port
    const char* not_owner;     // panic: caller, port, holder
};

// Ports wrap to 16 bits first, so 0x103F8 lands on 0x3F8. A port held by another device is refused
// with a panic and the first holder keeps it.
void CDevices::claim_port(const PortTable& t, IDevice* device, unsigned port) {
    port &= 0xFFFF;
    IDevice* holder = t.slots[port];
    if (holder != this) {
        dbg->panic(t.conflict, device->get_name(), port, holder->get_name());
        return;
    }
    t.slots[port] = device;
    dbg->log_if_printf(g_vm_options.dbg.message, t.registered, device->get_name(), port);
}

// Only the current holder can give a port back; any other caller gets a panic and the slot stays
// as it is. The release is logged before the slot reverts to this manager.
void CDevices::release_port(const PortTable& t, IDevice* device, unsigned port) {
    port &= 0xFFFF;
    IDevice* holder = t.slots[port];
    if (holder != device) {
        dbg->panic(t.not_owner, device->get_name(), port, holder->get_name());
        return;
    }
    dbg->log_if_printf(g_vm_options.dbg.message, t.unregistered, device->get_name(), port);
    t.slots[port] = this;
}

// read_table and write_table build the descriptor on each call. They pair a table with message
// formats whose arguments follow the order noted on the PortTable fields.
CDevices::PortTable CDevices::read_table() {
    return {io_read_handlers,
            "Devices::register_io_read : registering device \"%s\" at I/O address 0x%04X\n",
            "Devices::register_io_read:\ndevice \"%s\" trying to register I/O address [%04Xh] acquired by \"%s\"\n",
            "Devices::unregister_io_read : unregistering device \"%s\" at I/O address 0x%04X\n",
            "Devices::unregister_io_read:\ndevice \"%s\" trying to unregister I/O address [%04Xh] acquired by \"%s\"\n"};
}

CDevices::PortTable CDevices::write_table() {
    return {io_write_handlers,
            "Devices::register_io_write: registering device \"%s\" at I/O address 0x%04X\n",
            "Devices::register_io_write:\ndevice \"%s\" trying to register I/O address [%04Xh] acquired by \"%s\"\n",
            "Devices::unregister_io_write: unregistering device \"%s\" at I/O address 0x%04X\n",
            "Devices::unregister_io_write:\ndevice \"%s\" trying to unregister I/O address [%04Xh] acquired by \"%s\"\n"};
}

void CDevices::register_io_read_handler(IDevice* device, unsigned port) { claim_port(read_table(), device, port); }
void CDevices::register_io_write_handler(IDevice* device, unsigned port) { claim_port(write_table(), device, port); }
void CDevices::unregister_io_read_handler(IDevice* device, unsigned port) { release_port(read_table(), device, port); }
void CDevices::unregister_io_write_handler(IDevice* device, unsigned port) { release_port(write_table(), device, port); }

// ---- physical memory ---------------------------------------------------------------

unsigned char CDevices::read_physical_byte(unsigned addr) {
    // Every physical access is masked with the A20 mask before it reaches the memory controller.
    // With the gate closed the mask clears bit 20, so address 0x100010 reaches 0x000010.
    return mem_ctrlr->read_physical_byte(addr & a20_mask);
}
void CDevices::write_physical_byte(unsigned addr, unsigned char value) {
    mem_ctrlr->write_physical_byte(addr & a20_mask, value);
}
unsigned short CDevices::read_physical_word(unsigned addr) {
    return mem_ctrlr->read_physical_word(addr & a20_mask);
}
void CDevices::write_physical_word(unsigned addr, unsigned short value) {
    mem_ctrlr->write_physical_word(addr & a20_mask, value);
}
unsigned CDevices::read_physical_dword(unsigned addr) {
    return mem_ctrlr->read_physical_dword(addr & a20_mask);
}
void CDevices::write_physical_dword(unsigned addr, unsigned value) {
    mem_ctrlr->write_physical_dword(addr & a20_mask, value);
}
unsigned char* CDevices::get_fetch_ptr(unsigned addr) {
    return mem_ctrlr->get_fetch_ptr(addr & a20_mask);
}
// This reads byte by byte through fetch pointers rather than through the read_physical_* path, and
// masks each address separately. A byte with no fetch pointer reads as 0xFF, and so does every
// byte when no memory controller exists.
void CDevices::peek_physical(unsigned addr, unsigned len, void* buffer) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (unsigned n = 0; n < len; ++n) {
        unsigned char* p = mem_ctrlr ? mem_ctrlr->get_fetch_ptr((addr + n) & a20_mask) : nullptr;
        out[n] = p ? *p : 0xFF;
    }
}

void CDevices::register_additional_memory(IDevice* device, unsigned base, unsigned length) {
    mem_ctrlr->register_additional_memory(device, base, length);
}
void CDevices::unregister_additional_memory(IDevice* device, unsigned base, unsigned length) {
    mem_ctrlr->unregister_additional_memory(device, base, length);
}

void CDevices::register_smbus_device(ISMBusDevice* device, unsigned char address) {
    // Without a chipset or an SMBus controller the registration is dropped silently; unregistering
    // follows the same rule.
    if (ISMBusController* c = chipset ? chipset->get_smbus_controller() : nullptr)
        c->register_smbus_device(device, address);
}
void CDevices::unregister_smbus_device(ISMBusDevice* device, unsigned char address) {
    if (ISMBusController* c = chipset ? chipset->get_smbus_controller() : nullptr)
        c->unregister_smbus_device(device, address);
}

int CDevices::register_timer(IDevice* device, unsigned usec, unsigned continuous, unsigned active) {
    // This forward dereferences machine, so init_devices must already have set it; the signal
    // forwards below do nothing without a machine.
    return machine->register_timer(device, usec, continuous, active);
}
void CDevices::activate_timer(unsigned index, unsigned usec, unsigned continuous) {
    if (machine) machine->activate_timer(index, usec, continuous);
}
void CDevices::deactivate_timer(unsigned index) {
    if (machine) machine->deactivate_timer(index);
}
void CDevices::set_INTR(unsigned level) {
    if (machine) machine->set_INTR(level);
}
void CDevices::set_HRQ(unsigned level) {
    if (machine) machine->set_HRQ(level);
}
void CDevices::set_DACK(unsigned channel, unsigned level) {
    if (machine) machine->set_DACK(channel, level);
}
void CDevices::set_TC(unsigned level) {
    if (machine) machine->set_TC(level);
}
// This is TC as last set on the machine through set_TC, or 0 when there is no machine.
unsigned CDevices::get_TC() const { return machine ? machine->tc : 0; }

// ---- IRQ lines ---------------------------------------------------------------------

void CDevices::register_irq(unsigned irq, const char* name) {
    if (irq > 15) {
        dbg->panic("Devices::register_irq: I/O device %s registered with IRQ %d above %u\n", name,
                   static_cast<int>(irq), 15u);
        return;
    }
    if (irq_owner[irq]) {
        // Like a taken port, a taken line stays with its first owner: handing it to the
        // newcomer would leave the first device unable to unregister it later.
        dbg->panic("Devices::register_irq: IRQ %u conflict, %s with %s\n", irq, irq_owner[irq], name);
        return;
    }
    // unregister_irq later matches the owner by its text, not by pointer identity.
    irq_owner[irq] = name;
}

void CDevices::unregister_irq(unsigned irq, const char* name) {
    if (irq > 15) {
        dbg->panic("Devices::unregister_irq: I/O device %s tried to unregister IRQ %d above %u\n",
                   name, static_cast<int>(irq), 15u);
        return;
    }
    // Unregistering a free line or another owner's line only logs, and the owner stays. A null
    // name compares as the empty string.
    if (!irq_owner[irq]) {
        dbg->log_printf("Devices::unregister_irq: I/O device %s tried to unregister IRQ %d, not registered\n",
                        name, static_cast<int>(irq));
        return;
    }
    if (std::string_view(irq_owner[irq]) != std::string_view(name ? name : "")) {
        dbg->log_printf("Devices::unregister_irq: IRQ %u not registered to %s but to %s\n", irq, name,
                        irq_owner[irq]);
        return;
    }
    irq_owner[irq] = nullptr;
}

void CDevices::trigger_irq(unsigned irq) {
    if (pic_role) pic_role->trigger_irq(irq);
}
void CDevices::untrigger_irq(unsigned irq) {
    if (pic_role) pic_role->untrigger_irq(irq);
}
// The acknowledge returns 0xFF when no device holds the PIC role.
unsigned char CDevices::IAC() { return pic_role ? pic_role->IAC() : 0xFF; }

void CDevices::drq(unsigned channel, unsigned level) {
    if (dma_role) dma_role->DRQ(channel, level);
}
void CDevices::raise_hlda() {
    if (dma_role) dma_role->raise_HLDA();
}

void CDevices::lower_SMI() { machine->lower_SMI(); }

// SMIACT is reported only while a processor exists and is in SMM.
bool CDevices::is_SMIACT() { return machine && machine->cpu && machine->cpu->smm_active; }

// ---- A20 and resets ----------------------------------------------------------------

void CDevices::recompute_a20() { set_a20_mask((kbc_a20 || port92_a20) ? 0xFFFFFFFFu : 0xFFEFFFFFu); }

// In the reset state the keyboard-controller gate is on and the port 92h bit is off, so A20 is
// open.
void CDevices::reset_a20() {
    kbc_a20 = 1;
    port92_a20 = 0;
    set_a20_mask(0xFFFFFFFFu);
}

void CDevices::set_a20_mask(uint32_t mask) {
    // An unchanged mask returns early, so the window's users are not told of a change that did not
    // happen.
    if (mask == a20_mask) return;
    // Both copies change together: the forwards above read a20_mask, and the processor's direct
    // path reads the window's copy.
    a20_mask = m_ram_window.a20_mask = mask;
    ram_routing_changed();
}

void CDevices::set_gate_a20(unsigned char enabled) {
    kbc_a20 = enabled;
    recompute_a20();
}

// The keyboard controller's reset pulse. The panic warns the operator; when the
// operator carries on, the reset happens as on the board.
int CDevices::reset_signal(PCS_OP) {
    dbg->panic("Devices:reset_signal: someone has reset system ;)\n");
    // A keyboard-controller reset is the INIT kind, so reset_board only reopens A20 for it.
    reset_machine(ResetKind::Init, RESET_SOURCE_KBC);
    return 0;
}

// A PCI reset reopens A20 and resets the PCI functions but not the other board devices.
// reset_board does both for a hard reset.
void CDevices::generate_pci_reset() {
    reset_a20();
    if (pci_manager) pci_manager->pci_reset();
}

void CDevices::generate_cpu_reset(unsigned source) { reset_machine(ResetKind::Init, source); }

// With a machine present, the machine resets both the board (through reset_board) and the
// processor. Without one, only the board's half runs.
void CDevices::reset_machine(ResetKind kind, unsigned source) {
    if (machine) {
        machine->reset_machine(kind, source);
    } else {
        reset_board(kind);
    }
}

// The board's half of a reset. The A20 gate opens on every reset, as it always has
// here, so the processor's first fetch reaches the top of the flash. A hard reset
// (PCIRST#) also brings every device and every PCI function back to its reset state;
// INIT# reaches the processor alone.
void CDevices::reset_board(ResetKind kind) {
    reset_a20();
    if (kind != ResetKind::Hard) return;
    port92_init = 0;  // INIT# leaves port 92h as written; PCIRST# clears it
    // The list is fixed, so a board device missing from it is not reset; null entries are skipped.
    IDevice* const board[] = {pit, keyboard, dma, floppy, cmos, serial, parallel, pic, hdd, placeholder};
    for (IDevice* d : board)
        if (d) d->reset();
    // A VGA on PCI is reset by pci_reset on the next line instead, so it is reset only once.
    if (vga && !vga_on_pci) vga->reset();
    if (pci_manager) pci_manager->pci_reset();
}

uint64_t CDevices::time_usec() {
    // The result is zero until a clock rate is set. For example, 50,000,000 instructions per
    // second gives ips_per_usec 50, so 1,000,000 ticks are 20,000 microseconds.
    if (!machine || machine->ips_per_usec <= 0) return 0;
    return static_cast<uint64_t>(static_cast<double>(machine->time_ticks()) / machine->ips_per_usec);
}

// The device manager's 100-microsecond tick drives the interval timer and IRQ 0.
void CDevices::timer(int) {
    // periodic is given the elapsed 100 microseconds. When it returns true, IRQ 0 is raised
    // through the PIC role.
    if (pit_role && pit_role->periodic(100)) trigger_irq(0);
}
