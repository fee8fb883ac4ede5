#include "chipset/w83627hf.h"

#include "vm/vdbg.h"

namespace {

constexpr unsigned kPorts[] = {CW83627HF_SuperIO::kConfigIndexPort, CW83627HF_SuperIO::kConfigDataPort,
                               CW83627HF_SuperIO::kMonitorIndexPort, CW83627HF_SuperIO::kMonitorDataPort};

bool is_our_port(unsigned port) {
    for (unsigned p : kPorts)
        if (p == port) return true;
    return false;
}

// The sensor readings of the value RAM and its mirror.
bool is_reading(int reg) { return (reg >= 0x20 && reg <= 0x2A) || (reg >= 0x60 && reg <= 0x6A); }

}  // namespace

CW83627HF_SuperIO::CW83627HF_SuperIO(IVDbgManager* dbg) : CByteBusDevice<CBaseDevice>(dbg) {
    m_log = m_dbg ? m_dbg->get_log_level("super_io") : 0;
}

void CW83627HF_SuperIO::init(IDeviceManager* manager) {
    CBaseDevice::init(manager);
    for (unsigned port : kPorts) {
        manager->register_io_read_handler(this, port);
        manager->register_io_write_handler(this, port);
    }
    for (unsigned char address : kSmbusAddresses) manager->register_smbus_device(this, address);
}

// Everything init claimed is given back before the object goes, so that neither the
// port table nor the SMBus keeps pointing at it.
void CW83627HF_SuperIO::destroy() {
    reset();
    if (m_devices) {
        for (unsigned char address : kSmbusAddresses) m_devices->unregister_smbus_device(this, address);
        for (unsigned port : kPorts) {
            m_devices->unregister_io_read_handler(this, port);
            m_devices->unregister_io_write_handler(this, port);
        }
    }
    delete this;
}

// Power-on values of the hardware monitor (W83627HF datasheet, register map): value RAM
// readings and their mirror, configuration 40h, the serial-bus address 2Dh at 48h,
// bank select 80h (bank 0, vendor-ID high byte), chip ID 21h in bank 0 register 58h.
void CW83627HF_SuperIO::reset() {
    m_monitor_index = 0;
    for (uint8_t& b : m_monitor) b = 0;
    static const uint8_t kValueRam[] = {0x50, 0x00, 0xCD, 0xBA, 0xC5, 0x23, 0x35, 0x24, 0x80, 0x80, 0x80};
    for (unsigned i = 0; i < sizeof kValueRam; ++i) {
        m_monitor[0x20 + i] = kValueRam[i];
        m_monitor[0x60 + i] = kValueRam[i];
    }
    static const struct {
        uint8_t reg, value;
    } kRegs[] = {{0x7F, 0x80}, {0x40, 0x08}, {0x47, 0x50}, {0x48, 0x2D}, {0x49, 0x02}, {0x4A, 0x01},
                 {0x4B, 0x44}, {0x4D, 0x15}, {0x4E, 0x80}, {0x83, 0x03}};
    for (const auto& r : kRegs) m_monitor[r.reg] = r.value;
    static const struct {
        uint8_t bank, reg, value;
    } kBanked[] = {{0, 0x58, 0x21}, {0, 0x59, 0x59}, {0, 0x5A, 0xFF}, {0, 0x5B, 0xFF}, {0, 0x5C, 0x11},
                   {1, 0x50, 0x24}, {1, 0x51, 0x80}, {2, 0x50, 0x24}, {2, 0x51, 0x80}, {2, 0x53, 0x3F},
                   {2, 0x54, 0x80}, {3, 0x50, 0x24}, {3, 0x51, 0x80}, {5, 0x50, 0xCE}, {5, 0x51, 0xC5}};
    for (const auto& r : kBanked) m_monitor[banked_slot(r.bank, r.reg)] = r.value;

    m_config_index = 0;
    m_config_mode = false;
    m_key_half = false;
    for (uint8_t& b : m_global) b = 0;
    for (auto& device : m_logical)
        for (uint8_t& b : device) b = 0;
    m_global[kDeviceId] = kDeviceIdValue;
    m_global[kDeviceRevision] = kDeviceRevisionValue;
}

uint8_t CW83627HF_SuperIO::logical_device_register(int device, int reg) const {
    if (device < 0 || device >= kLogicalDevices || reg < kLogicalDeviceFirst || reg > 0xFF) return 0xFF;
    return m_logical[device][reg - kLogicalDeviceFirst];
}

// ---- ports ---------------------------------------------------------------------------
// The registers are bytes; a wider access is the LPC bus's sequence of byte cycles at
// consecutive ports, lowest first (so `out 2Eh, ax` writes the index, then the data).

unsigned CW83627HF_SuperIO::io_read(unsigned port, unsigned len) {
    unsigned value = 0;
    const unsigned n = len < 1 ? 1 : len > 4 ? 4 : len;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned p = (port + i) & 0xFFFF;
        value |= static_cast<unsigned>(is_our_port(p) ? port_read(p) : 0xFF) << (8 * i);
    }
    m_dbg->clogf(m_log, 3, "SUPERIO::io_read[%X]: value = %X, io_len = %u\n", port, value, len);
    return value;
}

void CW83627HF_SuperIO::io_write(unsigned port, unsigned value, unsigned len) {
    m_dbg->clogf(m_log, 2, "SUPERIO::io_write[%X]: value = %X, io_len = %u\n", port, value, len);
    const unsigned n = len < 1 ? 1 : len > 4 ? 4 : len;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned p = (port + i) & 0xFFFF;
        if (is_our_port(p)) port_write(p, static_cast<uint8_t>(value >> (8 * i)));
    }
}

