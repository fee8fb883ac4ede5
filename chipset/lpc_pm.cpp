// The ACPI power-management I/O block of the LPC bridge: 128 ports from PMBASE
// (ICH2 datasheet, "ACPI and Legacy I/O Space Registers" / "Power Management I/O
// Registers"). Status registers clear the bits written as 1; enable and control
// registers keep only their implemented bits; the PM timer is a 24-bit counter.
#include "chipset/lpc_bridge.h"

#include <cstring>

#include "vm/vdbg.h"

namespace {

// Selects how pm_write_byte applies a write to a register's bytes and, for Timer and Control, how
// pm_read_byte alters a read. Ignored entries drop writes but still count as implemented, so they
// never take the "not implemented" path.
enum class Rule : uint8_t { None, ReadWrite, WriteOneClear, Control, Timer, Ignored, Tco };

// One register of the block, matched by find_reg for any byte in [offset, offset + width).
struct PmReg {
    uint8_t offset;
    uint8_t width;  // bytes
    Rule rule;
    // Byte n of the register uses mask >> (8 * n). For example, PM1_CNT has mask 0x3C07, so a
    // write to port offset 0x05 may change only bits 0x3C.
    uint32_t mask;  // bits that writes can change
};

// Entries must not overlap, since find_reg returns the first hit. Offsets covered by no entry,
// such as 0x0C-0x0F, are unimplemented. TCO1_STS at 0x64 lies in the TCO range but gets
// write-one-clear handling instead of plain storage.
constexpr PmReg kRegs[] = {
    {0x00, 2, Rule::WriteOneClear, 0x8D39},   // PM1_STS
    {0x02, 2, Rule::ReadWrite, 0x0521},       // PM1_EN
    {0x04, 4, Rule::Control, 0x3C07},         // PM1_CNT (bit 2 reads 0)
    {0x08, 4, Rule::Timer, 0},                // PM1_TMR
    {0x10, 4, Rule::ReadWrite, 0x01E0},       // PROC_CNT
    {0x14, 1, Rule::Ignored, 0},              // LV2
    {0x15, 1, Rule::Ignored, 0},              // level 3
    {0x20, 1, Rule::ReadWrite, 0x01},         // arbiter disable
    {0x28, 2, Rule::WriteOneClear, 0x0FFB},   // GPE0_STS
    {0x2A, 2, Rule::ReadWrite, 0x0F7D},       // GPE0_EN
    {0x2C, 2, Rule::WriteOneClear, 0xFFDB},   // GPE1_STS
    {0x2E, 2, Rule::ReadWrite, 0xFFDB},       // GPE1_EN
    {0x30, 4, Rule::ReadWrite, 0x687F},       // SMI_EN
    {0x34, 4, Rule::WriteOneClear, 0x16874},  // SMI_STS (bit 13 TCO_STS)
    {0x40, 1, Rule::Ignored, 0},              // monitor SMI
    {0x44, 2, Rule::WriteOneClear, 0x3FEF},   // DEVACT_STS
    {0x48, 2, Rule::ReadWrite, 0x3C2F},       // DEVTRAP_EN
    {0x64, 2, Rule::WriteOneClear, 0x1F8F},   // TCO1_STS (bit 8 BIOSWR_STS)
};

// Offsets from here up to kAcpiPorts that have no table entry act as plain bytes: reads return
// m_pm and writes store the value unchanged. Below this, such offsets read 0xFF and drop writes.
constexpr unsigned kTcoFirst = 0x60;
// The count has 24 bits: 0xFFFFFF plus one wraps to 0.
constexpr uint32_t kTimerWrap = 1u << 24;
// TMR_STS is set again on every timer read that leaves the new count with this bit set, for
// example any count from 0x400000 to 0x7FFFFF.
constexpr uint32_t kTimerStatusBit = 1u << 22;

const PmReg* find_reg(unsigned offset) {
    for (const PmReg& r : kRegs) {
        if (offset >= r.offset && offset < static_cast<unsigned>(r.offset) + r.width) return &r;
    }
    return nullptr;
}

}  // namespace

void Ci815EP_PCItoLPCBridge_2440::pm_reset() {
    std::memset(m_pm, 0, sizeof m_pm);
    m_pm_timer = 0;
    m_pm[0x61] = 0x04;
    m_pm[0x66] = 0x04;
    m_pm[0x70] = 0x03;
}

// Builds a little-endian value from four bytes, so offset + 3 must stay inside m_pm. The top byte
// is widened first so that shifting a value of 0x80 or more by 24 stays unsigned.
uint32_t Ci815EP_PCItoLPCBridge_2440::pm_dword(unsigned offset) const {
    return m_pm[offset] | (m_pm[offset + 1] << 8) | (m_pm[offset + 2] << 16) | (static_cast<uint32_t>(m_pm[offset + 3]) << 24);
}

