/*
 * Emulates a PCI function's configuration space. Word and dword reads, and word writes, are split
 * into the virtual byte operations. Dword writes to the BAR and ROM registers are taken whole by
 * set_dword_header_reg. A BAR write first unregisters the old decoded range, then merges the new
 * value under the probe mask and registers the new range with the device manager. Command register
 * writes claim or release the I/O BARs when bit 0 changes. Nothing is registered until init
 * supplies the manager, and reset releases every decoded range before zeroing the space.
 */
#include "chipset/pci_device.h"

#include <cstring>

#include "vm/vdbg.h"

CPciDevice::CPciDevice(IVDbgManager* dbg) : CByteBusDevice<CBaseDevice>(dbg) {
    m_pci_log = m_dbg ? m_dbg->get_log_level("pci") : 0;
}

void CPciDevice::init(IDeviceManager* manager) { m_devices = manager; }

void CPciDevice::set_location(int bus, int device, int function) {
    // Each out-of-range value becomes -1 instead of being clamped; for example, device 32 is
    // stored as -1.
    m_bus = bus >= 0 && bus < 256 ? bus : -1;
    m_device = device >= 0 && device < 32 ? device : -1;
    m_function = function >= 0 && function < 8 ? function : -1;
}

void CPciDevice::put16(int offset, uint16_t v) {
    // Offsets wrap at 256, so put16(0xFF, v) puts the high byte at offset 0x00.
    m_config[offset & 0xFF] = static_cast<uint8_t>(v);
    m_config[(offset + 1) & 0xFF] = static_cast<uint8_t>(v >> 8);
}

void CPciDevice::put32(int offset, uint32_t v) {
    put16(offset, static_cast<uint16_t>(v));
    put16(offset + 2, static_cast<uint16_t>(v >> 16));
}

uint16_t CPciDevice::get16(int offset) const {
    return static_cast<uint16_t>(m_config[offset & 0xFF] | (m_config[(offset + 1) & 0xFF] << 8));
}

uint32_t CPciDevice::get32(int offset) const {
    return get16(offset) | (static_cast<uint32_t>(get16(offset + 2)) << 16);
}

uint32_t CPciDevice::bar_probe_mask(int bar) const {
    const base_reg_t& b = m_bars[bar];
    // I/O BARs keep address bits 2-15 and memory BARs keep bits 4-31, and then the bits below size
    // are cleared. For example, an I/O size of 0x20 gives 0xFFE0, and a memory size of 0x1000
    // gives 0xFFFFF000. A size of 0 gives a mask of 0.
    const uint32_t space = (b.type & 1) ? 0x0000FFFCu : 0xFFFFFFF0u;
    return space & ~(b.size - 1);
}

// The ROM address field starts at bit 11; for example, a 0x10000-byte ROM gives 0xFFFF0000.
uint32_t CPciDevice::rom_probe_mask() const { return 0xFFFFF800u & ~(m_rom.size - 1); }

// ---- configuration register access ----------------------------------------------------
// Every composite access goes through the virtual byte operations so that a function
// with special registers sees each byte.

uint8_t CPciDevice::get_byte_reg(int offset) { return m_config[offset & 0xFF]; }

uint16_t CPciDevice::get_word_reg(int word_index, uint16_t mask) {
    // Only the lanes in mask are read, so an overriding get_byte_reg never sees an access to a
    // byte that was not asked for; unrequested lanes return 0.
    uint16_t hi = (mask & 0xFF00) ? get_byte_reg(2 * word_index + 1) : 0;
    uint16_t lo = (mask & 0x00FF) ? get_byte_reg(2 * word_index) : 0;
    return static_cast<uint16_t>((hi << 8) | lo);
}

uint32_t CPciDevice::get_dword_reg(int dword_index, uint32_t mask) {
    uint32_t hi = (mask >> 16) ? get_word_reg(2 * dword_index + 1, static_cast<uint16_t>(mask >> 16)) : 0;
    uint32_t lo = (mask & 0xFFFF) ? get_word_reg(2 * dword_index, static_cast<uint16_t>(mask)) : 0;
    return (hi << 16) | lo;
}

