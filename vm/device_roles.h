// What the device manager itself asks of the few devices it drives directly. Each
// device class implements its role next to IDevice; the device manager keeps both.
#pragma once

#include <cstdint>

class IInterruptController {
public:
    virtual void trigger_irq(unsigned irq) = 0;
    virtual void untrigger_irq(unsigned irq) = 0;
    // Interrupt-acknowledge cycle: the vector of the highest-priority request.
    virtual unsigned char IAC() = 0;

protected:
    ~IInterruptController() = default;
};

class IIntervalTimer {
public:
    // Advances the counters by `usec` microseconds of virtual time; true when
    // counter 0's output rose (an IRQ 0 edge).
    virtual bool periodic(unsigned usec) = 0;

protected:
    ~IIntervalTimer() = default;
};

class IDmaController {
public:
    virtual void DRQ(unsigned channel, unsigned level) = 0;
    // One DMA cycle while the processor holds the bus.
    virtual void raise_HLDA() = 0;

protected:
    ~IDmaController() = default;
};

// The CMOS registers as the device manager and the CMOS debugger see them: no side
// effects on the index register or on interrupts.
class ICmosRegisters {
public:
    virtual uint8_t get_cmos_reg(unsigned index) const = 0;
    virtual void set_cmos_reg(unsigned index, uint8_t value) = 0;
    // Recomputes the standard checksum at 2Eh-2Fh over 10h-2Dh.
    virtual void update_checksum() = 0;

protected:
    ~ICmosRegisters() = default;
};
