// MC146818-compatible real-time clock and CMOS RAM (Motorola MC146818A datasheet;
// Intel ICH2 datasheet, "Real Time Clock").
//
// The clock keeps its own count of seconds, taken from the host's local time when
// the machine is created and advanced by the update cycle once per second of virtual
// time. Register C follows the datasheet: PF, AF and UF are set whenever their event
// happens, and IRQF (with IRQ 8) is raised when a flag meets its enable bit; reading
// register C clears the flags and drops the request line, so a guest that never
// reads it gets no further interrupts, as on the real part.
#include "devices/cmos/cmos.h"
#include "vm/host_clock.h"

#include <cstring>
#include <ctime>

#include "config/vm_options.h"
#include "vm/guid.h"
#include "vm/pc_system.h"
#include "vm/rom.h"
#include "vm/vdbg.h"

// Passes the CMOS debug level from the session options and the message's minimum level to
// DEVICE_LOG.
#define CMOS_LOG(min, ...) DEVICE_LOG(m_options.dbg.cmos, (min), __VA_ARGS__)

namespace {
// 0x70/0x71 and their aliases 0x74/0x75 reach the registers through m_index; 0x72/0x73 use
// m_ext_index.
constexpr unsigned kPorts[] = {0x70, 0x71, 0x72, 0x73, 0x74, 0x75};
constexpr uint8_t B_SET = 0x80, B_PIE = 0x40, B_AIE = 0x20, B_UIE = 0x10, B_SQWE = 0x08,
                  B_BINARY = 0x04, B_24H = 0x02;
constexpr uint8_t C_IRQF = 0x80, C_PF = 0x40, C_AF = 0x20, C_UF = 0x10;
constexpr uint8_t A_UIP = 0x80;
// Datasheet: UIP rises 244 us before the update cycle begins.
constexpr unsigned UIP_LEAD_USEC = 244;

// Gives the text logged for a value written to the shutdown status register; it has no other
// effect.
const char* shutdown_status_msg(uint8_t value) {
    switch (value) {
    case 0x00: return "proceed with normal POST (soft reset)";
    case 0x01: return "shutdown after memory size check";
    case 0x02: return "shutdown after successful memory test";
    case 0x03: return "shutdown after failed memory test";
    case 0x04: return "jump to disk bootstrap routine";
    case 0x05: return "flush keyboard (issue EOI) and jump via 40h:0067h";
    case 0x06: return "shutdown after memory test!";
    case 0x07: return "reset (after failed test in virtual mode)";
    case 0x08: return "used by POST during protected-mode RAM test (return to POST)";
    case 0x09: return "return to BIOS extended memory block move (interrupt 15h, func 87h was in progress)";
    case 0x0A: return "jump to DWORD pointer at 40:67";
    case 0x0B: return "iret to DWORD pointer at 40:67";
    case 0x0C: return "retf to DWORD pointer at 40:67";
    case 0xAA: return "proceed with normal POST (soft reset) ???";
    default: return "unknown";
    }
}

// Valid for 0..99. For example, 59 becomes 5 * 16 + 9 = 0x59.
uint8_t to_bcd(int v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); }
// The nibbles are not checked: 0x59 gives 59, but 0x5A gives 60.
int from_bcd(uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); }
}  // namespace

