// Two placeholders that complete the board: a PCI mass-storage function that only
// presents its identity (bus 0, device 14), and 4 KiB of read/write memory at
// FEF00000h that a board-specific BIOS expects to find.
#pragma once

#include <cstdint>

#include "chipset/pci_device.h"
#include "vm/device.h"

// Exists only for its PCI configuration space, filled by reset; every I/O, bus and DMA access is
// ignored, reads return all ones, and the null fetch pointer means no code is fetched from it.
class CDummyRaid final : public CPciDevice {
public:
    explicit CDummyRaid(IVDbgManager* dbg) : CPciDevice(dbg) {}
    void reset() override;
    void destroy() override { delete this; }
    unsigned io_read(unsigned, unsigned) override { return 0xFFFFFFFFu; }
    void io_write(unsigned, unsigned, unsigned) override {}
    unsigned char read_bus_byte(unsigned) override { return 0xFF; }
    void write_bus_byte(unsigned, unsigned char) override {}
    unsigned char* get_bus_fetch_ptr(unsigned) override { return nullptr; }
    unsigned char dma_write() override { return 0xFF; }
    void dma_read(unsigned char) override {}
    void timer(int) override {}
    const char* get_name() const override { return "DUMMY RAID Controller"; }
};

// Backs BASE..BASE+SIZE-1 with m_mem; init registers that range with the manager and destroy
// removes it, so accesses reach this object only in between.
class CDummyDeviceForPelorusZ final : public CByteBusDevice<CBaseDevice> {
public:
    static constexpr unsigned BASE = 0xFEF00000u, SIZE = 4096;
    explicit CDummyDeviceForPelorusZ(IVDbgManager* dbg) : CByteBusDevice<CBaseDevice>(dbg) {}
    void init(IDeviceManager* manager) override;
    void reset() override {}
    void destroy() override;
    unsigned io_read(unsigned, unsigned) override { return 0xFFFFFFFFu; }
    void io_write(unsigned, unsigned, unsigned) override {}
    // The offset from BASE is masked with SIZE-1, and SIZE is a power of two, so any address wraps
    // into the window: BASE+1005h reaches byte 5.
    unsigned char read_bus_byte(unsigned addr) override { return m_mem[(addr - BASE) & (SIZE - 1)]; }
    void write_bus_byte(unsigned addr, unsigned char v) override { m_mem[(addr - BASE) & (SIZE - 1)] = v; }
    // Hands out a pointer into m_mem, so fetches and writes through it use the same bytes as
    // read_bus_byte and write_bus_byte.
    unsigned char* get_bus_fetch_ptr(unsigned addr) override { return m_mem + ((addr - BASE) & (SIZE - 1)); }
    unsigned char dma_write() override { return 0xFF; }
    void dma_read(unsigned char) override {}
    void timer(int) override {}
    const char* get_name() const override { return "DUMMY Pelorus-Z Device"; }

private:
    // Cleared only at construction; reset leaves the contents as they are.
    uint8_t m_mem[SIZE] = {};  // zero at power-on
};
