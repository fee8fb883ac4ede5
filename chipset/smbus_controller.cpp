#include "chipset/smbus_controller.h"

#include "vm/vdbg.h"

CSmBusDevice69::CSmBusDevice69() : m_regs{} {
    m_regs[0x06] = 0x01;
    m_regs[0x07] = 0x28;
}

// BAR4 (20h, SMB_BASE) is left absent: it reads 0 and ignores writes, and the host
// registers stay at the fixed range that init claims.
Ci815EP_SMBusController_2443::Ci815EP_SMBusController_2443(IVDbgManager* dbg) : CPciDevice(dbg) {
    m_log = m_dbg ? m_dbg->get_log_level("sm_bus") : 0;
}

void Ci815EP_SMBusController_2443::init(IDeviceManager* manager) {
    CPciDevice::init(manager);
    if (!m_device69) {
        m_device69 = new CSmBusDevice69();
        register_smbus_device(m_device69, kDevice69Address);
    }
    for (unsigned i = 0; i < kIoPorts; ++i) {
        manager->register_io_read_handler(this, kIoBase + i);
        manager->register_io_write_handler(this, kIoBase + i);
    }
}

// The ports are given back as well, so that the machine's port table never points at
// a controller that is gone.
void Ci815EP_SMBusController_2443::destroy() {
    if (m_devices) {
        for (unsigned i = 0; i < kIoPorts; ++i) {
            m_devices->unregister_io_read_handler(this, kIoBase + i);
            m_devices->unregister_io_write_handler(this, kIoBase + i);
        }
    }
    if (m_device69) {
        unregister_smbus_device(m_device69, kDevice69Address);
        delete m_device69;
        m_device69 = nullptr;
    }
    delete this;
}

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

    m_status = m_control = m_command = m_address = m_data0 = m_data1 = m_block_data = 0;
    m_block_device = nullptr;
    m_block_address = 0;
    m_block_read = false;
    m_block_command = 0xFF;
    m_block_index = 0;
    m_block_remaining = 0;
    for (uint8_t& p : m_pointer) p = 0;
    for (spd::Image& slot : m_spd) slot = DIMM64_SPD_EEPROM;
    m_dbg->clogf(m_log, 1, "SMBus::reset: internal and PCI registers have been reset\n");
}

void Ci815EP_SMBusController_2443::register_smbus_device(ISMBusDevice* device, unsigned char address) {
    if (m_table[address]) {
        m_dbg->panic("Ci815EP_SMBusController_2443::register_smbus_device: $$$ TEMP $$$ :(");
        return;
    }
    m_table[address] = device;
}

// A block transfer still bound to the device ends with it: its remaining status reads
// must not reach an object that may be about to be deleted.
void Ci815EP_SMBusController_2443::unregister_smbus_device(ISMBusDevice* device, unsigned char address) {
    if (m_table[address] != device) {
        m_dbg->panic("Ci815EP_SMBusController_2443::unregister_smbus_device: $$$ TEMP $$$ :(");
        return;
    }
    m_table[address] = nullptr;
    if (m_block_device == device && m_block_address == address) {
        m_block_device = nullptr;
        m_block_remaining = 0;
    }
}

uint8_t Ci815EP_SMBusController_2443::host_register(unsigned offset) const {
    switch (offset) {
        case kHostStatus: return m_status;
        case kHostControl: return m_control & kCtlKept;
        case kHostCommand: return m_command;
        case kHostAddress: return m_address;
        case kHostData0: return m_data0;
        case kHostData1: return m_data1;
        case kBlockData: return m_block_data;
        default: return 0xFF;
    }
}

// ---- host registers ------------------------------------------------------------------
// The registers are bytes. A wider access covers consecutive registers; bytes beyond
// the controller's 16 ports read as open bus and are dropped on writes.

unsigned Ci815EP_SMBusController_2443::io_read(unsigned port, unsigned len) {
    if (len <= 1) return read_register(port);
    unsigned value = 0;
    for (unsigned i = 0; i < len; ++i) {
        const unsigned p = (port + i) & 0xFFFF;
        const unsigned byte = p - kIoBase < kIoPorts ? read_register(p) : 0xFFu;
        value |= (byte & 0xFFu) << (8 * i);
    }
    return value;
}