// m_regs points at the in-memory bytes until an image file replaces them with a mapping.
CCmos::CCmos(IVDbgManager* dbg, const CVMSessionOptions& options)
    : CPortDevice(dbg), m_options(options), m_regs(m_heap) {
    m_type = m_options.cmostype;
    // Any type above 1 is reported and treated as 0.
    if (m_type > 1) {
        m_dbg->panic("CMOS::create: unknown CMOS type %d (not Intel or VIA)", static_cast<int>(m_type));
        m_type = 0;
    }
    bool fresh = true;
    if (m_options.cmosimg) {
        uint32_t size = 0;
        std::string why;
        uint8_t* view = get_rw_file_projection(m_options.cmos, REG_NUMBER, &size, &why);
        if (!view) {
            // The machine then runs on a fresh battery in memory; the file is untouched.
            m_dbg->panic("CMOS: failed to open cmos image file '%s' (sysboard/cmos): %s", m_options.cmos,
                         why.c_str());
        } else {
            m_regs = view;
            m_mapped = true;
            // A file created just now is a new battery: it gets the power-on registers.
            fresh = size == 0;
            if (m_options.dbg.emulator)
                m_dbg->clogf(m_options.dbg.emulator, 1,
                             "CMOS: image successfuly read from image file '%s'\n", m_options.cmos);
        }
    }
    // Power-on values. A = 0x26 runs the divider (bits 6-4 = 010) at rate 6, which apply_rate
    // turns into 1000000 / (32768 >> 5) = 976 us. B selects 24-hour BCD. D gets bit 7 set.
    if (fresh) {
        std::memset(m_regs, 0, REG_NUMBER);
        m_regs[REG_A] = 0x26;
        m_regs[REG_B] = B_24H;
        m_regs[REG_C] = 0x00;
        m_regs[REG_D] = 0x80;
    }
    // Type 0 starts the extended index at 0x80, the same bank its port 0x72 writes map into.
    m_ext_index = m_type == 0 ? 0x80 : 0x00;
    m_dbg_handle = m_dbg->get_vdebugger_handle(IDVD_CmosVirtualDebugger);
    if (m_dbg_handle >= 0)
        m_dbg->send_event(m_dbg_handle, CMOS_EVENT_CREATED, static_cast<ICmosRegisters*>(this));

    struct tm local = machine_local_time();
    char text[32];
    asctime_r(&local, text);
    m_dbg->log_printf("CMOS: Setting initial clock to: %s", text);
    // timegm reads the local broken-down time as if it were UTC. gmtime_r in write_clock_registers
    // then gives back the same local fields.
    m_time = static_cast<int64_t>(timegm(&local));
    // The time registers are written from m_time even when the image already held values.
    write_clock_registers();
}

CCmos::~CCmos() {
    if (m_mapped) {
        // Flushed before release so the file keeps the last register contents.
        flush_rw_file_projection(m_regs, REG_NUMBER);
        release_rw_file_projection(m_regs, REG_NUMBER);
    }
    m_regs = m_heap;
    m_mapped = false;
    if (m_dbg_handle >= 0) m_dbg->send_event(m_dbg_handle, CMOS_EVENT_DESTROYED, nullptr);
}

void CCmos::init(IDeviceManager* manager) {
    CBaseDevice::init(manager);
    for (unsigned port : kPorts) {
        m_devices->register_io_read_handler(this, port);
        m_devices->register_io_write_handler(this, port);
    }
    m_devices->register_irq(8, "CMOS RTC");
    m_periodic_timer = m_devices->register_timer(this, 1000000, 1, 0);
    m_second_timer = m_devices->register_timer(this, 100, 1, 0);
    // The ids are kept so that timer() can tell which one fired.
    m_update_timer = m_devices->register_timer(this, 1000000, 0, 0);
}

void CCmos::reset() {
    if (m_mapped) flush_rw_file_projection(m_regs, REG_NUMBER);
    m_index = 0;
    m_ext_index = m_type == 0 ? 0x80 : 0x00;
    // Reset clears the interrupt enables, UIP and the flags but keeps the time, the other RAM and
    // the clock setting.
    m_regs[REG_B] &= static_cast<uint8_t>(~(B_PIE | B_AIE | B_UIE));
    m_regs[REG_A] &= static_cast<uint8_t>(~A_UIP);
    m_regs[REG_C] = 0;
    m_clock_written = false;
    // A pending update is dropped and the one-second tick restarts at 1,000,000 us, continuous.
    deactivate(m_update_timer);
    activate(m_second_timer, 1000000, 1);
    apply_rate();
}

void CCmos::destroy() {
    if (m_devices) {
        for (unsigned port : kPorts) {
            m_devices->unregister_io_read_handler(this, port);
            m_devices->unregister_io_write_handler(this, port);
        }
        m_devices->unregister_irq(8, "CMOS RTC");
    }
    deactivate(m_periodic_timer);
    deactivate(m_second_timer);
    deactivate(m_update_timer);
    // Deletes the object; the device must not be used afterwards.
    delete this;
}

// ---- helpers ------------------------------------------------------------------------

