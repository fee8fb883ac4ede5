// The Intel i815EP chipset: the 82815EP host bridge (memory map, PAM and SMRAM
// decisions for A0000h-FFFFFh), the ICH2 LPC bridge and the ICH2 SMBus controller.
#pragma once

#include "chipset/chipset.h"
#include "chipset/host_bridge.h"

class Ci815EP_PCItoLPCBridge_2440;
class Ci815EP_SMBusController_2443;

class Ci815EP_HostBridge_1130 final : public CHostBridge {
public:
    // Host-bridge registers that decide the legacy region (82815EP datasheet, PAM0-PAM6
    // at 59h-5Fh and SMRAM at 70h).
    static constexpr int kPam0 = 0x59;
    static constexpr int kSmram = 0x70;

    Ci815EP_HostBridge_1130(IVDbgManager* dbg, unsigned ram_megs) : CHostBridge(dbg, ram_megs) {}

    void reset() override;
    const char* get_name() const override { return "i815EP:1130:Host Bridge"; }
    bool is_r_bus_cycle(uint32_t addr, bool data_read) override;
    bool is_w_bus_cycle(uint32_t addr) override;

private:
    ~Ci815EP_HostBridge_1130() override = default;
    bool smiact();
};

class CChipSet_i815EP final : public CChipSet {
public:
    // Throws what the LPC bridge's flash chip throws (a text or a PanicException),
    // after releasing everything built so far.
    CChipSet_i815EP(IOptionsStorage* storage, IVDbgManager* dbg, const char* flash_chip, const char* rom_image);

    void destroy() override;
    IMemoryController* get_mem_ctrlr() override;
    IPCIManager* get_pci_manager() override;
    ISMBusController* get_smbus_controller() override;

    Ci815EP_HostBridge_1130* host_bridge() const { return m_host; }
    Ci815EP_PCItoLPCBridge_2440* lpc_bridge() const { return m_lpc; }
    Ci815EP_SMBusController_2443* smbus_controller() const { return m_smbus; }

private:
    ~CChipSet_i815EP() override = default;

    Ci815EP_HostBridge_1130* m_host = nullptr;
    Ci815EP_PCItoLPCBridge_2440* m_lpc = nullptr;
    Ci815EP_SMBusController_2443* m_smbus = nullptr;
};
