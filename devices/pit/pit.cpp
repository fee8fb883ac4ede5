// 8254 programmable interval timer (Intel 8254 datasheet, order no. 231164) and the
// AT system-control port 61h (Intel ICH2 datasheet, NMI status and control register).
//
// Counters advance in whole input-clock counts: periodic(usec) converts virtual
// microseconds to counts of the 1.193182 MHz clock, carrying the fraction, so that
// counter 0 divides real virtual time the way the hardware does (count 65536 gives
// the familiar 18.2 Hz). Modes 0, 2 and 3 count; modes 1, 4 and 5 are refused.
#include "devices/pit/pit.h"

#include <algorithm>

#include "config/vm_options.h"
#include "vm/vdbg.h"

#define PIT_LOG(min, ...) DEVICE_LOG(m_options.dbg.pit, (min), __VA_ARGS__)

namespace {
constexpr unsigned kPorts[] = {0x40, 0x41, 0x42, 0x43, 0x61};

bool mode_supported(uint8_t mode) { return mode == 0 || mode == 2 || mode == 3; }
}  // namespace

CPit::CPit(IVDbgManager* dbg, const CVMSessionOptions& options) : CPortDevice(dbg), m_options(options) {}

void CPit::init(IDeviceManager* manager) {
    CBaseDevice::init(manager);
    m_devices->register_irq(0, "8254 PIT");
    for (unsigned port : kPorts) {
        m_devices->register_io_read_handler(this, port);
        m_devices->register_io_write_handler(this, port);
    }
    for (Counter& c : m_cnt) c = Counter{};
    // Port 61h powers up 0, so timer 2's gate is low.
    m_cnt[2].GATE = false;
    m_speaker_data = 0;
    m_nmi_enables = 0;
    m_refresh_toggle = false;
    m_clock_remainder = 0;
}

void CPit::destroy() {
    if (m_devices) {
        for (unsigned port : kPorts) {
            m_devices->unregister_io_read_handler(this, port);
            m_devices->unregister_io_write_handler(this, port);
        }
        m_devices->unregister_irq(0, "8254 PIT");
    }
    delete this;
}

// ---- counting -----------------------------------------------------------------------

void CPit::start_period(Counter& c) {
    c.null_count = false;
    c.OUT = true;
    if (c.mode == 3)
        c.half_left = (c.counter_max + 1) / 2;
    else
        c.count = c.counter_max;
}

uint16_t CPit::current_count(unsigned n) const {
    const Counter& c = m_cnt[n];
    // Mode 3 decrements by two per input clock through each half-period.
    if (c.mode == 3) return static_cast<uint16_t>(2 * c.half_left);
    return static_cast<uint16_t>(c.count);
}

bool CPit::advance(unsigned n, uint32_t k) {
    Counter& c = m_cnt[n];
    if (!c.active || !c.GATE || k == 0) return false;
    bool rose = false;
    switch (c.mode) {
    case 0: {
        // Interrupt on terminal count: OUT rises when the count reaches 0 and stays
        // high; the counting element keeps wrapping through FFFFh.
        if (!c.OUT && k >= c.count) {
            c.OUT = true;
            rose = true;
        }
        int64_t v = (static_cast<int64_t>(c.count) - k) % 0x10000;
        c.count = static_cast<uint32_t>(v < 0 ? v + 0x10000 : v);
        break;
    }
    case 2: {
        // Rate generator: N, N-1, ..., 1 (OUT low for this one count), reload N.
        if (k < c.count) {
            c.count -= k;
        } else {
            uint32_t rest = k - c.count;
            c.null_count = false;
            uint32_t period = c.counter_max;
            c.count = period - rest % period;
            rose = true;
        }
        c.OUT = c.count != 1;
        break;
    }
    case 3: {
        // Square wave: OUT high for ceil(N/2) counts, low for floor(N/2); a new count
        // takes effect at the next half-period.
        while (k >= c.half_left) {
            k -= c.half_left;
            c.OUT = !c.OUT;
            c.null_count = false;
            uint32_t high = (c.counter_max + 1) / 2;
            uint32_t low = std::max<uint32_t>(1, c.counter_max / 2);
            if (c.OUT) rose = true;
            c.half_left = c.OUT ? high : low;
            if (k >= high + low) {
                rose = true;
                k %= high + low;
            }
        }
        c.half_left -= k;
        break;
    }
    default:
        m_dbg->panic("pit::periodic: bad mode: timer[%u], mode %u\n", n, c.mode);
        c.active = false;
        break;
    }
    return rose;
}

