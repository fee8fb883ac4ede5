// The 8042 keyboard controller's data path: the ports, the serial line from keyboard
// and mouse with its delay, the output buffer and the controller's response queue
// (IBM PS/2 Hardware Interface Technical Reference, "Keyboard/Auxiliary Device
// Controller").
#include <cstdlib>

#include "config/vm_options.h"
#include "devices/keyboard/kbc.h"
#include "vm/screen.h"
#include "vm/vdbg.h"

// Runs the controller's data path on ports 60h and 64h. Keyboard scan codes go into a 16-byte ring
// and mouse bytes into a 48-byte ring. The periodic timer moves one byte from a ring into the
// empty output buffer once a serial delay has passed, and asks for IRQ 1 or IRQ 12. Reading port
// 60h empties the output buffer. It then refills the buffer at once from the controller's response
// queue, and starts a new delay for the rings.
#define KBD_LOG(min, ...) DEVICE_LOG(m_options.dbg.keyboard, (min), __VA_ARGS__)

CKbcBase::CKbcBase(IVDbgManager* dbg, IScreenUI* screen, const CVMSessionOptions& options)
    : CPortDevice(dbg), m_options(options), m_screen(screen) {}

CKbcBase* create_keyboard_controller(unsigned type, IVDbgManager* dbg, IScreenUI* screen,
                                     const CVMSessionOptions& options) {
    switch (type) {
    case 0: return new CKeyboard(dbg, screen, options);
    case 1: return new CAmiKbc(dbg, screen, options);
    default: return nullptr;
    }
}

void CKbcBase::init(IDeviceManager* manager) {
    CBaseDevice::init(manager);
    m_devices->register_irq(1, "8042 Keyboard controller");
    m_devices->register_irq(12, "8042 Keyboard controller");
    for (unsigned port : {0x60u, 0x64u}) {
        m_devices->register_io_read_handler(this, port);
        m_devices->register_io_write_handler(this, port);
    }
    m_serial_delay = m_options.kbd_serial_delay;
    m_timer = m_devices->register_timer(this, 100, 1, 1);
}

void CKbcBase::destroy() {
    if (m_devices) {
        for (unsigned port : {0x60u, 0x64u}) {
            m_devices->unregister_io_read_handler(this, port);
            m_devices->unregister_io_write_handler(this, port);
        }
        m_devices->unregister_irq(1, "8042 Keyboard controller");
        m_devices->unregister_irq(12, "8042 Keyboard controller");
    }
    delete this;
}

uint8_t CKbcBase::status_byte() const {
    return static_cast<uint8_t>((m_parity_error ? 0x80 : 0) | (m_timeout ? 0x40 : 0) |
                                (m_aux_data ? 0x20 : 0) | (m_keylock ? 0x10 : 0) |
                                (m_command_data ? 0x08 : 0) | (m_system_flag ? 0x04 : 0) |
                                (m_ibf ? 0x02 : 0) | (m_obf ? 0x01 : 0));
}

uint8_t CKbcBase::command_byte() const {
    // Bits 4 and 5 mean the clock is disabled, so they are set when m_kbd_clock or m_aux_clock is
    // false.
    return static_cast<uint8_t>((m_allow_irq1 ? 0x01 : 0) | (m_allow_irq12 ? 0x02 : 0) |
                                (m_system_flag ? 0x04 : 0) | (m_kbd_clock ? 0 : 0x10) |
                                (m_aux_clock ? 0 : 0x20) | (m_scan_convert ? 0x40 : 0));
}

// ---- serial line and buffers --------------------------------------------------------

void CKbcBase::start_serial_delay() {
    // A delay already running is not restarted, so bytes queued while it counts down do not push
    // back the next delivery.
    if (m_delay_running) return;
    m_delay_running = true;
    m_delay_left = m_serial_delay;
}

void CKbcBase::place_output(uint8_t b, Source source) {
    // IBF is cleared here, and m_aux_data decides which of the two output bytes port 60h returns.
    // The IRQ is only requested here and is raised at the next periodic step.
    m_obf = true;
    m_ibf = false;
    if (source == SRC_AUX) {
        m_aux_output = b;
        m_aux_data = true;
        if (m_allow_irq12) m_irq12_requested = true;
    } else {
        m_kbd_output = b;
        m_aux_data = false;
        if (m_allow_irq1) m_irq1_requested = true;
    }
}

void CKbcBase::kbd_enQ(uint8_t b) {
    if (m_kbd.full()) {
        KBD_LOG(1, "KBD::kbd_enQ: internal keyboard buffer full, ignoring scancode %02Xh\n", b);
        return;
    }
    m_kbd.push(b);
    // With the output buffer full or the keyboard clock off, no delay starts here; io_read starts
    // one after the guest empties the buffer.
    if (!m_obf && m_kbd_clock) start_serial_delay();
}

// A response that must come before anything queued: straight into an empty output
// buffer, else at the head of the keyboard's buffer.
void CKbcBase::kbd_enQ_imm(uint8_t b) {
    if (!m_obf) {
        place_output(b, SRC_KBD);
        return;
    }
    if (m_kbd.full()) {
        m_dbg->panic("KBD::kbd_enQ_imm: internal keyboard buffer full (imm)\n");
        return;
    }
    // push_front puts the response ahead of scan codes already waiting.
    m_kbd.push_front(b);
}

void CKbcBase::mouse_enQ(uint8_t b) {
    if (m_mouse.full()) {
        if (m_options.dbg.mouse >= 1)
            m_dbg->clogf(m_options.dbg.mouse, 1, "[mouse] internal mouse buffer full, ignoring %02Xh\n", b);
        return;
    }
    m_mouse.push(b);
    if (!m_obf && m_aux_clock) start_serial_delay();
}

