/*
 * Writes the PCI identity of the placeholder mass-storage function on every reset, and adds the
 * placeholder memory window to the device manager's memory map between init and destroy.
 */
#include "devices/placeholder/placeholder.h"

void CDummyRaid::reset() {
    CPciDevice::reset();
    put16(0x00, 0x1103);  // vendor
    put16(0x02, 0x0004);  // device
    put16(0x04, 0x0000);
    put16(0x06, 0x4000);
    put8(0x08, 0x04);
    put8(0x09, 0x00);
    put8(0x0A, 0x80);  // other mass-storage controller
    put8(0x0B, 0x01);
    put8(0x0E, 0x00);
    // Offsets 2Ch and 2Eh are the standard subsystem vendor and subsystem ID fields.
    put16(0x2C, 0x1103);
    put16(0x2E, 0x0001);
}

// The range registered here is removed again in destroy, which does so only when a manager was
// attached.
void CDummyDeviceForPelorusZ::init(IDeviceManager* manager) {
    CByteBusDevice<CBaseDevice>::init(manager);
    manager->register_additional_memory(this, BASE, SIZE);
}

void CDummyDeviceForPelorusZ::destroy() {
    if (m_devices) m_devices->unregister_additional_memory(this, BASE, SIZE);
    delete this;
}
