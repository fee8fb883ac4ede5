/*
 * Emulates the host bridge. It owns guest RAM, a two-level table that maps pages outside RAM to
 * devices, the table of PCI functions, and configuration mechanism #1 on ports CF8h and CFCh to
 * CFFh. Each physical access goes either to RAM or to the owner of its page. Configuration cycles
 * are decoded from the latched address and passed to the selected function's register methods.
 * Slot 0 of the function table is the bridge itself, so pci_init also runs its init, which claims
 * the ports and allocates RAM. destroy tears down the other functions before releasing its own
 * ports and deleting itself.
 */
#include "chipset/host_bridge.h"

#include <cstring>
#include <new>

#include "vm/vdbg.h"

namespace {

constexpr unsigned kConfAddrPort = 0xCF8;
constexpr unsigned kConfDataPort = 0xCFC;
constexpr uint32_t kConfEnable = 0x80000000u;

// Gives the byte lanes for an access width of 1, 2 or 4 bytes; any other width gives an empty
// mask.
uint32_t length_mask(unsigned len) {
    switch (len) {
        case 1: return 0xFFu;
        case 2: return 0xFFFFu;
        case 4: return 0xFFFFFFFFu;
        default: return 0;
    }
}

const char* name_of(const IDevice* d) { return d ? d->get_name() : "(null)"; }

}  // namespace

CHostBridge::CHostBridge(IVDbgManager* dbg, unsigned ram_megs) : CPciDevice(dbg) {
    // The RAM size is set only within kMinRamMegs to kMaxRamMegs and is stored in bytes: 64
    // becomes 0x4000000. Otherwise it keeps its initial value, and create_ram_vector refuses a
    // size of zero.
    if (ram_megs >= kMinRamMegs && ram_megs <= kMaxRamMegs) m_ram_size = ram_megs << 20;
    m_functions[0] = this;
    set_location(0, 0, 0);
}

CHostBridge::~CHostBridge() {
    // Frees each page table the directory created on demand.
    for (IDevice**& table : m_dir) {
        delete[] table;
        table = nullptr;
    }
    destroy_ram_vector();
}

void CHostBridge::init(IDeviceManager* manager) {
    CPciDevice::init(manager);
    manager->register_io_read_handler(this, kConfAddrPort);
    manager->register_io_write_handler(this, kConfAddrPort);
    for (unsigned port = kConfDataPort; port <= kConfDataPort + 3; ++port) {
        manager->register_io_read_handler(this, port);
        manager->register_io_write_handler(this, port);
    }
    // A failed RAM allocation is thrown as a text, which CSession::go reports as an ERROR.
    if (!create_ram_vector()) throw "CRITICAL ERROR: can't allocate enough memory for RAM emulation";
}

// The other functions go first: their own teardown may still release memory through
// this bridge.
void CHostBridge::destroy() {
    // The loop starts at 1 because slot 0 is the bridge itself, deleted last by delete this. Each
    // slot is cleared before its function is destroyed.
    for (int i = 1; i < kBuses * 256; ++i) {
        CPciDevice* f = m_functions[i];
        m_functions[i] = nullptr;
        if (f) f->destroy();
    }
    if (m_devices) {
        m_devices->unregister_io_read_handler(this, kConfAddrPort);
        m_devices->unregister_io_write_handler(this, kConfAddrPort);
        for (unsigned port = kConfDataPort; port <= kConfDataPort + 3; ++port) {
            m_devices->unregister_io_read_handler(this, port);
            m_devices->unregister_io_write_handler(this, port);
        }
    }
    delete this;
}

bool CHostBridge::create_ram_vector() {
    if (m_ram) return true;
    if (m_ram_size == 0) return false;
    // kRamPad bytes after RAM are filled with 0xFF. The nothrow form makes a failed allocation
    // return false instead of throwing.
    m_ram = new (std::nothrow) uint8_t[m_ram_size + kRamPad];
    if (!m_ram) return false;
    std::memset(m_ram, 0, m_ram_size);
    std::memset(m_ram + m_ram_size, 0xFF, kRamPad);
    return true;
}

void CHostBridge::destroy_ram_vector() {
    delete[] m_ram;
    m_ram = nullptr;
}

// ---- physical memory -----------------------------------------------------------------
// Below A0000h is always RAM; up to the top of RAM the chipset decides; above it only
// claimed pages answer. The page of the first byte decides for the whole access.

