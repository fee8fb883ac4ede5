// The board's Winbond W83627HF Super I/O as far as firmware needs it: the configuration
// register file behind the index/data ports 2Eh/2Fh with its logical devices, and the
// hardware monitor, whose registers are reached through the index/data ports
// 295h/296h or over the SMBus at slave address 2Dh (W83627HF datasheet, hardware
// monitor register map). The chip's serial, parallel, floppy and keyboard functions
// are the board devices at their fixed ports, not part of this object.
//
// The sensor readings (value RAM 20h-2Ah) change slightly from read to read, so that
// health-monitoring code sees live values.
#pragma once

#include <cstdint>

#include "vm/device.h"

class CW83627HF_SuperIO final : public CByteBusDevice<CBaseDevice>, public ISMBusDevice {
public:
    static constexpr unsigned kConfigIndexPort = 0x2E;
    static constexpr unsigned kConfigDataPort = 0x2F;
    static constexpr unsigned kMonitorIndexPort = 0x295;
    static constexpr unsigned kMonitorDataPort = 0x296;
    static constexpr unsigned char kMonitorAddress = 0x2D;
    // The addresses the chip occupies on the SMBus: the monitor, and the four that its
    // temperature-sensor slaves answer at (only the monitor returns data).
    static constexpr unsigned char kSmbusAddresses[5] = {0x2D, 0x48, 0x49, 0x4A, 0x4B};
    // The datasheet's entry key is 87h written twice to 2Eh; 55h alone also enters,
    // for firmware written for the other Super I/O chips' key. AAh leaves.
    static constexpr uint8_t kEnterConfig = 0x55;
    static constexpr uint8_t kEnterKey = 0x87;
    static constexpr uint8_t kExitConfig = 0xAA;
    // CR07 selects the logical device (W83627HF datasheet, configuration registers);
    // register 08h does the same, for firmware that uses it.
    static constexpr int kLogicalDeviceNumber = 0x07;
    static constexpr int kLogicalDeviceSelect = 0x08;
    // CR20 device ID and CR21 revision, read-only.
    static constexpr int kDeviceId = 0x20;
    static constexpr int kDeviceRevision = 0x21;
    static constexpr uint8_t kDeviceIdValue = 0x52;
    static constexpr uint8_t kDeviceRevisionValue = 0x17;
    static constexpr int kLogicalDevices = 16;
    static constexpr int kLogicalDeviceFirst = 0x30;
    // Monitor registers with a fixed role.
    static constexpr int kBankSelect = 0x4E;
    static constexpr int kVendorId = 0x4F;
    static constexpr int kBankedFirst = 0x50;
    static constexpr int kBankedLast = 0x5F;
    static constexpr int kBankBase = 256;
    static constexpr int kBanks = 8;

    explicit CW83627HF_SuperIO(IVDbgManager* dbg);

    void init(IDeviceManager* manager) override;
    void reset() override;
    void destroy() override;
    unsigned io_read(unsigned port, unsigned len) override;
    void io_write(unsigned port, unsigned value, unsigned len) override;
    unsigned char read_bus_byte(unsigned) override { return 0xFF; }
    void write_bus_byte(unsigned, unsigned char) override {}
    unsigned char* get_bus_fetch_ptr(unsigned) override { return nullptr; }
    unsigned char dma_write() override { return 0xFF; }
    void dma_read(unsigned char) override {}
    void timer(int) override {}
    const char* get_name() const override { return "Strange Super I/O Controller Hybrid"; }

    unsigned char smbus_read(unsigned char address, unsigned char command) override;
    void smbus_write(unsigned char address, unsigned char command, unsigned char value) override;

    // Inspection (tests, debuggers): no side effects.
    uint8_t monitor_index() const { return m_monitor_index; }
    uint8_t monitor_register(int reg) const { return m_monitor[reg & 0xFF]; }
    uint8_t banked_register(int bank, int reg) const { return m_monitor[banked_slot(bank, reg)]; }
    uint8_t config_index() const { return m_config_index; }
    bool config_mode() const { return m_config_mode; }
    uint8_t global_register(int reg) const { return m_global[reg & 0xFF]; }
    uint8_t logical_device_register(int device, int reg) const;

private:
    ~CW83627HF_SuperIO() override = default;

    static int banked_slot(int bank, int reg) { return kBankBase + 16 * (bank & 7) + ((reg - kBankedFirst) & 0x0F); }
    int bank() const { return m_monitor[kBankSelect] & 7; }
    uint8_t port_read(unsigned port);
    void port_write(unsigned port, uint8_t value);
    uint8_t* config_data_register();
    uint8_t monitor_read();
    void monitor_write(uint8_t value);
    void advance_index_after(int reg);
    unsigned jitter();

    int m_log = 0;
    uint8_t m_monitor_index = 0;
    uint8_t m_monitor[kBankBase + 16 * kBanks] = {};
    uint8_t m_config_index = 0;
    bool m_config_mode = false;
    bool m_key_half = false;  // the first 87h of the entry key has been written
    uint8_t m_global[256] = {};
    uint8_t m_logical[kLogicalDevices][256 - kLogicalDeviceFirst] = {};
    uint32_t m_noise = 0x2D5CA321u;
};