uint8_t CW83627HF_SuperIO::port_read(unsigned port) {
    switch (port) {
        case kConfigIndexPort: return m_config_index;
        case kConfigDataPort: {
            const uint8_t* reg = config_data_register();
            return reg ? *reg : 0xFF;
        }
        case kMonitorIndexPort: return m_monitor_index;  // the busy bit (7) never shows
        default: return monitor_read();
    }
}

void CW83627HF_SuperIO::port_write(unsigned port, uint8_t value) {
    switch (port) {
        case kConfigIndexPort:
            m_config_index = value;
            if (!m_config_mode && (value == kEnterConfig || (value == kEnterKey && m_key_half))) {
                m_config_mode = true;
            } else if (m_config_mode && value == kExitConfig) {
                m_config_mode = false;
            }
            m_key_half = !m_config_mode && value == kEnterKey && !m_key_half;
            break;
        case kConfigDataPort:
            m_key_half = false;
            if (m_config_index == kDeviceId || m_config_index == kDeviceRevision) break;  // read-only
            if (m_config_index == kLogicalDeviceNumber || m_config_index == kLogicalDeviceSelect) {
                m_global[kLogicalDeviceNumber] = m_global[kLogicalDeviceSelect] = value;
                break;
            }
            if (uint8_t* reg = config_data_register()) *reg = value;
            break;
        case kMonitorIndexPort: m_monitor_index = value; break;
        default: monitor_write(value); break;
    }
}

// In configuration mode, indexes 30h and above reach the logical device selected by
// global register 07h (or 08h, the same selection); everything else reaches the global registers. A selection past
// the sixteen logical devices reaches nothing: reads give FFh, writes are dropped.
uint8_t* CW83627HF_SuperIO::config_data_register() {
    if (!m_config_mode || m_config_index < kLogicalDeviceFirst) return &m_global[m_config_index];
    const unsigned device = m_global[kLogicalDeviceSelect];
    if (device >= kLogicalDevices) {
        m_dbg->clogf(m_log, 1, "SUPERIO: logical device %02X has no registers (index %02X)\n", device,
                     m_config_index);
        return nullptr;
    }
    return &m_logical[device][m_config_index - kLogicalDeviceFirst];
}

// ---- hardware monitor ------------------------------------------------------------------

unsigned char CW83627HF_SuperIO::smbus_read(unsigned char address, unsigned char command) {
    if (address != kMonitorAddress) return 0xFF;
    m_monitor_index = command;
    return monitor_read();
}

void CW83627HF_SuperIO::smbus_write(unsigned char address, unsigned char command, unsigned char value) {
    if (address != kMonitorAddress) return;
    m_monitor_index = command;
    monitor_write(value);
}

// 0 or 1 with equal chance (a 32-bit xorshift; Marsaglia, "Xorshift RNGs", 2003).
unsigned CW83627HF_SuperIO::jitter() {
    m_noise ^= m_noise << 13;
    m_noise ^= m_noise >> 17;
    m_noise ^= m_noise << 5;
    return (m_noise >> 16) & 1;
}

// The index register walks on by itself only through the registers the chip
// auto-increments: 00h-1Fh, the value-RAM mirror 60h-7Fh, and 41h, 43h, 45h (the
// second byte of each two-byte interrupt status/mask pair).
void CW83627HF_SuperIO::advance_index_after(int reg) {
    if (reg <= 0x1F || (reg >= 0x60 && reg <= 0x7F) || reg == 0x41 || reg == 0x43 || reg == 0x45) ++m_monitor_index;
}

uint8_t CW83627HF_SuperIO::monitor_read() {
    const int r = m_monitor_index;
    if (r >= kBankedFirst && r <= kBankedLast) {
        const int b = bank();
        const uint8_t v = m_monitor[banked_slot(b, r)];
        if (b == 5) ++m_monitor_index;
        return v;
    }
    if (r == kVendorId) return (m_monitor[kBankSelect] & 0x80) ? 0x5C : 0xA3;  // 5CA3h, Winbond
    if (r >= 0x80) {
        const uint8_t v = m_monitor[r];
        m_dbg->clogf(m_log, 1, "READ:  s.HW_Monitor[0x%02X >= 0x80] == 0x%02X -- undocumented register\n", r, v);
        return v;
    }
    uint8_t v = m_monitor[r];
    if (is_reading(r)) v = static_cast<uint8_t>(v + jitter() - 2);
    advance_index_after(r);
    return v;
}

void CW83627HF_SuperIO::monitor_write(uint8_t value) {
    const int r = m_monitor_index;
    if (r >= kBankedFirst && r <= kBankedLast) {
        const int b = bank();
        m_monitor[banked_slot(b, r)] = value;
        if (b == 5) ++m_monitor_index;
        return;
    }
    if (r >= 0x80) {
        m_monitor[r] = value;
        m_dbg->clogf(m_log, 1, "WRITE: s.HW_Monitor[0x%02X >= 0x80] <= 0x%02X -- undocumented register\n", r, value);
        return;
    }
    // Bank select keeps bits 0-2 (bank) and 7 (which vendor-ID byte 4Fh shows).
    m_monitor[r] = r == kBankSelect ? static_cast<uint8_t>(value & 0x87) : value;
    advance_index_after(r);
}
