#include "chipset/lpc_bridge.h"

#include <algorithm>

#include "chipset/w83627hf.h"
#include "devices/flash/flash.h"
#include "vm/vdbg.h"

Ci815EP_PCItoLPCBridge_2440::Ci815EP_PCItoLPCBridge_2440(IVDbgManager* dbg, IFlashDB* flash_db, const char* flash_chip,
                                                         const char* rom_image)
    : CPciDevice(dbg) {
    m_flash_log = dbg ? dbg->get_log_level("flash") : 0;
    m_smi_log = dbg ? dbg->get_log_level("smi") : 0;
    m_acpi_log = dbg ? dbg->get_log_level("acpi") : 0;
    m_flash = flash_db->create_BIOS_flash(dbg, flash_chip, rom_image);
    m_superio = new CW83627HF_SuperIO(dbg);
}

Ci815EP_PCItoLPCBridge_2440::~Ci815EP_PCItoLPCBridge_2440() = default;

// The flash windows and the APM/reset ports stay claimed for the machine's lifetime;
// the ACPI block follows PMBASE.
void Ci815EP_PCItoLPCBridge_2440::init(IDeviceManager* manager) {
    CPciDevice::init(manager);
    manager->register_additional_memory(this, m_flash->get_4GB_base(), m_flash->get_chip_size());
    manager->register_additional_memory(this, kLegacyBase, kLegacySize);
    for (unsigned port : {kApmControl, kApmStatus, kResetControl}) {
        manager->register_io_read_handler(this, port);
        manager->register_io_write_handler(this, port);
    }
    m_acpi_base = 0;
    m_superio->init(manager);
    m_flash->set_clock(manager);
}

// What init claimed is given back, so that no table of the machine keeps pointing at
// this function once it is gone.
void Ci815EP_PCItoLPCBridge_2440::destroy() {
    if (m_devices) {
        unregister_acpi_ports();
        for (unsigned port : {kApmControl, kApmStatus, kResetControl}) {
            m_devices->unregister_io_read_handler(this, port);
            m_devices->unregister_io_write_handler(this, port);
        }
        m_devices->unregister_additional_memory(this, kLegacyBase, kLegacySize);
        m_devices->unregister_additional_memory(this, m_flash->get_4GB_base(), m_flash->get_chip_size());
    }
    m_superio->destroy();  // gives back its ports and SMBus addresses
    m_superio = nullptr;
    m_flash->destroy();
    m_flash = nullptr;
    delete this;
}

// ICH2 D31:F0 reset values.
void Ci815EP_PCItoLPCBridge_2440::reset() {
    CPciDevice::reset();
    if (m_devices) {
        put16(0x00, 0x8086);
        put16(0x02, 0x2440);
        put16(0x04, 0x000F);
        put16(0x06, 0x0280);
        put8(0x08, 0x02);
        put8(0x09, 0x00);  // class code 060100h: PCI-to-ISA (LPC) bridge
        put8(0x0A, 0x01);
        put8(0x0B, 0x06);
        put8(0x0E, 0x80);  // multi-function
        put16(kAcpiBase, 0x0001);
        put8(kBiosCntl, 0x00);
        put8(kFwhDecEn1, 0xFF);
        put8(0xF0, 0x0F);
    }
    m_bios_lock = false;
    unregister_acpi_ports();
    m_acpi_base = 0;
    m_apm_control = 0;
    m_apm_status = 0;
    pm_reset();
    m_superio->reset();
    m_reset_control = 0;
}

void Ci815EP_PCItoLPCBridge_2440::register_acpi_ports() {
    if (!m_devices || !acpi_decoded()) return;
    for (unsigned i = 0; i < kAcpiPorts; ++i) {
        m_devices->register_io_read_handler(this, (m_acpi_base + i) & 0xFFFF);
        m_devices->register_io_write_handler(this, (m_acpi_base + i) & 0xFFFF);
    }
}

void Ci815EP_PCItoLPCBridge_2440::unregister_acpi_ports() {
    if (!m_devices || !acpi_decoded()) return;
    for (unsigned i = 0; i < kAcpiPorts; ++i) {
        m_devices->unregister_io_read_handler(this, (m_acpi_base + i) & 0xFFFF);
        m_devices->unregister_io_write_handler(this, (m_acpi_base + i) & 0xFFFF);
    }
}

// ---- flash windows -------------------------------------------------------------------
// Above 1 MiB the chip sits at 4 GiB - size; the legacy window E0000h-FFFFFh shows the
// chip's top, so FFFFFh is its last byte.

uint32_t Ci815EP_PCItoLPCBridge_2440::flash_offset(uint32_t addr) const {
    const uint32_t size = m_flash->get_chip_size();
    return addr >= 0x100000 ? addr + size : addr + size - 0x100000;
}