void CCmos::activate(int timer, unsigned usec, unsigned continuous) {
    // Negative ids (timers never registered) and a missing manager are ignored.
    if (m_devices && timer >= 0) m_devices->activate_timer(static_cast<unsigned>(timer), usec, continuous);
}

void CCmos::deactivate(int timer) {
    if (m_devices && timer >= 0) m_devices->deactivate_timer(static_cast<unsigned>(timer));
}

void CCmos::send(int event, unsigned index, uint8_t before, uint8_t after) {
    if (m_dbg_handle < 0) return;
    cmos_event_t record{index, before, after};
    m_dbg->send_event(m_dbg_handle, event, &record);
}

void CCmos::store(unsigned index, uint8_t value) {
    uint8_t old = m_regs[index];
    m_regs[index] = value;
    send(CMOS_EVENT_WRITE, index, old, value);
}

// A change made by the device itself (update cycle, flags): reported only when the
// value changes, so a flag that stays set does not flood the debugger.
void CCmos::update(unsigned index, uint8_t value) {
    if (m_regs[index] != value) store(index, value);
}

uint8_t CCmos::get_cmos_reg(unsigned index) const {
    // Debugger access. Unlike read_reg it has no side effects, and an index past the end is
    // reported and read as 0xFF.
    if (index >= REG_NUMBER) {
        m_dbg->panic("CMOS::dbg_get_reg: reg index = %X > MAX CMOS regs = %X", index, REG_NUMBER);
        return 0xFF;
    }
    return m_regs[index];
}

void CCmos::set_cmos_reg(unsigned index, uint8_t value) {
    if (index >= REG_NUMBER) {
        m_dbg->panic("CMOS::dbg_set_reg: reg index = %X > MAX CMOS regs = %X", index, REG_NUMBER);
        return;
    }
    // Writes the byte directly: no event, no IRQ check, no clock reload.
    m_regs[index] = value;
}

// Sums 0x10-0x2D into 0x2E (high byte) and 0x2F (low byte), and 0x40-0x79 into 0x7A/0x7B. Thirty
// bytes of 0x01 give 30, so 0x2E = 0x00 and 0x2F = 0x1E. No range sum can exceed 16 bits.
void CCmos::checksum_cmos() {
    unsigned sum = 0;
    for (unsigned i = 0x10; i <= 0x2D; ++i) sum += m_regs[i];
    m_regs[0x2E] = static_cast<uint8_t>(sum >> 8);
    m_regs[0x2F] = static_cast<uint8_t>(sum);
    sum = 0;
    for (unsigned i = 0x40; i <= 0x79; ++i) sum += m_regs[i];
    m_regs[0x7A] = static_cast<uint8_t>(sum >> 8);
    m_regs[0x7B] = static_cast<uint8_t>(sum);
}

// Register A divider bits 6-4: 010 runs the time base; 11x holds it in reset, which
// stops the update cycle and the periodic interrupt (datasheet, "Divider Chain").
bool CCmos::updates_enabled() const { return (m_regs[REG_A] & 0x70) == 0x20; }

// Periodic rate (register A bits 3-0, 32.768 kHz time base): 0 is off; 1 and 2 give
// the same rates as 8 and 9; otherwise 2^(rate-1) / 32768 seconds.
void CCmos::apply_rate() {
    unsigned rate = m_regs[REG_A] & 0x0F;
    // Bits 6-5 both set means the divider is in reset, so the periodic timer stops whatever the
    // rate.
    if (rate == 0 || (m_regs[REG_A] & 0x60) == 0x60) {
        m_periodic_interval = -1;
        deactivate(m_periodic_timer);
        return;
    }
    if (rate <= 2) rate += 7;
    // The interval is truncated to whole microseconds. Rate 3 gives 1000000 / 8192 = 122 us. Rate
    // 1 becomes 8: 1000000 / 256 = 3906 us. Rate 15 gives 1000000 / 2 = 500000 us.
    m_periodic_interval = static_cast<int>(1000000u / (32768u >> (rate - 1)));
    activate(m_periodic_timer, static_cast<unsigned>(m_periodic_interval), 1);
}