// The bytes of a wider write are stored from the highest register down, so that a
// start bit in HostControl sees the command, address and data of the same write, as
// the hardware latches all byte lanes of one cycle before the transaction begins.
void Ci815EP_SMBusController_2443::io_write(unsigned port, unsigned value, unsigned len) {
    if (len <= 1) {
        write_register(port, static_cast<uint8_t>(value));
        return;
    }
    for (unsigned i = len; i-- > 0;) {
        const unsigned p = (port + i) & 0xFFFF;
        if (p - kIoBase < kIoPorts) write_register(p, static_cast<uint8_t>(value >> (8 * i)));
    }
}

uint8_t Ci815EP_SMBusController_2443::read_register(unsigned port) {
    unsigned value;
    switch (port - kIoBase) {
        case kHostStatus:
            if (m_block_remaining) move_block_byte();
            value = m_status;
            break;
        case kHostControl:
            // Reading HST_CNT restarts the block data pointer (ICH2 datasheet, HST_CNT).
            m_block_index = 0;
            value = m_control & kCtlKept;
            break;
        case kHostCommand: value = m_command; break;
        case kHostAddress: value = m_address; break;
        case kHostData0: value = m_data0; break;
        case kHostData1: value = m_data1; break;
        case kBlockData:
            value = m_block_data;
            m_dbg->clogf(m_log, 2, "SMBus::io_read [%X]: BlockData = %02X, BlockDataIndex = %02X\n", port,
                         m_block_data, m_block_index);
            break;
        default:
            value = 0xFFFFFFFFu;
            m_dbg->panic("SMBus::io_read [%X]: default: val = 0x%X, io_len = %u\n", port, value, 1u);
            break;
    }
    m_dbg->clogf(m_log, 3, "SMBus::io_read [%X]: val = 0x%X, io_len = %u\n", port, value, 1u);
    return static_cast<uint8_t>(value);
}

void Ci815EP_SMBusController_2443::write_register(unsigned port, uint8_t value) {
    m_dbg->clogf(m_log, 3, "SMBus::io_write[%X]: value = 0x%X, io_len = %u, \n", port, value, 1u);
    switch (port - kIoBase) {
        case kHostStatus:
            m_status = static_cast<uint8_t>(m_status & ~(value & kStsWriteClear));
            m_dbg->clogf(m_log, 2, "SMBus::io_write[%X]: HostStatus = %02X (value written was %02X)\n", port, m_status,
                         value);
            break;
        case kHostControl:
            m_control = value & kCtlKept;
            m_dbg->clogf(m_log, 2, "SMBus::io_write[%X]: HostControl = %02X\n", port, m_control);
            if (value & kCtlStart) execute_SMBus_transaction();
            break;
        case kHostCommand:
            m_command = value;
            m_dbg->clogf(m_log, 2, "SMBus::io_write[%X]: HostCommand = %02X\n", port, value);
            break;
        case kHostAddress:
            m_address = value;
            m_dbg->clogf(m_log, 2, "SMBus::io_write[%X]: HostAddress = %02X\n", port, value);
            break;
        case kHostData0:
            m_data0 = value;
            m_dbg->clogf(m_log, 2, "SMBus::io_write[%X]: HostData0 = %02X\n", port, value);
            break;
        case kHostData1:
            m_data1 = value;
            m_dbg->clogf(m_log, 2, "SMBus::io_write[%X]: HostData1 = %02X\n", port, value);
            break;
        case kBlockData:
            m_block_data = value;
            m_dbg->clogf(m_log, 2, "SMBus::io_write[%X]: BlockData = %02X, BlockDataIndex = %02X\n", port, value,
                         m_block_index);
            break;
        default:
            m_dbg->panic("SMBus::io_write[%X]: default: value = %X, len = %u\n", port, value, 1u);
            break;
    }
}

// ---- transactions --------------------------------------------------------------------

void Ci815EP_SMBusController_2443::move_block_byte() {
    const auto command = static_cast<unsigned char>(m_block_command + m_block_index);
    if (m_block_read) {
        m_block_data = m_block_device->smbus_read(m_block_address, command);
    } else {
        m_block_device->smbus_write(m_block_address, command, m_block_data);
    }
    m_pointer[m_block_address & 0x7F] = static_cast<uint8_t>(command + 1);
    m_status |= kStsByteDone;
    ++m_block_index;
    if (--m_block_remaining == 0) m_status |= kStsIntr;
}