// A smaller chip than the window leaves part of it undecoded: nothing drives the
// bus there and reads give all ones, as on the board.
unsigned char Ci815EP_PCItoLPCBridge_2440::read_bus_byte(unsigned addr) {
    const uint32_t offset = flash_offset(addr);
    if (offset >= m_flash->get_chip_size()) return 0xFF;
    return m_flash->read_flash_byte(offset);
}

// Writes reach the chip only with BIOSWE (4Eh bit 0) and the firmware-hub decode
// (E3h bit 7) both set; anything else is dropped silently, as on the real bus.
void Ci815EP_PCItoLPCBridge_2440::write_bus_byte(unsigned addr, unsigned char value) {
    if (!(m_config[kBiosCntl] & 0x01) || !(m_config[kFwhDecEn1] & 0x80)) return;
    const uint32_t size = m_flash->get_chip_size();
    if (addr >= m_flash->get_4GB_base()) {
        m_flash->write_flash_byte(addr - m_flash->get_4GB_base(), value);
    } else if (addr < 0x100000 && addr + size - 0x100000 < size) {
        m_flash->write_flash_byte(addr + size - 0x100000, value);
    }
}

unsigned char* Ci815EP_PCItoLPCBridge_2440::get_bus_fetch_ptr(unsigned addr) {
    if (!(m_config[kFwhDecEn1] & 0x80)) return nullptr;
    const uint32_t offset = flash_offset(addr);
    if (offset >= m_flash->get_chip_size()) return nullptr;
    return m_flash->get_flash_fetch_ptr(offset);
}

// ---- configuration registers -------------------------------------------------------------

void Ci815EP_PCItoLPCBridge_2440::set_byte_reg(int offset, uint8_t value) {
    m_dbg->clogf(m_pci_log, 2, "PCI-to-LPC Bridge::set_byte_reg: reg[%4X] <-- %02X\n", offset, value);
    if (offset == kBiosCntl) {
        write_bios_control(value);
    } else if (offset == kAcpiBase || offset == kAcpiBase + 1) {
        // A lone byte of PMBASE still moves the block.
        const bool low = offset == kAcpiBase;
        set_word_reg(kAcpiBase / 2, low ? 0x00FF : 0xFF00, low ? value : static_cast<uint16_t>(value << 8));
    } else {
        CPciDevice::set_byte_reg(offset, value);
    }
}

// BIOS_CNTL: once BLE (bit 1) is set it stays set until reset, and with it a 0-to-1
// write of BIOSWE raises SMI# while the bit still gets set; the SMI handler decides
// whether to clear it again (ICH2 datasheet, BIOS_CNTL register).
void Ci815EP_PCItoLPCBridge_2440::write_bios_control(uint8_t value) {
    const bool was_enabled = (m_config[kBiosCntl] & 0x01) != 0;
    if (m_bios_lock) value |= 0x02;
    m_bios_lock = (value & 0x02) != 0;
    m_config[kBiosCntl] = value;
    const int flash_level = std::max(m_pci_log, m_flash_log);
    if (value & 0x01) {
        m_dbg->clogf(flash_level, 1,
                     "PCI-to-LPC Bridge::set_byte_reg: ROM Decode Control[43]: setting bit WE# (BIOS write enabled)\n");
        if (m_bios_lock && !was_enabled) {
            m_dbg->clogf(std::max(m_pci_log, m_smi_log), 1,
                         "PCI-to-LPC Bridge::set_byte_reg: ROM Decode Control[43]: generating SMI on attemt to set "
                         "WE#\n");
            // Why, for the SMI handler: TCO1_STS.BIOSWR_STS (TCOBASE+04h bit 8) and
            // with it SMI_STS.TCO_STS (bit 13) (ICH2 datasheet, TCO and SMI status).
            m_pm[kTcoFirstPort + 0x05] |= 0x01;
            m_pm[0x35] |= 0x20;
            generate_smi();
        }
    } else {
        m_dbg->clogf(flash_level, 1,
                     "PCI-to-LPC Bridge::set_byte_reg: ROM Decode Control[43]: clearing bit WE# (BIOS write "
                     "disabled)\n");
    }
}

// PMBASE (40h-41h): bit 0 is read-only 1; the 128-port block moves with the register.
void Ci815EP_PCItoLPCBridge_2440::set_word_reg(int word_index, uint16_t mask, uint16_t value) {
    if (word_index != kAcpiBase / 2) {
        CPciDevice::set_word_reg(word_index, mask, value);
        return;
    }
    unregister_acpi_ports();
    const uint16_t old = get16(kAcpiBase);
    const uint16_t bytes = static_cast<uint16_t>(((mask & 0x00FF) ? 0x00FF : 0) | ((mask & 0xFF00) ? 0xFF00 : 0));
    const uint16_t v = static_cast<uint16_t>((value & ~1u) | (old & 1u));
    const uint16_t nv = static_cast<uint16_t>((v & bytes) | (old & ~bytes));
    put16(kAcpiBase, nv);
    m_acpi_base = static_cast<uint16_t>(nv & 0xFFFE);
    if (acpi_decoded()) {
        m_dbg->clogf(std::max(m_pci_log, m_acpi_log), 1,
                     "PCI-to-LPC Bridge::set_word_reg: new ACPI I/O base address set = %04X\n", m_acpi_base);
        register_acpi_ports();
    }
}