void CCmos::update_irq() {
    uint8_t c = m_regs[REG_C];
    uint8_t b = m_regs[REG_B];
    bool request = (c & C_PF && b & B_PIE) || (c & C_AF && b & B_AIE) || (c & C_UF && b & B_UIE);
    // IRQF is set and IRQ 8 raised only on the first matching flag. Later flags raise nothing
    // until a read of register C clears IRQF.
    if (request && !(c & C_IRQF)) {
        update(REG_C, static_cast<uint8_t>(c | C_IRQF));
        if (m_devices) m_devices->trigger_irq(8);
    }
}

void CCmos::write_clock_registers() {
    time_t t = static_cast<time_t>(m_time);
    struct tm f {};
    gmtime_r(&t, &f);
    const bool binary = m_regs[REG_B] & B_BINARY;
    // Binary mode stores the value as is; otherwise it is stored as BCD.
    auto enc = [binary](int v) { return binary ? static_cast<uint8_t>(v) : to_bcd(v); };
    uint8_t hours;
    if (m_regs[REG_B] & B_24H) {
        hours = enc(f.tm_hour);
    } else {
        // 12-hour mode: 1-12 with bit 7 for PM; midnight is 12 AM, noon 12 PM.
        int h12 = f.tm_hour % 12 == 0 ? 12 : f.tm_hour % 12;
        hours = static_cast<uint8_t>(enc(h12) | (f.tm_hour >= 12 ? 0x80 : 0));
    }
    update(REG_SECONDS, enc(f.tm_sec));
    update(REG_MINUTES, enc(f.tm_min));
    update(REG_HOURS, hours);
    // tm_wday counts Sunday as 0, so the register holds 1-7 with Sunday as 1.
    update(REG_WEEK_DAY, enc(f.tm_wday + 1));
    update(REG_MONTH_DAY, enc(f.tm_mday));
    update(REG_MONTH, enc(f.tm_mon + 1));
    update(REG_YEAR, enc((f.tm_year + 1900) % 100));
    update(REG_CENTURY, enc((f.tm_year + 1900) / 100));
}

// Setting the clock (datasheet: SET = 1, write the time registers, SET = 0): the
// clock continues from what the guest wrote.
void CCmos::clock_from_registers() {
    const bool binary = m_regs[REG_B] & B_BINARY;
    auto dec = [binary](uint8_t v) { return binary ? static_cast<int>(v) : from_bcd(v); };
    struct tm f {};
    f.tm_sec = dec(m_regs[REG_SECONDS]);
    f.tm_min = dec(m_regs[REG_MINUTES]);
    uint8_t h = m_regs[REG_HOURS];
    if (m_regs[REG_B] & B_24H) {
        f.tm_hour = dec(h);
    } else {
        // 12 with or without PM taken modulo 12 gives 0. So 0x12 means hour 0 and 0x92 means hour
        // 12.
        int h12 = dec(static_cast<uint8_t>(h & 0x7F)) % 12;
        f.tm_hour = h12 + ((h & 0x80) ? 12 : 0);
    }
    f.tm_mday = dec(m_regs[REG_MONTH_DAY]);
    // The week day register is not read; timegm derives the date from day, month and year alone.
    f.tm_mon = dec(m_regs[REG_MONTH]) - 1;
    int year = dec(m_regs[REG_YEAR]) % 100;
    int century = dec(m_regs[REG_CENTURY]);
    // A century outside 19-99 is taken from the year instead: below 80 means 20xx, otherwise 19xx.
    if (century < 19 || century > 99) century = year < 80 ? 20 : 19;
    f.tm_year = century * 100 + year - 1900;
    m_time = static_cast<int64_t>(timegm(&f));
}

// ---- update cycle -------------------------------------------------------------------

void CCmos::on_second() {
    // While the divider is not running, the internal clock stops as well, since m_time is not
    // advanced here.
    if (!updates_enabled()) return;
    if (m_regs[REG_B] & B_SET) {
        // Updates are inhibited while SET is held; the internal clock runs on.
        ++m_time;
        return;
    }
    update(REG_A, static_cast<uint8_t>(m_regs[REG_A] | A_UIP));
    // UIP stays set for 244 us. The update timer then fires once, in on_update_ended, which counts
    // the second and rewrites the registers.
    activate(m_update_timer, UIP_LEAD_USEC, 0);
}

