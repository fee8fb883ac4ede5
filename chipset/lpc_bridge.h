// The ICH2 LPC bridge, PCI function 0:31.0: the BIOS flash windows below 1 MiB and
// below 4 GiB with the BIOS write-enable and lock bits, the ACPI power-management I/O
// block with its SMI enable/status registers and PM timer, the APM control and status
// ports B2h/B3h, and the reset control port CF9h (Intel 82801BA ICH2 datasheet). The
// W83627HF Super I/O on the LPC bus is created, initialised, reset and destroyed with it.
#pragma once

#include <cstdint>

#include "chipset/pci_device.h"

class CW83627HF_SuperIO;
class IFlash;
class IFlashDB;

class Ci815EP_PCItoLPCBridge_2440 final : public CPciDevice {
public:
    static constexpr int kAcpiBase = 0x40;     // PMBASE, bit 0 reads 1 (I/O space)
    static constexpr int kBiosCntl = 0x4E;     // bit 0 BIOSWE, bit 1 BLE (lock)
    static constexpr int kFwhDecEn1 = 0xE3;    // bit 7 enables the top firmware-hub range
    static constexpr unsigned kAcpiPorts = 128;
    static constexpr unsigned kTcoFirstPort = 0x60;  // TCOBASE within the block
    static constexpr uint32_t kLegacyBase = 0xE0000;
    static constexpr uint32_t kLegacySize = 0x20000;
    static constexpr unsigned kApmControl = 0xB2;
    static constexpr unsigned kApmStatus = 0xB3;
    static constexpr unsigned kResetControl = 0xCF9;
    // Reset reason passed to the device manager for a CF9h processor reset.
    static constexpr unsigned kCf9ResetSource = RESET_SOURCE_CF9;

    // Builds the flash chip from the database (throws its text when it cannot).
    Ci815EP_PCItoLPCBridge_2440(IVDbgManager* dbg, IFlashDB* flash_db, const char* flash_chip, const char* rom_image);

    void init(IDeviceManager* manager) override;
    void reset() override;
    void destroy() override;
    unsigned io_read(unsigned port, unsigned len) override;
    void io_write(unsigned port, unsigned value, unsigned len) override;
    unsigned char read_bus_byte(unsigned addr) override;
    void write_bus_byte(unsigned addr, unsigned char value) override;
    unsigned char* get_bus_fetch_ptr(unsigned addr) override;
    unsigned char dma_write() override { return 0xFF; }
    void dma_read(unsigned char) override {}
    void timer(int) override {}
    const char* get_name() const override { return "i815EP:2440:PCI-to-LPC Bridge"; }

    void set_byte_reg(int offset, uint8_t value) override;
    void set_word_reg(int word_index, uint16_t mask, uint16_t value) override;

    // Inspection (tests, debuggers): no side effects.
    IFlash* flash() const { return m_flash; }
    CW83627HF_SuperIO* superio() const { return m_superio; }
    uint16_t acpi_base() const { return m_acpi_base; }
    bool bios_locked() const { return m_bios_lock; }
    uint8_t pm_byte(unsigned offset) const { return m_pm[offset & 0x7F]; }
    uint32_t pm_timer() const { return m_pm_timer; }
    uint8_t apm_control() const { return m_apm_control; }
    uint8_t apm_status() const { return m_apm_status; }
    uint8_t reset_control() const { return m_reset_control; }

private:
    ~Ci815EP_PCItoLPCBridge_2440() override;

    bool acpi_decoded() const { return m_acpi_base != 0 && m_acpi_base != 0xFFFE; }
    bool in_acpi_block(unsigned port) const {
        return acpi_decoded() && ((port - m_acpi_base) & 0xFFFF) < kAcpiPorts;
    }
    void register_acpi_ports();
    void unregister_acpi_ports();
    uint32_t flash_offset(uint32_t addr) const;
    void generate_smi();
    void write_bios_control(uint8_t value);

    // Power-management block (lpc_pm.cpp).
    void pm_reset();
    uint8_t pm_read_byte(unsigned port);
    void pm_write_byte(unsigned port, uint8_t value);
    uint16_t pm_read_word(unsigned port);
    void pm_write_word(unsigned port, uint16_t value);
    uint32_t pm_dword(unsigned offset) const;

    IFlash* m_flash = nullptr;
    CW83627HF_SuperIO* m_superio = nullptr;
    uint16_t m_acpi_base = 0;
    uint8_t m_apm_control = 0;
    uint8_t m_apm_status = 0;
    uint8_t m_pm[kAcpiPorts] = {};
    uint32_t m_pm_timer = 0;
    uint8_t m_reset_control = 0;
    bool m_bios_lock = false;
    int m_flash_log = 0;
    int m_smi_log = 0;
    int m_acpi_log = 0;
};