void CPciDevice::set_dword_reg(int dword_index, uint32_t mask, uint32_t value) {
    // BAR and ROM dwords are handled whole here. Any other dword is split into its low word and
    // then its high word, each of which goes down to set_byte_reg.
    if (set_dword_header_reg(dword_index, mask, value)) return;
    if (mask & 0xFFFF) set_word_reg(2 * dword_index, static_cast<uint16_t>(mask), static_cast<uint16_t>(value));
    if (mask >> 16) {
        set_word_reg(2 * dword_index + 1, static_cast<uint16_t>(mask >> 16), static_cast<uint16_t>(value >> 16));
    }
}

void CPciDevice::set_word_reg(int word_index, uint16_t mask, uint16_t value) {
    if (mask & 0x00FF) set_byte_reg(2 * word_index, static_cast<uint8_t>(value));
    if (mask & 0xFF00) set_byte_reg(2 * word_index + 1, static_cast<uint8_t>(value >> 8));
}

void CPciDevice::set_byte_reg(int offset, uint8_t value) {
    if (set_byte_header_reg(offset, value)) return;
    m_config[offset & 0xFF] = value;
}

// ---- the standard header ---------------------------------------------------------------

// Command register bit 0 (I/O Space) gates the I/O BARs; memory BARs decode whatever
// bit 1 says, as the register's other bits are only stored.
bool CPciDevice::set_byte_header_reg(int offset, uint8_t value) {
    // Offset 5, the upper byte of the Command register, is stored as written with no side effects.
    if (offset == 5) {
        m_config[5] = value;
        return true;
    }
    if (offset != 4) return false;
    const bool was_on = io_enabled();
    const bool now_on = (value & 1) != 0;
    // The order matters because both register helpers return early while I/O is disabled. On
    // enabling, the value is stored before claiming, so the I/O BARs find bit 0 set. On disabling,
    // the ports are released while bit 0 is still set, or they would stay registered.
    if (!was_on && now_on) {
        m_config[4] = value;
        claim_io_bars();
    } else if (was_on && !now_on) {
        release_io_bars();
        m_config[4] = value;
    } else {
        m_config[4] = value;
    }
    return true;
}

void CPciDevice::claim_io_bars() {
    for (int i = 0; i < kBars; ++i) {
        const base_reg_t& b = m_bars[i];
        // Only present I/O BARs are touched; memory BARs do not follow bit 0.
        if (b.present && (b.type & 1)) register_base_reg_handlers(i, bar_probe_mask(i));
    }
}

void CPciDevice::release_io_bars() {
    for (int i = 0; i < kBars; ++i) {
        const base_reg_t& b = m_bars[i];
        if (b.present && (b.type & 1)) unregister_base_reg_handlers(i, bar_probe_mask(i));
    }
}

bool CPciDevice::set_dword_header_reg(int dword_index, uint32_t mask, uint32_t value) {
    if (dword_index >= 4 && dword_index <= 9) {
        const int bar = dword_index - 4;
        base_reg_t& b = m_bars[bar];
        // A write to an absent BAR is dropped, so the register keeps reading its stored value,
        // which is 0 after reset.
        if (!b.present) return true;
        const uint32_t m = bar_probe_mask(bar);
        // The old range must be released while b.base still holds it.
        unregister_base_reg_handlers(bar, m);
        const uint32_t old = get32(dword_index * 4);
        // Inside the bytes selected by mask, only probe-mask bits take the new value, and type is
        // ORed in so its bits always read back. For example, an I/O BAR of size 0x20 holding 0x1
        // that is written with 0xFFFFFFFF becomes 0xFFE1. Its base is then 0xFFE0, which equals
        // the probe mask, so no range is decoded. A later write of 0xE001 decodes the ports from
        // 0xE000 to 0xE01F.
        const uint32_t nv = (((old & ~m) | (value & m)) & mask) | (old & ~mask) | b.type;
        put32(dword_index * 4, nv);
        b.base = nv & m;
        register_base_reg_handlers(bar, m);
        return true;
    }
    if (dword_index == kRomDword) {
        write_rom_register(mask, value);
        return true;
    }
    return false;
}

