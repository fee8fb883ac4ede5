#include "chipset/i815ep.h"

#include "chipset/lpc_bridge.h"
#include "chipset/smbus_controller.h"
#include "config/options_storage.h"
#include "vm/vdbg.h"

void Ci815EP_HostBridge_1130::reset() {
    CPciDevice::reset();
    put16(0x00, 0x8086);      // vendor
    put16(0x02, 0x1130);      // device
    put16(0x04, 0x0006);      // command: memory space, bus master
    put16(0x06, 0x0090);      // status
    put8(0x08, 0x02);         // revision
    put8(0x09, 0x00);         // class code 060000h: host bridge
    put8(0x0A, 0x00);
    put8(0x0B, 0x06);
    put32(0x34, 0x00000088);  // capabilities pointer
    put8(0x52, 0x01);
}

bool Ci815EP_HostBridge_1130::smiact() { return m_devices && m_devices->is_SMIACT(); }

// PAM registers: each 16 KiB segment of C0000h-EFFFFh has a nibble (bit 0 read enable,
// bit 1 write enable, low nibble for the lower segment); F0000h-FFFFFh uses bits 4 and
// 5 of PAM0. A clear enable sends the cycle to the bus.
bool Ci815EP_HostBridge_1130::is_r_bus_cycle(uint32_t addr, bool) {
    if (addr >= 0x100000) return false;
    if (addr < 0xC0000) {
        switch ((m_config[kSmram] >> 2) & 3) {
            case 0: return true;
            case 1: return false;
            default: return !smiact();
        }
    }
    if (addr >= 0xF0000) return (m_config[kPam0] & 0x10) == 0;
    const uint32_t segment = (addr - 0xC0000) >> 14;
    const uint8_t pam = m_config[kPam0 + 1 + segment / 2];
    return (pam & ((segment & 1) ? 0x10 : 0x01)) == 0;
}

bool Ci815EP_HostBridge_1130::is_w_bus_cycle(uint32_t addr) {
    if (addr >= 0x100000) return false;
    if (addr < 0xC0000) {
        switch ((m_config[kSmram] >> 2) & 3) {
            case 0: return true;
            case 1: return false;
            case 2: return true;
            default: return !smiact();
        }
    }
    if (addr >= 0xF0000) return (m_config[kPam0] & 0x20) == 0;
    const uint32_t segment = (addr - 0xC0000) >> 14;
    const uint8_t pam = m_config[kPam0 + 1 + segment / 2];
    return (pam & ((segment & 1) ? 0x20 : 0x02)) == 0;
}

CChipSet_i815EP::CChipSet_i815EP(IOptionsStorage* storage, IVDbgManager* dbg, const char* flash_chip,
                                 const char* rom_image) {
    const unsigned megs = storage ? storage->get_int("memory", "megs", 4, nullptr) : 4;
    m_host = new Ci815EP_HostBridge_1130(dbg, megs);
    try {
        IFlashDB* db = storage ? storage->get_flash_db() : nullptr;
        if (!db) throw "ERROR: CChipSet_i815EP: the options storage has no flash database";
        m_lpc = new Ci815EP_PCItoLPCBridge_2440(dbg, db, flash_chip, rom_image);
        m_host->add_pci_device(0, 31, 0, m_lpc);
        m_smbus = new Ci815EP_SMBusController_2443(dbg);
        m_host->add_pci_device(0, 31, 3, m_smbus);
    } catch (...) {
        // The bridge owns what was added to it; a function not yet added is ours.
        if (m_lpc && m_host->function_at(0, 31, 0) != m_lpc) m_lpc->destroy();
        m_host->destroy();
        throw;
    }
}

void CChipSet_i815EP::destroy() {
    m_host->destroy();
    delete this;
}

IMemoryController* CChipSet_i815EP::get_mem_ctrlr() { return m_host; }
IPCIManager* CChipSet_i815EP::get_pci_manager() { return m_host; }
ISMBusController* CChipSet_i815EP::get_smbus_controller() { return m_smbus; }
