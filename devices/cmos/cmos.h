// The real-time clock and its 256 bytes of battery-backed RAM (an MC146818-compatible
// RTC as in the ICH2): index/data pairs 70h/71h (and the alias 74h/75h) for bytes
// 00h-7Fh and 72h/73h for the extended bank, the clock registers, registers A-D, the
// once-a-second update cycle and the periodic, alarm and update-ended interrupts on
// IRQ 8. The array can live in an image file so that guest changes persist.
#pragma once

#include <cstdint>

#include "vm/device.h"
#include "vm/device_roles.h"

class CVMSessionOptions;

// The record of CMOS debugger events 2 (register read) and 3 (register changed).
#pragma pack(push, 1)
struct cmos_event_t {
    uint32_t index;
    uint8_t before;
    uint8_t after;
};
#pragma pack(pop)

enum CmosDebugEvent : int {
    CMOS_EVENT_CREATED = 0,    // data: the device as ICmosRegisters*
    CMOS_EVENT_DESTROYED = 1,  // no data
    CMOS_EVENT_READ = 2,       // data: cmos_event_t
    CMOS_EVENT_WRITE = 3,      // data: cmos_event_t
};

class CCmos final : public CPortDevice, public ICmosRegisters {
public:
    static constexpr unsigned REG_NUMBER = 256;
    enum : unsigned {
        REG_SECONDS = 0x00, REG_SECONDS_ALARM = 0x01, REG_MINUTES = 0x02,
        REG_MINUTES_ALARM = 0x03, REG_HOURS = 0x04, REG_HOURS_ALARM = 0x05,
        REG_WEEK_DAY = 0x06, REG_MONTH_DAY = 0x07, REG_MONTH = 0x08, REG_YEAR = 0x09,
        REG_A = 0x0A, REG_B = 0x0B, REG_C = 0x0C, REG_D = 0x0D,
        REG_DIAGNOSTIC = 0x0E, REG_SHUTDOWN = 0x0F, REG_CENTURY = 0x32,
    };

    // Reads `sysboard` cmostype/cmosimg/cmos from the machine record, sets up the
    // register array (image mapping or heap), tells the CMOS debugger, takes the
    // host's local time and writes the clock registers once.
    // `options`: the machine's settings, read while the device lives.
    CCmos(IVDbgManager* dbg, const CVMSessionOptions& options);
    ~CCmos();

    // IDevice
    void init(IDeviceManager* manager) override;
    void reset() override;
    void destroy() override;
    unsigned io_read(unsigned port, unsigned len) override;
    void io_write(unsigned port, unsigned value, unsigned len) override;
    void timer(int index) override;
    const char* get_name() const override { return "CMOS RTC"; }

    // ICmosRegisters: no events, no side effects.
    uint8_t get_cmos_reg(unsigned index) const override;
    void set_cmos_reg(unsigned index, uint8_t value) override;
    void update_checksum() override { checksum_cmos(); }

    uint8_t dbg_get_reg(unsigned index) const { return get_cmos_reg(index); }
    void dbg_set_reg(unsigned index, uint8_t value) { set_cmos_reg(index, value); }
    // 10h-2Dh summed into 2Eh (high) and 2Fh (low); 40h-79h into 7Ah and 7Bh.
    void checksum_cmos();

    bool image_mapped() const { return m_mapped; }
    // The clock: seconds of local calendar time counted as if it were UTC (so that a
    // day always has 86400 seconds and no daylight-saving jumps occur).
    int64_t clock_seconds() const { return m_time; }
    void set_clock_seconds(int64_t t) { m_time = t; }
    // Writes the clock registers from the clock as an update cycle does.
    void write_clock_registers();

private:
    const CVMSessionOptions& m_options;
    uint8_t read_reg(unsigned index);
    void write_reg(unsigned index, uint8_t value);
    // A guest write: always reported to the debugger.
    void store(unsigned index, uint8_t value);
    void update(unsigned index, uint8_t value);
    void apply_rate();
    void update_irq();
    void clock_from_registers();
    bool updates_enabled() const;
    void on_second();
    void on_update_ended();
    void send(int event, unsigned index, uint8_t before, uint8_t after);
    void activate(int timer, unsigned usec, unsigned continuous);
    void deactivate(int timer);

    uint8_t* m_regs;
    uint8_t m_heap[REG_NUMBER] = {};
    bool m_mapped = false;
    int64_t m_time = 0;
    uint8_t m_index = 0;
    uint8_t m_ext_index = 0x80;
    unsigned m_type = 0;
    int m_periodic_timer = -1;
    int m_second_timer = -1;
    int m_update_timer = -1;
    int m_periodic_interval = -1;
    int m_dbg_handle = -1;
    bool m_clock_written = false;  // a clock register was written while SET was held
};
