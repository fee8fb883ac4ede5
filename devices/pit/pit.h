// The 8254 programmable interval timer at 40h-43h and the AT system-control port 61h
// (speaker data, timer 2 gate, timer 2 output, refresh toggle). The device manager's
// 100-microsecond tick advances it through IIntervalTimer::periodic.
#pragma once

#include <cstdint>

#include "vm/device.h"
#include "vm/device_roles.h"

class CVMSessionOptions;

class CPit final : public CPortDevice, public IIntervalTimer {
public:
    // The counters' input clock, Hz (14.31818 MHz / 12).
    static constexpr uint32_t INPUT_CLOCK_HZ = 1193182;

    struct Counter {
        uint8_t mode = 3;
        uint8_t rw_mode = 3;          // control word RW bits: 1 LSB, 2 MSB, 3 LSB then MSB
        bool bcd = false;
        uint16_t input_latch = 0;
        bool write_toggle = false;    // LSB written, MSB awaited
        uint16_t output_latch = 0;
        bool read_toggle = false;     // next read returns the MSB
        bool output_latched = false;
        uint8_t status_latch = 0;
        bool status_latched = false;
        uint32_t counter_max = 0x10000;  // the programmed count N; 0 written means 65536
        uint32_t count = 0;              // counting element (modes 0, 2)
        uint32_t half_left = 0;          // mode 3: input clocks left in this half-period
        bool null_count = true;          // a count written but not loaded yet
        bool active = false;             // counting (given the gate)
        bool GATE = true;
        bool OUT = true;
    };

    // `options`: the machine's settings, read while the device lives.
    CPit(IVDbgManager* dbg, const CVMSessionOptions& options);

    // IDevice
    void init(IDeviceManager* manager) override;
    void reset() override {}
    void destroy() override;
    unsigned io_read(unsigned port, unsigned len) override;
    void io_write(unsigned port, unsigned value, unsigned len) override;
    const char* get_name() const override { return "Programmable timer (PIT)"; }

    // IIntervalTimer: advances by `usec` microseconds of input clock.
    bool periodic(unsigned usec) override;
    // Advances by a number of input-clock counts; true on a rising edge of OUT0.
    bool advance_counts(uint32_t counts);

    const Counter& counter(unsigned n) const { return m_cnt[n]; }
    // The value a latch would capture now.
    uint16_t current_count(unsigned n) const;

private:
    const CVMSessionOptions& m_options;
    bool advance(unsigned n, uint32_t counts);
    void control_word(uint8_t v);
    void latch_count(unsigned n);
    void latch_status(unsigned n);
    void write_count(unsigned n, uint8_t v);
    void load_count(unsigned n);
    uint8_t read_count(unsigned n);
    void set_gate2(bool level);
    void start_period(Counter& c);

    Counter m_cnt[3];
    uint8_t m_speaker_data = 0;
    uint8_t m_nmi_enables = 0;  // port 61h bits 3-2, read back as written
    bool m_refresh_toggle = false;
    uint64_t m_clock_remainder = 0;  // microsecond fractions of an input count
};