unsigned char CHostBridge::read_physical_byte(unsigned addr) {
    if (reads_ram(addr, true)) return m_ram[addr];
    IDevice* owner = page_owner(addr);
    return owner ? owner->read_bus_byte(addr) : 0xFF;
}

unsigned short CHostBridge::read_physical_word(unsigned addr) {
    if (reads_ram(addr, true)) {
        uint16_t v;
        // memcpy avoids alignment requirements; the value is read in the host's byte order.
        std::memcpy(&v, m_ram + addr, sizeof v);
        return v;
    }
    IDevice* owner = page_owner(addr);
    return owner ? owner->read_bus_word(addr) : 0xFFFF;
}

unsigned CHostBridge::read_physical_dword(unsigned addr) {
    if (reads_ram(addr, true)) {
        uint32_t v;
        std::memcpy(&v, m_ram + addr, sizeof v);
        return v;
    }
    IDevice* owner = page_owner(addr);
    return owner ? owner->read_bus_dword(addr) : 0xFFFFFFFFu;
}

void CHostBridge::write_physical_byte(unsigned addr, unsigned char value) {
    if (writes_ram(addr)) {
        m_ram[addr] = value;
        return;
    }
    if (IDevice* owner = page_owner(addr)) owner->write_bus_byte(addr, value);
}

void CHostBridge::write_physical_word(unsigned addr, unsigned short value) {
    if (writes_ram(addr)) {
        std::memcpy(m_ram + addr, &value, sizeof value);
        // A word or dword stored at the very top of RAM can reach into the pad, so scrub_pad is
        // given the address and the width.
        scrub_pad(addr, sizeof value);
        return;
    }
    if (IDevice* owner = page_owner(addr)) owner->write_bus_word(addr, value);
}

void CHostBridge::write_physical_dword(unsigned addr, unsigned value) {
    if (writes_ram(addr)) {
        std::memcpy(m_ram + addr, &value, sizeof value);
        scrub_pad(addr, sizeof value);
        return;
    }
    if (IDevice* owner = page_owner(addr)) owner->write_bus_dword(addr, value);
}

unsigned char* CHostBridge::get_fetch_ptr(unsigned addr) {
    // RAM returns a direct pointer. For any other page the owner decides, and an unowned page
    // gives null.
    if (reads_ram(addr, false)) return m_ram + addr;
    IDevice* owner = page_owner(addr);
    return owner ? owner->get_bus_fetch_ptr(addr) : nullptr;
}

// The pages from `base` below the end of the range truncated to a page boundary; a
// range that ends at (or would run past) 4 GiB covers every page up to FFFFF000h.
void CHostBridge::register_additional_memory(IDevice* device, unsigned base, unsigned size) {
    // Directory entry a >> 22 selects one of 1024 tables, created zero-filled on first use, and
    // bits 21:12 select the slot. The end is cut at 0x100000000, so a range running past 4 GiB
    // stops at the last page below it.
    const uint64_t end = (static_cast<uint64_t>(base) + size) & ~static_cast<uint64_t>(kPageSize - 1);
    const uint64_t top = end > 0x100000000ull ? 0x100000000ull : end;
    for (uint64_t page = base; page < top; page += kPageSize) {
        const uint32_t a = static_cast<uint32_t>(page);
        IDevice**& table = m_dir[a >> 22];
        if (!table) table = new IDevice*[1024]();
        IDevice*& slot = table[(a >> 12) & 0x3FF];
        if (slot) {
            m_dbg->panic("HostBridge::register_memory:\r\n\r\n\tdevice \"%s\" conflicts with already registered "
                         "device \"%s\" at address 0x%08X",
                         name_of(device), name_of(slot), a);
        }
        slot = device;
    }
    m_dbg->clogf(m_pci_log, 2, "HostBridge::register_memory: device \"%s\" registered memory range [0x%08X - 0x%08X]\n",
                 name_of(device), base, base + size - 1);
}