bool CPit::advance_counts(uint32_t counts) {
    bool edge = advance(0, counts);
    advance(1, counts);
    advance(2, counts);
    return edge;
}

bool CPit::periodic(unsigned usec) {
    uint64_t total = static_cast<uint64_t>(usec) * INPUT_CLOCK_HZ + m_clock_remainder;
    m_clock_remainder = total % 1000000;
    return advance_counts(static_cast<uint32_t>(total / 1000000));
}

// ---- programming --------------------------------------------------------------------

void CPit::latch_count(unsigned n) {
    Counter& c = m_cnt[n];
    if (c.output_latched) {
        PIT_LOG(1, "pit::latch: timerid = %u:  output latch full, ignoring\n", n);
        return;
    }
    c.output_latch = current_count(n);
    c.output_latched = true;
    c.read_toggle = false;
    PIT_LOG(1, "pit::latch[timerid = %u]: latch_value = %lu\n", n,
            static_cast<unsigned long>(c.output_latch));
}

// Read-back status byte (8254 datasheet, "Status Byte"): OUT, NULL COUNT, RW, mode, BCD.
void CPit::latch_status(unsigned n) {
    Counter& c = m_cnt[n];
    if (c.status_latched) return;
    c.status_latch = static_cast<uint8_t>((c.OUT ? 0x80 : 0) | (c.null_count ? 0x40 : 0) |
                                          (c.rw_mode << 4) | (c.mode << 1) | (c.bcd ? 1 : 0));
    c.status_latched = true;
}

void CPit::control_word(uint8_t v) {
    const unsigned sc = v >> 6, rw = (v >> 4) & 3, bcd = v & 1;
    unsigned mode = (v >> 1) & 7;
    PIT_LOG(1, "timer 0-2 mode control: comm:%02X mode:%02X bcd_mode: %u\n", v >> 4, mode, bcd);
    if (sc == 3) {
        // Read-back: bit 5 clear latches the counts, bit 4 clear the status bytes of
        // the counters selected by bits 3-1.
        for (unsigned n = 0; n < 3; ++n) {
            if (!(v & (2u << n))) continue;
            if (!(v & 0x10)) latch_status(n);
            if (!(v & 0x20)) latch_count(n);
        }
        return;
    }
    if (rw == 0) {
        latch_count(sc);
        return;
    }
    // Modes 6 and 7 are modes 2 and 3 (bit 2 is "don't care" for them).
    if (mode > 5) mode &= 3;
    if (rw != 3)
        if (m_options.dbg.emulator >= 1)
            m_dbg->clogf(m_options.dbg.emulator, 1,
                         "*** pit::io_write[43]: command %02X unhandled ???\n", v >> 4);
    Counter& c = m_cnt[sc];
    // Writing a control word resets the counter's logic: OUT goes low in mode 0 and
    // high in the other modes, and counting waits for a new count.
    c.mode = static_cast<uint8_t>(mode);
    c.rw_mode = static_cast<uint8_t>(rw);
    c.bcd = false;
    c.write_toggle = false;
    c.read_toggle = false;
    c.output_latched = false;
    c.status_latched = false;
    c.active = false;
    c.null_count = true;
    c.OUT = mode != 0;
    if (bcd) m_dbg->panic("pit::io_write[43]: value =%02X: bcd mode unhandled\n", bcd);
    if (!mode_supported(c.mode)) {
        if (sc == 0)
            m_dbg->panic("pit::io_write[43]: comm 3, mode %02X, bcd %02X unhandled\n", mode, bcd);
        else if (sc == 1)
            m_dbg->panic("pit::io_write[43]: comm %u, mode %02X, bcd %02X unhandled\n", v >> 4,
                         mode, bcd);
        else
            m_dbg->panic("pit::io_write[43]: comm 0B, mode %02X, bcd %02X unhandled\n", mode, bcd);
    }
}

void CPit::load_count(unsigned n) {
    Counter& c = m_cnt[n];
    c.counter_max = c.input_latch ? c.input_latch : 0x10000;
    c.null_count = true;
    switch (c.mode) {
    case 0:
        c.count = c.counter_max;
        c.null_count = false;
        c.OUT = false;
        c.active = true;
        break;
    case 2:
    case 3:
        if (c.counter_max == 1) {
            m_dbg->panic(c.mode == 2 ? "pit::write_count_reg(%u): mode %u counter_max=1\n"
                                     : "pit:write_count_reg(%u): mode %u counter_max=1\n",
                         n, c.mode);
            c.counter_max = 2;
        }
        // A running counter keeps its current period; the new count is loaded at
        // the next reload (8254 datasheet, modes 2 and 3).
        if (!c.active) {
            c.active = true;
            start_period(c);
        }
        break;
    default:
        m_dbg->panic("pit::write_count_reg(%u): mode%u unsupported\n", n, c.mode);
        return;
    }
    PIT_LOG(1, "pit::start: timer%u period set to %lu Hz\n", n,
            static_cast<unsigned long>(INPUT_CLOCK_HZ / c.counter_max));
}