// An 8-bit command reaches every byte of the SPD image and nothing past it.
static_assert(spd::kSize == 256, "the SPD image is indexed by an SMBus command byte");

uint8_t Ci815EP_SMBusController_2443::read_slave(unsigned char address, unsigned char command) {
    if (ISMBusDevice* d = m_table[address]) return d->smbus_read(address, command);
    return m_spd[0][command];  // only the SPD EEPROM answers without a registered device
}

// Status, per ICH2 HST_STS: INTR (bit 1) when the transaction completed, DEV_ERR
// (bit 2) when no slave acknowledged its address or the command field names no
// protocol this controller has.
void Ci815EP_SMBusController_2443::execute_SMBus_transaction() {
    static const char* const kNames[8] = {"Quick____", "Byte_____", "Byte_Data", "Word_Data",
                                          "Reserved_", "Block____", "Reserved_", "Reserved_"};
    const unsigned protocol = (m_control >> 2) & 7;
    const unsigned char command = m_command;
    const auto a = static_cast<unsigned char>(m_address >> 1);
    const bool read = (m_address & 1) != 0;
    ISMBusDevice* d = m_table[a];

    m_status = static_cast<uint8_t>((m_status & ~kStsIntr) | kStsBusy);
    m_block_device = nullptr;  // a new transaction replaces a block transfer in progress
    m_block_remaining = 0;
    switch (protocol) {
        case kQuick:
            // The R/W bit is the whole message; only the acknowledge matters.
            m_status |= acknowledges(a) ? kStsIntr : kStsDevErr;
            break;
        case kByte:
            // Send byte: the command byte sets the slave's register pointer. Receive
            // byte: the slave returns the register at its pointer, which moves on.
            if (!acknowledges(a)) {
                m_status |= kStsDevErr;
            } else if (read) {
                m_data0 = read_slave(a, m_pointer[a]);
                ++m_pointer[a];
                m_status |= kStsIntr;
            } else {
                m_pointer[a] = command;
                m_status |= kStsIntr;
            }
            break;
        case kByteData:
            if (read && acknowledges(a)) {
                m_data0 = read_slave(a, command);
                m_pointer[a] = static_cast<uint8_t>(command + 1);
                m_status |= kStsIntr;
            } else if (!read && d) {
                d->smbus_write(a, command, m_data0);
                m_pointer[a] = static_cast<uint8_t>(command + 1);
                m_status |= kStsIntr;
            } else {
                m_status |= kStsDevErr;
            }
            break;
        case kWordData:
            if (!d) {
                m_status |= kStsDevErr;
            } else if (read) {
                m_data0 = d->smbus_read(a, command);
                m_data1 = d->smbus_read(a, static_cast<unsigned char>(command + 1));
                m_pointer[a] = static_cast<uint8_t>(command + 2);
                m_status |= kStsIntr;
            } else {
                d->smbus_write(a, command, m_data0);
                d->smbus_write(a, static_cast<unsigned char>(command + 1), m_data1);
                m_pointer[a] = static_cast<uint8_t>(command + 2);
                m_status |= kStsIntr;
            }
            break;
        case kBlock:
            // A count of 0 would leave the transfer waiting for ever: it is refused.
            if (d && m_data0 != 0) {
                m_block_device = d;
                m_block_address = a;
                m_block_command = command;
                m_block_read = read;
                m_block_index = 0;
                m_block_remaining = m_data0 < kMaxBlock ? m_data0 : kMaxBlock;
            } else {
                m_status |= kStsDevErr;
            }
            break;
        default:
            m_status |= kStsDevErr;
            break;
    }
    m_dbg->clogf(m_log, 1,
                 "SMBus::execute_smbus_transaction: addr = %02X, cmd = %02X, protocol = %02X, rw = %02X (%s %s) "
                 "[%02X:%02X]\n",
                 a, command, protocol, read ? 1u : 0u, kNames[protocol], read ? "READ" : "WRITE", m_data0, m_data1);
    m_status = static_cast<uint8_t>(m_status & ~kStsBusy);
}