void CHostBridge::unregister_additional_memory(IDevice* device, unsigned base, unsigned size) {
    const uint64_t end = (static_cast<uint64_t>(base) + size) & ~static_cast<uint64_t>(kPageSize - 1);
    const uint64_t top = end > 0x100000000ull ? 0x100000000ull : end;
    for (uint64_t page = base; page < top; page += kPageSize) {
        const uint32_t a = static_cast<uint32_t>(page);
        IDevice** table = m_dir[a >> 22];
        // Pages whose table was never created are skipped.
        if (!table) continue;
        IDevice*& slot = table[(a >> 12) & 0x3FF];
        if (slot != device) {
            m_dbg->panic("HostBridge::unregister_memory:\r\n\r\n\tdevice \"%s\" trying to unregister memory at address "
                         "0x%08X that belongs to device \"%s\"",
                         name_of(device), a, name_of(slot));
        }
        slot = nullptr;
    }
    m_dbg->clogf(m_pci_log, 2,
                 "HostBridge::unregister_additional_memory: device \"%s\" unregistered memory range [0x%08X - "
                 "0x%08X]\n",
                 name_of(device), base, base + size - 1);
}

// ---- PCI manager ---------------------------------------------------------------------

CPciDevice* CHostBridge::function_at(int bus, int device, int function) const {
    // Coordinates out of range give null instead of indexing another slot. For example, bus 0,
    // device 3, function 1 gives slot 25.
    if (bus < 0 || bus >= kBuses || device < 0 || device >= 32 || function < 0 || function >= 8) return nullptr;
    return m_functions[bus * 256 + device * 8 + function];
}

bool CHostBridge::add_pci_device(int bus, int device, int function, CPciDevice* f) {
    // The location is set on the function before any check, even when the function is then
    // refused.
    f->set_location(bus, device, function);
    if (bus >= kBuses) {
        m_dbg->panic("ERROR: PCI::add_pci_dev: PCI Bus > %d not implemented yet [B%d:D%dF:%d]", kBuses, bus, device,
                     function);
        return false;
    }
    // A device or function number outside the bus's 32 x 8 would land in another slot.
    if (bus < 0 || device < 0 || device >= 32 || function < 0 || function >= 8) {
        m_dbg->panic("ERROR: PCI::add_pci_dev: invalid PCI address [B%d:D%d:F%d] for \"%s\"", bus, device, function,
                     f->get_name());
        return false;
    }
    CPciDevice*& slot = m_functions[bus * 256 + device * 8 + function];
    if (slot) {
        m_dbg->panic("ERROR:\r\nPCI::add_pci_dev: PCI device [B%d:D%d:F%d] already registered as \"%s\"", bus, device,
                     function, slot->get_name());
        return false;
    }
    slot = f;
    m_dbg->clogf(m_pci_log, 1, "PCI::add_pci_dev: PCI device \"%s\" added at address [B%d:D%d:F%d]\n", f->get_name(),
                 bus, device, function);
    return true;
}

void CHostBridge::pci_init(IDeviceManager* manager) {
    for (CPciDevice* f : m_functions) {
        // This loop includes slot 0, the bridge itself.
        if (f) f->init(manager);
    }
}

void CHostBridge::pci_reset() {
    m_dbg->clogf(m_pci_log, 1, "PCI::pci_reset: PCI_RESET# asserted\n");
    for (CPciDevice* f : m_functions) {
        if (f) f->reset();
    }
    // PAM and SMRAM are back at their defaults.
    if (m_devices) m_devices->ram_routing_changed();
}

// ---- configuration mechanism #1 --------------------------------------------------------
// CONFIG_ADDRESS: bit 31 enable, 23:16 bus, 15:11 device, 10:8 function, 7:2 register.

CPciDevice* CHostBridge::decode_function(int* bus, int* device, int* function) const {
    *bus = static_cast<int>((m_conf_addr >> 16) & 0xFF);
    *device = static_cast<int>((m_conf_addr >> 11) & 0x1F);
    *function = static_cast<int>((m_conf_addr >> 8) & 0x7);
    // For example, 0x80001908 decodes to bus 0, device 3, function 1 and register 08h, which is
    // slot 25. Any bus at or beyond kBuses gives null.
    return *bus < kBuses ? m_functions[*bus * 256 + *device * 8 + *function] : nullptr;
}

