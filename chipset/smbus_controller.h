// The ICH2 SMBus controller, PCI function 0:31.3. For now it answers its configuration
// space with the datasheet reset values and keeps the table of devices attached to the
// bus; the host registers and transactions are not modelled yet.
#pragma once

#include "chipset/pci_device.h"

class Ci815EP_SMBusController_2443 final : public CPciDevice, public ISMBusController {
public:
    explicit Ci815EP_SMBusController_2443(IVDbgManager* dbg);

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
    const char* get_name() const override { return "i815EP:2443:SMBus Controller"; }

    void register_smbus_device(ISMBusDevice* device, unsigned char address) override;
    void unregister_smbus_device(ISMBusDevice* device, unsigned char address) override;
    ISMBusDevice* smbus_device(unsigned char address) const { return m_table[address]; }

private:
    ~Ci815EP_SMBusController_2443() override = default;

    ISMBusDevice* m_table[256] = {};
};