uint8_t Ci815EP_PCItoLPCBridge_2440::pm_read_byte(unsigned port) {
    // A port below m_acpi_base wraps to a large offset. For example, base 0x4000 and port 0x3FFF
    // give 0xFFFF, which fails the kAcpiPorts test and reads 0xFF.
    const unsigned offset = (port - m_acpi_base) & 0xFFFF;
    const PmReg* r = offset < kAcpiPorts ? find_reg(offset) : nullptr;
    uint8_t value;
    if (offset < kAcpiPorts && offset >= kTcoFirst && !r) {
        value = m_pm[offset];
        m_dbg->clogf(m_acpi_log, 1,
                     "PCI-to-LPC Bridge::io_read[%X]: Power Management register %X not implemented, returning def "
                     "value = %X\n",
                     port, offset, value);
    } else if (!r) {
        value = 0xFF;
        m_dbg->clogf(m_acpi_log, 1,
                     "PCI-to-LPC Bridge::io_read[%X]: Power Management register %X not implemented, returning def "
                     "value = %X\n",
                     port, offset, value);
    } else if (r->rule == Rule::Timer) {
        // Each byte read returns the addressed byte of the count and advances it: the
        // timer counts reads, not time.
        value = static_cast<uint8_t>(m_pm_timer >> (8 * (offset - r->offset)));
        // The count is advanced after the byte is taken, so each read, of any byte lane, moves it
        // by one.
        m_pm_timer = (m_pm_timer + 1) % kTimerWrap;
        if (m_pm_timer & kTimerStatusBit) m_pm[0x00] |= 0x01;  // PM1_STS.TMR_STS
    } else {
        value = m_pm[offset];
        // Only the low byte of PM1_CNT hides bit 2. The bit stays writable through the mask, but
        // it always reads back as 0.
        if (r->rule == Rule::Control && offset == r->offset) value &= static_cast<uint8_t>(~0x04);
    }
    m_dbg->clogf(m_acpi_log, 1, "PCI-to-LPC Bridge::io_read[%X]: Power Management reg = %X, val = = %X\n", port,
                 offset, value);
    m_dbg->clogf(m_pci_log, 3, "Ci815EP_PCItoLPCBridge_2440::io_read[%X]: value = %X, io_len = %u\n", port, value, 1u);
    return value;
}

void Ci815EP_PCItoLPCBridge_2440::pm_write_byte(unsigned port, uint8_t value) {
    const unsigned offset = (port - m_acpi_base) & 0xFFFF;
    const PmReg* r = offset < kAcpiPorts ? find_reg(offset) : nullptr;
    if (offset < kAcpiPorts && offset >= kTcoFirst && !r) m_pm[offset] = value;
    if (!r) {
        m_dbg->clogf(m_acpi_log, 1,
                     "PCI-to-LPC Bridge::io_write[%X]: Power Management register %X not implemented, ignoring write to "
                     "it\n",
                     port, offset);
    } else {
        // For example, a write to offset 0x01, the high byte of PM1_STS, gets bits 0x8D.
        const uint8_t bits = static_cast<uint8_t>(r->mask >> (8 * (offset - r->offset)));
        switch (r->rule) {
            case Rule::ReadWrite:
            case Rule::Control:
                // A read-modify-write: bits outside the mask keep their stored value whatever is
                // written.
                m_pm[offset] = static_cast<uint8_t>((m_pm[offset] & ~bits) | (value & bits));
                break;
            case Rule::WriteOneClear:
                // Only bits that are written as 1 and are in the mask are cleared. For example,
                // stored 0x01 with 0xFF written gives 0x00, while writing 0 changes nothing.
                m_pm[offset] = static_cast<uint8_t>(m_pm[offset] & ~(value & bits));
                break;
            // Timer and Ignored registers keep their contents; the timer cannot be set by
            // software.
            default:
                break;
        }
        // The full 32-bit view is logged after each byte, so a wide guest write logs each partial
        // state.
        if (r->offset == 0x00) {
            m_dbg->clogf(m_acpi_log, 1, "PCI-to-LPC Bridge::io_write[%X]: ACPI.PM1a_EVT_BLK = %08X\n", port,
                         pm_dword(0x00));
        } else if (r->offset == 0x30) {
            m_dbg->clogf(m_acpi_log, 1, "PCI-to-LPC Bridge::io_write[%X]: ACPI.SMI_EN.raw_32 = %08X\n", port,
                         pm_dword(0x30));
        } else if (r->offset == 0x34) {
            m_dbg->clogf(m_acpi_log, 1, "PCI-to-LPC Bridge::io_write[%X]: ACPI.SMI_STS.raw_32 = %08X\n", port,
                         pm_dword(0x34));
        }
    }
    m_dbg->clogf(m_acpi_log, 1, "PCI-to-LPC Bridge::io_write[%X]: Power Management reg = %X, val = %X\n", port, offset,
                 value);
}

uint16_t Ci815EP_PCItoLPCBridge_2440::pm_read_word(unsigned port) {
    // The high byte is read first. On the timer this takes two different counts: with count
    // 0x0000FF, the high byte reads 0x00 at 0xFF, the count becomes 0x100, and the low byte reads
    // 0x00, giving 0x0000.
    const uint16_t hi = pm_read_byte(port + 1);
    return static_cast<uint16_t>((hi << 8) | pm_read_byte(port));
}

void Ci815EP_PCItoLPCBridge_2440::pm_write_word(unsigned port, uint16_t value) {
    // The low byte is written first, so a status or control register sees its low byte change
    // before its high byte.
    pm_write_byte(port, static_cast<uint8_t>(value));
    pm_write_byte(port + 1, static_cast<uint8_t>(value >> 8));
}