void CKbcBase::controller_enQ(uint8_t b, Source source) {
    if (!m_obf) {
        place_output(b, source);
        return;
    }
    // The queue holds five responses, and any further ones are dropped.
    if (m_ctrl_count == CONTROLLER_QUEUE) {
        KBD_LOG(1, "KBD::controller_enq: controller_Q full! Data ignore = %02X, source = %X\n", b,
                static_cast<unsigned>(source));
        return;
    }
    m_ctrl_q[m_ctrl_count] = b;
    m_ctrl_src[m_ctrl_count] = source;
    ++m_ctrl_count;
}

unsigned CKbcBase::periodic(unsigned usec) {
    if (m_screen) m_screen->handle_events(this);
    // The requests are collected and cleared before the delay is handled, so a byte placed in this
    // step raises its IRQ one step later.
    unsigned result = (m_irq1_requested ? 1u : 0u) | (m_irq12_requested ? 2u : 0u);
    m_irq1_requested = m_irq12_requested = false;
    if (m_delay_running) {
        // With the default 2000 µs delay and 100 µs steps, a byte arrives on the twentieth step.
        if (usec < m_delay_left) {
            m_delay_left -= usec;
        } else {
            m_delay_left = 0;
            m_delay_running = false;
            // If the output buffer is still full when the delay ends, nothing moves. The next read
            // of port 60h starts a new delay.
            if (!m_obf) {
                // The keyboard has priority over the mouse when both have bytes waiting.
                if (m_kbd_clock && m_kbd.count)
                    place_output(m_kbd.pop(), SRC_KBD);
                else if (m_aux_clock && m_mouse.count)
                    place_output(m_mouse.pop(), SRC_AUX);
            }
        }
    }
    return result;
}

void CKbcBase::timer(int) {
    // Each timer tick counts as 100 µs of serial delay.
    unsigned r = periodic(100);
    if (r & 1) m_devices->trigger_irq(1);
    if (r & 2) m_devices->trigger_irq(12);
}

// ---- input from the screen ----------------------------------------------------------

void CKbcBase::put_scancode(const unsigned char* codes, int count) {
    for (int i = 0; i < count; ++i) kbd_enQ(codes[i]);
}

// A PS/2 mouse packet: buttons and sign bits with bit 3 always set, then X and Y.
void CKbcBase::mouse_motion(int dx, int dy, unsigned buttons) {
    if (!m_options.kbd_mouse_enabled || !m_mouse_enable) return;
    // Large motions are halved with truncation, so dx 20 becomes 10 and dx -9 becomes -4.
    if (std::abs(dx) > 8) dx /= 2;
    if (std::abs(dy) > 8) dy /= 2;
    // Values in range keep only their low 8 bits, so -3 becomes FDh, and the sign travels in the
    // first byte.
    auto clamp = [](int d) -> uint8_t {
        if (d > 255) return 0xFF;
        if (d < -256) return 0x00;
        return static_cast<uint8_t>(d);
    };
    uint8_t b0 = static_cast<uint8_t>((buttons & 7) | 0x08 | (dx < 0 ? 0x10 : 0) | (dy < 0 ? 0x20 : 0));
    m_buttons = buttons & 3;
    // A packet is dropped whole when its three bytes do not fit, so the ring never holds a partial
    // packet.
    if (m_mouse.count + 3 > MOUSE_BUFFER) return;
    mouse_enQ(b0);
    mouse_enQ(clamp(dx));
    mouse_enQ(clamp(dy));
}

// ---- ports --------------------------------------------------------------------------

unsigned CKbcBase::io_read(unsigned port, unsigned len) {
    if (len != 1) {
        m_dbg->panic("kbd: io read to address 0x%08x, len=%u\n", port, len);
        return 0;
    }
    if (port == 0x64) return read_status();
    if (!m_obf) {
        KBD_LOG(2, "KBD: read from port 60h with outb empty (num_elements = %d)\n",
                static_cast<int>(m_kbd.count));
        // An empty read returns the last byte read again.
        return m_last_read;
    }
    uint8_t value = m_aux_data ? m_aux_output : m_kbd_output;
    m_obf = false;
    m_aux_data = false;
    m_last_read = value;
    // A queued controller response goes straight into the buffer without a serial delay, ahead of
    // the rings.
    if (m_ctrl_count) {
        uint8_t b = m_ctrl_q[0];
        Source s = m_ctrl_src[0];
        for (unsigned i = 1; i < m_ctrl_count; ++i) {
            m_ctrl_q[i - 1] = m_ctrl_q[i];
            m_ctrl_src[i - 1] = m_ctrl_src[i];
        }
        --m_ctrl_count;
        place_output(b, s);
    }
    // If a controller response refilled the buffer, this delay may end with the buffer full and
    // move nothing.
    if ((m_kbd_clock && m_kbd.count) || (m_aux_clock && m_mouse.count)) start_serial_delay();
    return value;
}

void CKbcBase::io_write(unsigned port, unsigned value, unsigned len) {
    if (len != 1) {
        m_dbg->panic("KBD::io_write[%04X]: io_len = %u > 1 !!! (value = %X)\n", port, len, value);
        return;
    }
    uint8_t v = static_cast<uint8_t>(value);
    if (port == 0x64) {
        // The variant's hook runs before every command or data write, so CAmiKbc counts each write
        // as busy time.
        note_input_write();
        write_command(v);
        return;
    }
    // After the panic the byte is still written.
    if (!ready_for_data()) m_dbg->panic("KBD::io_write[60]: not ready for write\n");
    note_input_write();
    write_data(v);
}