void CCmos::on_update_ended() {
    update(REG_A, static_cast<uint8_t>(m_regs[REG_A] & ~A_UIP));
    ++m_time;
    // With SET held the registers are not rewritten and no flags are raised; the second is still
    // counted.
    if (m_regs[REG_B] & B_SET) return;
    write_clock_registers();
    // UF is set on every completed update whether UIE is on or not; update_irq decides whether IRQ
    // 8 follows.
    uint8_t flags = C_UF;
    // An alarm byte with both top bits set matches any value.
    auto match = [this](unsigned alarm, unsigned clock) {
        // The alarm byte is compared with the register as stored, so both must be in the same
        // format.
        return (m_regs[alarm] & 0xC0) == 0xC0 || m_regs[alarm] == m_regs[clock];
    };
    if (match(REG_SECONDS_ALARM, REG_SECONDS) && match(REG_MINUTES_ALARM, REG_MINUTES) &&
        match(REG_HOURS_ALARM, REG_HOURS))
        flags |= C_AF;
    update(REG_C, static_cast<uint8_t>(m_regs[REG_C] | flags));
    update_irq();
}

void CCmos::timer(int index) {
    // Dispatches by the ids kept in init; any other id is ignored.
    if (index == m_periodic_timer) {
        update(REG_C, static_cast<uint8_t>(m_regs[REG_C] | C_PF));
        update_irq();
    } else if (index == m_second_timer) {
        on_second();
    } else if (index == m_update_timer) {
        on_update_ended();
    }
}

// ---- registers ----------------------------------------------------------------------

uint8_t CCmos::read_reg(unsigned index) {
    uint8_t value = m_regs[index];
    if (index == REG_C) {
        // The flags are returned once and then cleared, and IRQ 8 is dropped only if IRQF had been
        // set. The event reports the value read.
        if (value) {
            update(REG_C, 0);
            if (value & C_IRQF && m_devices) m_devices->untrigger_irq(8);
        }
    } else if (index == REG_D) {
        // Bit 7 of register D always reads as set.
        value |= 0x80;
    }
    CMOS_LOG(2, "CMOS::read_reg[0x%02X]: value read = 0x%02X\n", index, value);
    send(CMOS_EVENT_READ, index, value, value);
    return value;
}

void CCmos::write_reg(unsigned index, uint8_t value) {
    CMOS_LOG(2, "CMOS::write_reg[0x%02X]: value = 0x%02X\n", index, value);
    switch (index) {
    case REG_A: {
        unsigned divider = (value >> 4) & 7;
        // Dividers 0, 1, 3, 4 and 5 are reported but still stored.
        if (divider != 2 && divider < 6)
            m_dbg->panic("CMOS::write_reg[0x%02X]: reg CRA: divider chain control 0x%02X", index, divider);
        // UIP is read-only: the written bit 7 is replaced by the current one.
        store(REG_A, static_cast<uint8_t>((value & 0x7F) | (m_regs[REG_A] & A_UIP)));
        apply_rate();
        return;
    }
    case REG_B: {
        CMOS_LOG(1, "CMOS::write_reg[0x%02X]: - daylight savings %s\n", index,
                 (value & 1) ? "enabled" : "disabled");
        CMOS_LOG(1, "CMOS::write_reg[0x%02X]: - %s hour mode selected\n", index,
                 (value & B_24H) ? "24" : "12");
        CMOS_LOG(1, "CMOS::write_reg[0x%02X]: - %s format selected\n", index,
                 (value & B_BINARY) ? "binary" : "BCD");
        // SQWE is never stored, so bit 3 of register B always reads 0.
        value &= static_cast<uint8_t>(~B_SQWE);
        // Datasheet: setting SET clears UIE and ends an update in progress.
        if (value & B_SET) {
            value &= static_cast<uint8_t>(~B_UIE);
            // An update in progress is finished at once: the second is counted and UIP cleared,
            // but the time registers are not rewritten.
            if (m_regs[REG_A] & A_UIP) {
                deactivate(m_update_timer);
                ++m_time;
                update(REG_A, static_cast<uint8_t>(m_regs[REG_A] & ~A_UIP));
            }
        }
        // The clock is reloaded only when SET goes from 1 to 0 and a time register was written in
        // between. Otherwise m_time runs on, and the registers catch up at the next update.
        bool released = (m_regs[REG_B] & B_SET) && !(value & B_SET);
        store(REG_B, value);
        if (released && m_clock_written) {
            m_clock_written = false;
            clock_from_registers();
        }
        // A new enable bit can raise IRQ 8 for a flag that is already pending.
        update_irq();
        return;
    }
    case REG_C:
        m_dbg->panic("CMOS::write_reg[0x%02X]: write to read-only control register, value = 0x%02X",
                     index, value);
        return;
    case REG_D:
        store(REG_D, static_cast<uint8_t>(value | 0x80));
        return;
    case REG_DIAGNOSTIC:
        CMOS_LOG(1, "CMOS::write_reg[0x%02X]: diagnostic status = 0x%02x\n", index, value);
        store(index, value);
        return;
    case REG_SHUTDOWN:
        CMOS_LOG(1, "CMOS::write_reg[0x%02X]: requested shutdown status [0x%02X: %s]\n", index,
                 value, shutdown_status_msg(value));
        store(index, value);
        return;
    // Outside SET, every write reloads the whole clock from the registers, so writing minutes
    // takes effect at once. Under SET the reload waits for SET to be cleared.
    case REG_SECONDS:
    case REG_MINUTES:
    case REG_HOURS:
    case REG_WEEK_DAY:
    case REG_MONTH_DAY:
    case REG_MONTH:
    case REG_YEAR:
    case REG_CENTURY:
        store(index, value);
        if (m_regs[REG_B] & B_SET)
            m_clock_written = true;
        else
            clock_from_registers();
        return;
    default:
        store(index, value);
        return;
    }
}

