// LPT1 at 378h-37Fh, IRQ 7: keeps the data latch and answers the status reads of a
// BIOS's loopback test; nothing is connected.
#pragma once

#include <cstdint>

#include "vm/device.h"

class CParallel final : public CPortDevice {
public:
    explicit CParallel(IVDbgManager* dbg) : CPortDevice(dbg) {}
    void init(IDeviceManager* manager) override;
    void reset() override {}
    void destroy() override;
    unsigned io_read(unsigned port, unsigned len) override;
    void io_write(unsigned port, unsigned value, unsigned len) override;
    const char* get_name() const override { return "Parallel Port 1"; }

private:
    uint32_t m_data = 0;
};
