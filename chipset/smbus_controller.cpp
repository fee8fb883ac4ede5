#include "chipset/smbus_controller.h"

#include "vm/vdbg.h"

Ci815EP_SMBusController_2443::Ci815EP_SMBusController_2443(IVDbgManager* dbg) : CPciDevice(dbg) {}

// ICH2 datasheet, SMBus controller PCI configuration registers (D31:F3).
void Ci815EP_SMBusController_2443::reset() {
    CPciDevice::reset();
    put16(0x00, 0x8086);
    put16(0x02, 0x2443);
    put16(0x04, 0x0001);
    put16(0x06, 0x0280);
    put8(0x08, 0x02);
    put8(0x09, 0x00);
    put8(0x0A, 0x05);
    put8(0x0B, 0x0C);
    put16(0x2C, 0x8086);
    put16(0x2E, 0x2442);
}

void Ci815EP_SMBusController_2443::register_smbus_device(ISMBusDevice* device, unsigned char address) {
    if (m_table[address]) {
        m_dbg->panic("Ci815EP_SMBusController_2443::register_smbus_device: $$$ TEMP $$$ :(");
        return;
    }
    m_table[address] = device;
}

void Ci815EP_SMBusController_2443::unregister_smbus_device(ISMBusDevice* device, unsigned char address) {
    if (m_table[address] != device) {
        m_dbg->panic("Ci815EP_SMBusController_2443::unregister_smbus_device: $$$ TEMP $$$ :(");
        return;
    }
    m_table[address] = nullptr;
}