// ---- ports ---------------------------------------------------------------------------

void Ci815EP_PCItoLPCBridge_2440::generate_smi() {
    const int level = std::max(m_pci_log, m_smi_log);
    if (pm_dword(0x30) & 0x01) {  // SMI_EN.GBL_SMI_EN
        m_devices->lower_SMI();
        m_dbg->clogf(level, 1, "PCI-to-LPC Bridge::generate_SMI: asserting SMI# to processor\n");
    } else {
        m_dbg->clogf(level, 1, "PCI-to-LPC Bridge::generate_SMI: Global SMI Disabled\n");
    }
}

void Ci815EP_PCItoLPCBridge_2440::io_write(unsigned port, unsigned value, unsigned len) {
    m_dbg->clogf(m_pci_log, 2, "Ci815EP_PCItoLPCBridge_2440::io_write[%X]: value = %X, io_len = %u\n", port, value,
                 len);
    if (in_acpi_block(port)) {
        if (len == 2) {
            pm_write_word(port, static_cast<uint16_t>(value));
        } else if (len == 4) {
            pm_write_word(port, static_cast<uint16_t>(value));
            pm_write_word(port + 2, static_cast<uint16_t>(value >> 16));
        } else {
            pm_write_byte(port, static_cast<uint8_t>(value));
        }
        return;
    }
    switch (port) {
        case kApmControl:
            // A word write covers B2h and B3h: the status byte is in place before the
            // SMI handler runs.
            if (len >= 2) m_apm_status = static_cast<uint8_t>(value >> 8);
            m_apm_control = static_cast<uint8_t>(value);
            if (m_pm[0x30] & 0x20) {  // SMI_EN.APMC_EN
                m_pm[0x34] |= 0x20;   // SMI_STS.APM_STS
                generate_smi();
            } else {
                m_dbg->clogf(m_smi_log, 1,
                             "PCI-to-LPC Bridge::io_write[%X]: SMI_EN.APMC_EN == 0 (Disable) - Written value %X to the "
                             "APM_CNT register has not caused an SMI#\n",
                             kApmControl, value);
            }
            break;
        case kApmStatus:
            m_apm_status = static_cast<uint8_t>(value);
            break;
        case kResetControl: {
            // ICH2 RST_CNT: bit 1 SYS_RST, bit 2 RST_CPU, bit 3 FULL_RST. A reset
            // starts when RST_CPU goes from 0 to 1: hard (PCIRST# and the processor)
            // with SYS_RST set, otherwise soft (INIT#). The panic warns the operator;
            // the reset follows when the operator carries on.
            const bool start = (value & 0x04) && !(m_reset_control & 0x04);
            m_reset_control = static_cast<uint8_t>(value & 0x0E);
            m_dbg->panic("PCI-to-LPC Bridge::io_write[0CF9]:%s%s reset%s\n", (value & 0x04) ? " hard" : " soft",
                         (value & 0x02) ? " pci" : "", (value & 0x08) ? " with power cycling" : "");
            if (start)
                m_devices->reset_machine((value & 0x02) ? ResetKind::Hard : ResetKind::Init, kCf9ResetSource);
            break;
        }
        default:
            break;
    }
}

unsigned Ci815EP_PCItoLPCBridge_2440::io_read(unsigned port, unsigned len) {
    if (in_acpi_block(port)) {
        if (len == 2) return pm_read_word(port);
        if (len == 4) {
            const uint32_t hi = pm_read_word(port + 2);
            return (hi << 16) | pm_read_word(port);
        }
    }
    unsigned value;
    if (in_acpi_block(port)) {
        value = pm_read_byte(port);
    } else if (port == kApmControl) {
        value = m_apm_control;
        if (len >= 2) value |= static_cast<unsigned>(m_apm_status) << 8;
    } else if (port == kApmStatus) {
        value = m_apm_status;
    } else if (port == kResetControl) {
        value = m_reset_control;
    } else {
        return 0xFFFFFFFFu;
    }
    m_dbg->clogf(m_pci_log, 3, "Ci815EP_PCItoLPCBridge_2440::io_read[%X]: value = %X, io_len = %u\n", port, value,
                 len);
    return value;
}
