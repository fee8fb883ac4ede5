// The ICH2 SMBus host controller, PCI function 0:31.3 (Intel 82801BA ICH2 datasheet,
// SMBus controller). Firmware loads a slave address, a command and data into eight
// byte-wide host registers at the fixed I/O range 5000h-500Fh, starts a transaction
// and polls the status register; the transaction runs at once against the devices
// attached to the bus: any ISMBusDevice registered at a 7-bit address, a small register
// device at 69h, and the memory module's SPD EEPROM at 50h. No interrupt is raised.
#pragma once

#include <cstdint>

#include "chipset/pci_device.h"
#include "chipset/spd.h"

// A clock-generator-like register file at SMBus address 69h that firmware probes.
class CSmBusDevice69 final : public ISMBusDevice {
public:
    CSmBusDevice69();
    ~CSmBusDevice69() = default;
    unsigned char smbus_read(unsigned char, unsigned char command) override { return m_regs[command]; }
    void smbus_write(unsigned char, unsigned char command, unsigned char value) override { m_regs[command] = value; }

private:
    uint8_t m_regs[256];
};

class Ci815EP_SMBusController_2443 final : public CPciDevice, public ISMBusController {
public:
    static constexpr unsigned kIoBase = 0x5000;
    static constexpr unsigned kIoPorts = 16;
    static constexpr unsigned char kSpdAddress = 0x50;
    static constexpr unsigned char kDevice69Address = 0x69;
    static constexpr unsigned kMaxBlock = 32;
    static constexpr int kModuleSlots = 3;

    // Host register offsets from the I/O base.
    enum : unsigned {
        kHostStatus = 0,
        kHostControl = 2,
        kHostCommand = 3,
        kHostAddress = 4,
        kHostData0 = 5,
        kHostData1 = 6,
        kBlockData = 7,
    };
    // HostStatus bits.
    enum : uint8_t {
        kStsBusy = 0x01,
        kStsIntr = 0x02,
        kStsDevErr = 0x04,
        kStsBusErr = 0x08,
        kStsFailed = 0x10,
        kStsByteDone = 0x80,
        kStsWriteClear = kStsIntr | kStsDevErr | kStsBusErr | kStsFailed | kStsByteDone,
    };
    // HostControl: bits 4-2 the protocol, bit 6 start; bits 5 and 7 are not kept.
    enum : uint8_t { kCtlKept = 0x5F, kCtlStart = 0x40 };
    enum Protocol : unsigned { kQuick = 0, kByte = 1, kByteData = 2, kWordData = 3, kBlock = 5 };

    explicit Ci815EP_SMBusController_2443(IVDbgManager* dbg);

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
    const char* get_name() const override { return "i815EP:2443:SMBus Controller"; }

    void register_smbus_device(ISMBusDevice* device, unsigned char address) override;
    void unregister_smbus_device(ISMBusDevice* device, unsigned char address) override;

    // Inspection (tests, debuggers): no side effects.
    ISMBusDevice* smbus_device(unsigned char address) const { return m_table[address]; }
    uint8_t host_register(unsigned offset) const;
    unsigned block_remaining() const { return m_block_remaining; }
    const spd::Image& spd_slot(int slot) const { return m_spd[slot]; }

private:
    ~Ci815EP_SMBusController_2443() override = default;

    uint8_t read_register(unsigned port);
    void write_register(unsigned port, uint8_t value);
    void move_block_byte();
    void execute_SMBus_transaction();
    // True when a slave answers at `address` (a registered device, or the SPD EEPROM).
    bool acknowledges(unsigned char address) const {
        return m_table[address] != nullptr || address == kSpdAddress;
    }
    uint8_t read_slave(unsigned char address, unsigned char command);

    ISMBusDevice* m_table[256] = {};
    CSmBusDevice69* m_device69 = nullptr;
    int m_log = 0;

    uint8_t m_status = 0;
    uint8_t m_control = 0;
    uint8_t m_command = 0;
    uint8_t m_address = 0;
    uint8_t m_data0 = 0;
    uint8_t m_data1 = 0;
    uint8_t m_block_data = 0;

    // The block transfer in progress: bytes move one per status read.
    ISMBusDevice* m_block_device = nullptr;
    uint8_t m_block_address = 0;
    uint8_t m_block_command = 0xFF;
    bool m_block_read = false;
    unsigned m_block_index = 0;
    unsigned m_block_remaining = 0;

    // Each slave's register pointer, as an SMBus EEPROM keeps it: set by a send-byte
    // transaction and one past the last register a transaction touched; a receive-byte
    // transaction reads there and moves it on.
    uint8_t m_pointer[128] = {};

    spd::Image m_spd[kModuleSlots] = {};
};
