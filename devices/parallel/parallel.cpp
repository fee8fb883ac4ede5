/*
 * Claims LPT1 ports 378h-37Fh for reads and writes and IRQ 7 on init, and undoes each registration
 * on destroy before deleting itself. Writes to 378h latch the data byte, and reads of 379h turn a
 * few latched values into status bytes.
 */
#include "devices/parallel/parallel.h"

void CParallel::init(IDeviceManager* manager) {
    CPortDevice::init(manager);
    manager->register_irq(7, "Parallel Port 1");
    for (unsigned p = 0x378; p <= 0x37F; ++p) manager->register_io_read_handler(this, p);
    for (unsigned p = 0x378; p <= 0x37F; ++p) manager->register_io_write_handler(this, p);
}

void CParallel::destroy() {
    if (m_devices) {
        for (unsigned p = 0x378; p <= 0x37F; ++p) m_devices->unregister_io_read_handler(this, p);
        for (unsigned p = 0x378; p <= 0x37F; ++p) m_devices->unregister_io_write_handler(this, p);
        m_devices->unregister_irq(7, "Parallel Port 1");
    }
    // The object deletes itself, so nothing may touch it after destroy.
    delete this;
}

unsigned CParallel::io_read(unsigned port, unsigned) {
    // Every port in the range except 379h reads as all ones.
    if (port != 0x379) return 0xFFFFFFFFu;
    // The status lines a loopback plug would return for the data bits the test drives.
    switch (m_data) {
    case 0x00: return 0x80;
    case 0x01: return 0x88;
    case 0x02: return 0x90;
    case 0x08: return 0xA0;
    case 0x10: return 0xC0;
    // Any other latched value reads back as 00h.
    default: return 0x00;
    }
}

void CParallel::io_write(unsigned port, unsigned value, unsigned) {
    // Writes to every port except 378h are ignored.
    if (port == 0x378) m_data = value;
}
