// The PC's two 8237A DMA controllers: controller 1 (channels 0-3, byte transfers) at
// 00h-0Fh, controller 2 (channels 4-7, word transfers; channel 4 cascades controller
// 1) at C0h-DEh, and the page registers at 81h-8Fh. A transfer moves one byte (one
// word on channels 5-7) per bus grant: a device raises DREQ, the controller asks the
// machine for the bus with HRQ, and every grant (HLDA) performs one cycle.
#pragma once

#include <cstdint>

#include "vm/device.h"
#include "vm/device_roles.h"

class CVMSessionOptions;

class CDma final : public CPortDevice, public IDmaController {
public:
    static constexpr unsigned FLOPPY_DMA_CHAN = 2;

    struct Channel {
        uint8_t mode_type = 0;  // mode bits 7-6: 0 demand, 1 single, 2 block, 3 cascade
        uint8_t address_decrement = 0;
        uint8_t autoinit_enable = 0;
        uint8_t transfer_type = 0;  // 0 verify, 1 write to memory, 2 read from memory
        uint16_t base_address = 0, current_address = 0;
        uint16_t base_count = 0, current_count = 0;
        uint8_t page_reg = 0;
        bool dreq = false;         // the device's request line
        bool soft_request = false;  // request register (09h) bit
    };
    struct Controller {
        bool mask[4] = {true, true, true, true};
        bool flip_flop = false;
        uint8_t status_reg = 0;  // bits 3-0 terminal count reached, 7-4 request pending
        uint8_t command = 0;
    };

    // `options`: the machine's settings, read while the device lives.
    CDma(IVDbgManager* dbg, const CVMSessionOptions& options);

    // IDevice
    void init(IDeviceManager* manager) override;
    void reset() override {}
    void destroy() override;
    unsigned io_read(unsigned port, unsigned len) override;
    void io_write(unsigned port, unsigned value, unsigned len) override;
    const char* get_name() const override { return "Direct Memory Access Controller"; }

    // IDmaController
    void DRQ(unsigned channel, unsigned level) override;
    void raise_HLDA() override;

    // The device that answers DACK on a channel (the floppy controller on channel 2).
    void set_channel_device(unsigned channel, IDevice* device);

    const Channel& channel(unsigned n) const { return m_ch[n]; }
    const Controller& controller(unsigned n) const { return m_ctl[n]; }
    bool hrq() const { return m_hrq; }

private:
    const CVMSessionOptions& m_options;
    bool requesting(unsigned ch) const;
    int next_channel() const;
    void update_requests();
    void write_reg(unsigned ctl, unsigned reg, uint8_t value);
    uint8_t read_reg(unsigned ctl, unsigned reg);
    int page_channel(unsigned port) const;
    void transfer_unit(unsigned ch, uint32_t phys, bool word);

    Controller m_ctl[2];
    Channel m_ch[8];
    IDevice* m_device[8] = {};
    uint8_t m_extra_page[16] = {};  // page-register ports that belong to no channel
    bool m_hrq = false;
};
