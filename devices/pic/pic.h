// The PC's two cascaded 8259A programmable interrupt controllers: the master at
// 20h-21h (IRQ 0-7) and the slave at A0h-A1h (IRQ 8-15) on the master's input 2.
#pragma once

#include <cstdint>

#include "vm/device.h"
#include "vm/device_roles.h"

class CVMSessionOptions;

class CPic final : public CPortDevice, public IInterruptController {
public:
    // One 8259A. Field names follow the datasheet's registers.
    struct Controller {
        uint8_t single_mode = 0;       // ICW1 SNGL
        uint8_t interrupt_offset = 0;  // ICW2 AND F8h: vector of IR0
        uint8_t cascade = 0;           // ICW3: master's slave mask, slave's id
        uint8_t special_fully_nested = 0;
        uint8_t buffered_mode = 0;
        uint8_t master_slave = 0;
        uint8_t auto_eoi = 0;
        uint8_t imr = 0xFF;
        uint8_t isr = 0;
        uint8_t irr = 0;
        uint8_t read_reg_select = 0;  // 0 = command port reads IRR, 1 = ISR
        uint8_t irq = 0;              // the input most recently acknowledged
        bool INT = false;             // the output pin
        bool in_init = false;
        bool requires_4 = false;
        int byte_expected = 0;
        bool special_mask = false;
        bool rotate_on_aeoi = false;
        bool poll = false;            // OCW3 poll: the next read returns the poll word
        uint8_t lowest_priority = 7;  // the IR with the lowest priority (rotation)
    };

    // `options`: the machine's settings, read while the device lives.
    CPic(IVDbgManager* dbg, const CVMSessionOptions& options);

    // IDevice
    void init(IDeviceManager* manager) override;
    void reset() override {}
    void destroy() override;
    unsigned io_read(unsigned port, unsigned len) override;
    void io_write(unsigned port, unsigned value, unsigned len) override;
    const char* get_name() const override { return "Programmable Interrupt Controller"; }

    // IInterruptController
    void trigger_irq(unsigned irq) override;
    void untrigger_irq(unsigned irq) override;
    unsigned char IAC() override;

    // Side-effect-free views for debuggers and tests.
    const Controller& master() const { return m_ctl[0]; }
    const Controller& slave() const { return m_ctl[1]; }

private:
    const CVMSessionOptions& m_options;
    static constexpr int NONE = -1;

    int highest_request(const Controller& c) const;
    uint8_t effective_irr(int which) const;
    void update_outputs();
    void acknowledge(int which, int irq);
    void non_specific_eoi(int which, bool rotate);
    void write_command(int which, uint8_t value);
    void write_data(int which, uint8_t value);
    uint8_t read_poll(int which);

    Controller m_ctl[2];
    bool m_intr = false;  // the level last given to the processor
};