// Any configuration write may change what reaches RAM (PAM, SMRAM, windows of other
// functions), so the processor's direct path is told before the write lands.
void CHostBridge::io_write(unsigned port, unsigned value, unsigned len) {
    if (m_devices) m_devices->ram_routing_changed();
    if (port == kConfAddrPort) {
        m_conf_addr = value;
        m_dbg->clogf(m_pci_log, 4, "PCI::io_write: [0xCF8] <-- %08X\n", value);
        return;
    }
    if (port < kConfDataPort || port > kConfDataPort + 3) {
        m_dbg->panic("PCI::io_write: unsupported IO write to port 0x%X\n", port);
        return;
    }
    // While the enable bit is clear, data-port writes are ignored.
    if (!(m_conf_addr & kConfEnable)) return;
    int bus, device, function;
    CPciDevice* f = decode_function(&bus, &device, &function);
    if (!f) {
        m_dbg->clogf(m_pci_log, 2, "PCI::io_write: device [B%d:D%d:F%d] not found\n", bus, device, function);
        return;
    }
    // The register is the address with its low two bits dropped, and the port's offset from CFCh
    // gives the byte lane.
    const int reg = static_cast<int>(m_conf_addr & 0xFC);
    const unsigned lane = port - kConfDataPort;
    const uint32_t mask = length_mask(len) << (8 * lane);
    const uint32_t shifted = value << (8 * lane);
    m_dbg->clogf(m_pci_log, 3, "PCI::io_write: [B%d:D%d:F%d] reg %02X, mask %08X, val %08X (0x%04X, %u)\n", bus,
                 device, function, reg, mask, shifted, port, len);
    // An access that ends at or before D00h is one masked dword update. For example, CFEh with
    // length 2 gives lane 2, mask FFFF0000h and a value shifted by 16.
    if (len <= 0xD00 - port) {
        f->set_dword_reg(reg >> 2, mask, shifted);
        return;
    }
    m_dbg->log_printf("PCI::io_write: addres = 0x%X, io_len = %u {[B%u:D%u:F%u] reg = %02X, mask = %08X, val = %08X}",
                      port, len, bus, device, function, reg, mask, shifted);
    // Otherwise only the bytes up to CFFh are written, one at a time: CFFh with length 2 writes
    // just register byte reg + 3.
    const unsigned fit = 0xD00 - port;
    for (unsigned i = 0; i < fit; ++i) {
        f->set_byte_reg(reg + static_cast<int>(lane + i), static_cast<uint8_t>(value >> (8 * i)));
    }
}

unsigned CHostBridge::io_read(unsigned port, unsigned len) {
    if (port == kConfAddrPort) {
        m_dbg->clogf(m_pci_log, 3, "PCI::io_read : port 0xCF8 --> 0x%08X\n", m_conf_addr);
        return m_conf_addr;
    }
    if (port < kConfDataPort || port > kConfDataPort + 3) {
        m_dbg->panic("PCI::io_read : unsupported IO read from port 0x%X\n", port);
        return 0xFFFFFFFFu;
    }
    if (!(m_conf_addr & kConfEnable)) {
        m_dbg->clogf(m_pci_log, 1,
                     "PCI::io_read : not a PCI configuration cycle: pci_conf_addr = 0x%08X, port = 0x%04X\n",
                     m_conf_addr, port);
        return 0xFFFFFFFFu;
    }
    int bus, device, function;
    CPciDevice* f = decode_function(&bus, &device, &function);
    if (!f) {
        m_dbg->clogf(m_pci_log, 3, "PCI::io_read : device [B%d:D%d:F%d] not found\n", bus, device, function);
        return 0xFFFFFFFFu;
    }
    const int reg = static_cast<int>(m_conf_addr & 0xFC);
    const unsigned lane = port - kConfDataPort;
    const uint32_t mask = length_mask(len) << (8 * lane);
    if (len <= 0xD00 - port) {
        const uint32_t v = f->get_dword_reg(reg >> 2, mask);
        m_dbg->clogf(m_pci_log, 3, "PCI::io_read : [B%d:D%d:F%d] reg %02X, mask %08X, val %08X (0x%04X, %u)\n", bus,
                     device, function, reg, mask, v, port, len);
        // The result is shifted back so the accessed lane sits at bit 0.
        return v >> (8 * lane);
    }
    const unsigned fit = 0xD00 - port;
    uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i) {
        // Bytes past CFFh read as FFh, so CFEh with length 4 returns two register bytes with FFFFh
        // above them.
        const uint32_t byte = i < fit ? f->get_byte_reg(reg + static_cast<int>(lane + i)) : 0xFFu;
        v |= byte << (8 * i);
    }
    m_dbg->log_printf("PCI::io_read: addres = 0x%X, io_len = %u {[B%d:D%d:F%d] reg %02X, mask %08X}, value = %08X\n",
                      port, len, bus, device, function, reg, mask, v);
    return v;
}