// The enable bit (bit 0) is kept but does not gate decoding.
void CPciDevice::write_rom_register(uint32_t mask, uint32_t value) {
    // With no ROM, writes are dropped and the register keeps its stored value.
    if (!m_rom.present) return;
    const uint32_t m = rom_probe_mask();
    if (m_devices && decodes(m_rom.base, m)) m_devices->unregister_additional_memory(this, m_rom.base, m_rom.size);
    const uint32_t old = get32(0x30);
    // Bit 0 is writable alongside the address field. For example, with size 0x10000, writing
    // 0xFFFFFFFF to a zero register stores 0xFFFF0001, leaving a base of 0xFFFF0000; this equals
    // the probe mask, so it is not decoded.
    const uint32_t nv = (((old & ~(m | 1)) | (value & (m | 1))) & mask) | (old & ~mask);
    put32(0x30, nv);
    m_rom.base = nv & 0xFFFFF800u;
    if (m_devices && decodes(m_rom.base, m)) m_devices->register_additional_memory(this, m_rom.base, m_rom.size);
}

// Nothing is claimed before init: the function is not on the bus yet.
void CPciDevice::register_base_reg_handlers(int bar, uint32_t probe_mask) {
    const base_reg_t& b = m_bars[bar];
    // A base of 0 means unassigned, and a base equal to the probe mask is what remains after a
    // sizing write of all ones; neither claims anything.
    if (!m_devices || !decodes(b.base, probe_mask)) return;
    const uint32_t last = b.base + b.size - 1;
    if (b.type & 1) {
        if (!io_enabled()) return;
        m_dbg->clogf(m_pci_log, 2, "PCI[B%d:D%d:F%d]%s::set_header_reg: registering I/O range [%04X - %04X]\n", m_bus,
                     m_device, m_function, get_name(), b.base, last);
        for (uint32_t i = 0; i < b.size; ++i) {
            // Ports are registered one at a time, and addresses past 0xFFFF wrap to the bottom of
            // the port space.
            m_devices->register_io_read_handler(this, (b.base + i) & 0xFFFF);
            m_devices->register_io_write_handler(this, (b.base + i) & 0xFFFF);
        }
    } else {
        m_dbg->clogf(m_pci_log, 2, "PCI[B%d:D%d:F%d]%s::set_header_reg: registering memory range [%04X - %04X]\n",
                     m_bus, m_device, m_function, get_name(), b.base, last);
        m_devices->register_additional_memory(this, b.base, b.size);
    }
}

void CPciDevice::unregister_base_reg_handlers(int bar, uint32_t probe_mask) {
    const base_reg_t& b = m_bars[bar];
    if (!m_devices || !decodes(b.base, probe_mask)) return;
    const uint32_t last = b.base + b.size - 1;
    if (b.type & 1) {
        // Because of this check, I/O ports must be released before Command bit 0 is cleared, as
        // set_byte_header_reg and reset do.
        if (!io_enabled()) return;
        m_dbg->clogf(m_pci_log, 2, "PCI[B%d:D%d:F%d]%s::set_header_reg: I/O range [%04X - %04X] unregisterired\n",
                     m_bus, m_device, m_function, get_name(), b.base, last);
        for (uint32_t i = 0; i < b.size; ++i) {
            m_devices->unregister_io_read_handler(this, (b.base + i) & 0xFFFF);
            m_devices->unregister_io_write_handler(this, (b.base + i) & 0xFFFF);
        }
    } else {
        m_dbg->clogf(m_pci_log, 2, "PCI[B%d:D%d:F%d]%s::set_header_reg: memory range [%04X - %04X] unregisterired\n",
                     m_bus, m_device, m_function, get_name(), b.base, last);
        m_devices->unregister_additional_memory(this, b.base, b.size);
    }
}

// Decoded ranges are released while the command register still says whether the I/O
// BARs hold their ports; then the whole space returns to zero.
void CPciDevice::reset() {
    // Without a manager nothing was ever registered, so only the space needs clearing.
    if (m_devices) {
        for (int i = 0; i < kBars; ++i) {
            base_reg_t& b = m_bars[i];
            if (!b.present) continue;
            unregister_base_reg_handlers(i, bar_probe_mask(i));
            // Zeroing the base keeps later writes from trying to release a range that is already
            // gone.
            b.base = 0;
        }
        if (m_rom.present) {
            if (decodes(m_rom.base, rom_probe_mask())) {
                m_devices->unregister_additional_memory(this, m_rom.base, m_rom.size);
            }
            m_rom.base = 0;
        }
    }
    // Clearing the space also clears Command bit 0, so the I/O BARs stay unclaimed until software
    // enables them again.
    std::memset(m_config, 0, sizeof m_config);
}