void CPit::write_count(unsigned n, uint8_t v) {
    Counter& c = m_cnt[n];
    switch (c.rw_mode) {
    case 1:
        c.input_latch = v;
        PIT_LOG(1, "pit: s.timer[timerid = %d] write L = %02x\n", n, v);
        break;
    case 2:
        c.input_latch = static_cast<uint16_t>(v << 8);
        PIT_LOG(1, "pit: s.timer[timerid = %d] write H = %02x\n", n, v);
        break;
    default:
        if (!c.write_toggle) {
            c.input_latch = v;
            c.write_toggle = true;
            PIT_LOG(1, "pit: s.timer[timerid = %d] write L = %02x\n", n, v);
            // Mode 0: writing the first byte stops counting and sets OUT low.
            if (c.mode == 0) {
                c.active = false;
                c.OUT = false;
            }
            return;
        }
        c.input_latch = static_cast<uint16_t>(c.input_latch | (v << 8));
        c.write_toggle = false;
        PIT_LOG(1, "pit: s.timer[timerid = %d] write H = %02x\n", n, v);
        break;
    }
    load_count(n);
}

uint8_t CPit::read_count(unsigned n) {
    Counter& c = m_cnt[n];
    if (c.status_latched) {
        c.status_latched = false;
        return c.status_latch;
    }
    uint16_t source = c.output_latched ? c.output_latch : current_count(n);
    switch (c.rw_mode) {
    case 1:
        c.output_latched = false;
        return static_cast<uint8_t>(source);
    case 2:
        c.output_latched = false;
        return static_cast<uint8_t>(source >> 8);
    default:
        if (!c.read_toggle) {
            c.read_toggle = true;
            return static_cast<uint8_t>(source);
        }
        c.read_toggle = false;
        c.output_latched = false;
        return static_cast<uint8_t>(source >> 8);
    }
}

// Timer 2's gate from port 61h bit 0 (8254 datasheet, "Gate" table): mode 0 counts
// only while the gate is high; in modes 2 and 3 a low gate stops the counter and
// forces OUT high, and a rising edge reloads the count and starts a new period.
void CPit::set_gate2(bool level) {
    Counter& c = m_cnt[2];
    if (c.GATE == level) return;
    c.GATE = level;
    if (c.mode == 2 || c.mode == 3) {
        if (!level) {
            c.OUT = true;
        } else if (c.active) {
            c.active = true;
            start_period(c);
        }
    }
}

// ---- ports --------------------------------------------------------------------------

unsigned CPit::io_read(unsigned port, unsigned len) {
    if (len != 1) m_dbg->panic("pit::io_read[%X]: uinsupported io_len = %u\n", port, len);
    switch (port) {
    case 0x40:
    case 0x41:
    case 0x42:
        return read_count(port - 0x40);
    case 0x61:
        // The refresh request toggle changes between any two reads, so a delay loop
        // counting its transitions always progresses.
        m_refresh_toggle = !m_refresh_toggle;
        return (m_cnt[2].OUT ? 0x20u : 0u) | (m_refresh_toggle ? 0x10u : 0u) | m_nmi_enables |
               (m_speaker_data ? 0x02u : 0u) | (m_cnt[2].GATE ? 0x01u : 0u);
    default:
        m_dbg->panic("pit::io_read[%X]: unsupported io read from this port\n", port);
        return 0xFFFFFFFFu;
    }
}

void CPit::io_write(unsigned port, unsigned value, unsigned len) {
    if (len != 1) m_dbg->panic("pit::io_write[%X]: unsupported io_len = %u\n", port, len);
    uint8_t v = static_cast<uint8_t>(value);
    switch (port) {
    case 0x40:
    case 0x41:
    case 0x42:
        write_count(port - 0x40, v);
        break;
    case 0x43:
        control_word(v);
        break;
    case 0x61:
        m_speaker_data = (v >> 1) & 1;
        m_nmi_enables = v & 0x0C;
        set_gate2(v & 1);
        break;
    default:
        break;
    }
}
