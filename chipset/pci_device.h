// A function on the emulated PCI bus: a 256-byte configuration space with the standard
// type-0 header, up to six base address registers and an expansion-ROM register that
// claim and release I/O ports and memory as software programs them (PCI Local Bus
// revision 2.2, 6.2.5, base addresses).
#pragma once

#include <cstdint>

#include "vm/device.h"

struct base_reg_t {
    bool present = false;  // the function implements this register
    uint32_t base = 0;     // decoded base, 0 = none
    uint32_t size = 0;     // bytes, a power of two
    uint32_t type = 0;     // ORed into every stored value; bit 0 = I/O space
};

class CPciDevice : public CByteBusDevice<CBaseDevice> {
public:
    static constexpr int kBars = 6;
    static constexpr int kRomDword = 0x30 / 4;

    explicit CPciDevice(IVDbgManager* dbg);
    ~CPciDevice() override = default;

    void init(IDeviceManager* manager) override;
    void reset() override;

    virtual uint8_t get_byte_reg(int offset);
    virtual void set_byte_reg(int offset, uint8_t value);
    virtual uint16_t get_word_reg(int word_index, uint16_t mask);
    virtual void set_word_reg(int word_index, uint16_t mask, uint16_t value);
    virtual uint32_t get_dword_reg(int dword_index, uint32_t mask);
    virtual void set_dword_reg(int dword_index, uint32_t mask, uint32_t value);

    // Stored by add_pci_device; -1 until then or when out of range.
    void set_location(int bus, int device, int function);
    int bus() const { return m_bus; }
    int device() const { return m_device; }
    int function() const { return m_function; }

    // Read-only views for tests and debuggers.
    const uint8_t* config_space() const { return m_config; }
    const base_reg_t& base_reg(int bar) const { return m_bars[bar]; }
    const base_reg_t& rom_reg() const { return m_rom; }
    // Probe masks: what remains after writing all ones to size the register.
    uint32_t bar_probe_mask(int bar) const;
    uint32_t rom_probe_mask() const;

protected:
    bool set_byte_header_reg(int offset, uint8_t value);
    bool set_dword_header_reg(int dword_index, uint32_t mask, uint32_t value);
    void register_base_reg_handlers(int bar, uint32_t probe_mask);
    void unregister_base_reg_handlers(int bar, uint32_t probe_mask);

    // Little-endian helpers over the configuration space (no side effects).
    void put8(int offset, uint8_t v) { m_config[offset & 0xFF] = v; }
    void put16(int offset, uint16_t v);
    void put32(int offset, uint32_t v);
    uint16_t get16(int offset) const;
    uint32_t get32(int offset) const;

    bool io_enabled() const { return (m_config[4] & 1) != 0; }
    bool decodes(uint32_t base, uint32_t probe_mask) const { return base != 0 && base != probe_mask; }

    uint8_t m_config[256] = {};
    base_reg_t m_bars[kBars];
    base_reg_t m_rom;
    int m_bus = -1;
    int m_device = -1;
    int m_function = -1;
    int m_pci_log = 0;

private:
    void claim_io_bars();
    void release_io_bars();
    void write_rom_register(uint32_t mask, uint32_t value);
};
