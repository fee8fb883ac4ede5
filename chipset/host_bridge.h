// The host bridge: PCI function 0:0.0, the memory controller that owns guest RAM and
// routes every physical access to RAM or to the device that claimed the address, and
// the PCI manager with configuration mechanism #1 on ports CF8h and CFCh-CFFh (PCI
// Local Bus revision 2.2, 3.2.2.3.2). Which addresses below the top of RAM
// go to the bus is the chipset's decision (is_r_bus_cycle / is_w_bus_cycle).
#pragma once

#include <cstdint>

#include "chipset/chipset.h"
#include "chipset/pci_device.h"

class CHostBridge : public CPciDevice, public IMemoryController, public IPCIManager, public IRamRouting {
public:
    static constexpr int kBuses = 4;
    static constexpr uint32_t kPageSize = 4096;
    // Sizes accepted for RAM: at least 1 MiB (the region below A0000h is always RAM),
    // at most 3 GiB so that the top of RAM stays below the PCI memory and firmware
    // windows.
    static constexpr unsigned kMinRamMegs = 1;
    static constexpr unsigned kMaxRamMegs = 3072;

    // A RAM size outside the accepted range leaves the bridge without RAM: init then
    // throws its allocation error instead of building a machine that would corrupt
    // memory.
    CHostBridge(IVDbgManager* dbg, unsigned ram_megs);

    // IDevice: the bridge's own memory-bus face is inert.
    void init(IDeviceManager* manager) override;
    void destroy() override;
    unsigned io_read(unsigned port, unsigned len) override;
    void io_write(unsigned port, unsigned value, unsigned len) override;
    unsigned char read_bus_byte(unsigned) override { return 0xFF; }
    void write_bus_byte(unsigned, unsigned char) override {}
    unsigned char* get_bus_fetch_ptr(unsigned) override { return nullptr; }
    unsigned char dma_write() override { return 0xFF; }
    void dma_read(unsigned char) override {}
    void timer(int) override {}

    // IMemoryController
    unsigned char read_physical_byte(unsigned addr) override;
    void write_physical_byte(unsigned addr, unsigned char value) override;
    unsigned short read_physical_word(unsigned addr) override;
    void write_physical_word(unsigned addr, unsigned short value) override;
    unsigned read_physical_dword(unsigned addr) override;
    void write_physical_dword(unsigned addr, unsigned value) override;
    unsigned char* get_fetch_ptr(unsigned addr) override;
    void register_additional_memory(IDevice* device, unsigned base, unsigned size) override;
    void unregister_additional_memory(IDevice* device, unsigned base, unsigned size) override;
    IRamRouting* ram_routing() override { return this; }

    // IRamRouting
    bool routes_read_to_ram(uint32_t addr, bool data_read) override { return reads_ram(addr, data_read); }
    bool routes_write_to_ram(uint32_t addr) override { return writes_ram(addr); }
    uint8_t* ram_host() const override { return m_ram; }
    uint32_t ram_bytes() const override { return m_ram ? m_ram_size : 0; }

    // IPCIManager
    bool add_pci_device(int bus, int device, int function, CPciDevice* f) override;
    void pci_init(IDeviceManager* manager) override;
    void pci_reset() override;

    // The chipset's decisions for addresses from A0000h to the top of RAM: true sends
    // the access to the bus, false to RAM.
    virtual bool is_r_bus_cycle(uint32_t addr, bool data_read) = 0;
    virtual bool is_w_bus_cycle(uint32_t addr) = 0;
    virtual bool create_ram_vector();
    virtual void destroy_ram_vector();

    // The one routing rule of every physical access: RAM below A0000h, then up to the
    // top of RAM what the chipset does not send to the bus. The processor's direct RAM
    // path asks the same questions (IRamRouting), so the rule lives only here.
    bool reads_ram(uint32_t addr, bool data_read) {
        return addr < kLegacyStart || (addr < m_ram_size && !is_r_bus_cycle(addr, data_read));
    }
    bool writes_ram(uint32_t addr) {
        return addr < kLegacyStart || (addr < m_ram_size && !is_w_bus_cycle(addr));
    }

    // Inspection (tests, debuggers): no side effects.
    uint32_t ram_size() const { return m_ram_size; }
    uint8_t* ram() const { return m_ram; }
    IDevice* page_owner(uint32_t addr) const {
        IDevice* const* table = m_dir[addr >> 22];
        return table ? table[(addr >> 12) & 0x3FF] : nullptr;
    }
    uint32_t config_address() const { return m_conf_addr; }
    CPciDevice* function_at(int bus, int device, int function) const;

protected:
    ~CHostBridge() override;

private:
    static constexpr uint32_t kRamPad = 4;
    static constexpr uint32_t kLegacyStart = 0xA0000;  // the legacy video/BIOS region

    CPciDevice* decode_function(int* bus, int* device, int* function) const;
    // A word or dword that begins in the last bytes of RAM runs into the pad past the
    // array; what it wrote there is dropped so the pad keeps reading as open bus.
    void scrub_pad(uint32_t addr, uint32_t len) {
        if (addr + len > m_ram_size) {
            for (uint32_t i = 0; i < kRamPad; ++i) m_ram[m_ram_size + i] = 0xFF;
        }
    }

    uint32_t m_ram_size = 0;
    uint8_t* m_ram = nullptr;
    IDevice** m_dir[1024] = {};
    uint32_t m_conf_addr = 0;
    CPciDevice* m_functions[kBuses * 256] = {};
};