// ---- ports --------------------------------------------------------------------------

unsigned CCmos::io_read(unsigned port, unsigned len) {
    // Only byte reads are served; any other size is reported and reads 0xFF.
    if (len != 1) {
        m_dbg->panic("CMOS::io_read[0x%02X]: unsupported io_len = %u > 1", port, len);
        return 0xFF;
    }
    unsigned value;
    switch (port) {
    case 0x70:
    // The index reads back with bit 7 set.
    case 0x74: value = m_index | 0x80u; break;
    case 0x71:
    case 0x75: value = read_reg(m_index); break;
    case 0x72: value = m_ext_index; break;
    case 0x73: value = read_reg(m_ext_index); break;
    default: value = 0xFF; break;
    }
    CMOS_LOG(3, "CMOS::io_read [0x%04X]: val = 0x%02X, io_len = %u\n", port, value, len);
    return value;
}

void CCmos::io_write(unsigned port, unsigned value, unsigned len) {
    CMOS_LOG(3, "CMOS::io_write[0x%04X]: val = 0x%02X, io_len = %u\n", port, value, len);
    const bool index_port = port == 0x70 || port == 0x72 || port == 0x74;
    // The low byte goes to the index and the high byte to the data port next to it. Writing 0x2A0B
    // to 0x70 selects register 0x0B and stores 0x2A there.
    if (len == 2 && index_port) {
        // A word write to an index port reaches the data port with its high byte.
        if (m_options.dbg.emulator >= 1)
            m_dbg->clogf(m_options.dbg.emulator, 1,
                         "cmos:io_write[0x%04X]: ATTENTION! len=%u > 1, value = 0x%04X\n", port, len,
                         value);
        io_write(port, value & 0xFF, 1);
        io_write(port + 1, (value >> 8) & 0xFF, 1);
        return;
    }
    // Other non-byte writes are reported but still carried out with the low byte.
    if (len != 1) m_dbg->panic("CMOS::io_write[0x%04X]: unsupported io_len = %u > 1", port, len);
    uint8_t v = static_cast<uint8_t>(value);
    switch (port) {
    case 0x70:
    case 0x74: m_index = v & 0x7F; break;  // bit 7 is the NMI mask, not part of the index
    case 0x71:
    case 0x75: write_reg(m_index, v); break;
    case 0x72:
        // On type 0, port 0x72 addresses the upper bank: writing 0x05 selects 0x85. Type 1 uses
        // the byte as written.
        m_ext_index = m_type == 0 ? static_cast<uint8_t>((v & 0x7F) + 0x80) : v;
        break;
    case 0x73: write_reg(m_ext_index, v); break;
    default: break;
    }
}
