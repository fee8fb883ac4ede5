// The 8042-compatible keyboard controller at 60h (data) and 64h (status/command) with
// the keyboard and a PS/2 mouse behind it. Bytes from the keyboard and the mouse
// arrive one serial delay apart and raise IRQ 1 or IRQ 12; the controller also drives
// the A20 gate and the processor reset line. Two variants: CKeyboard, a plain 8042,
// and CAmiKbc, which adds a few AMI controller commands and an input-buffer busy time.
#pragma once

#include <cstdint>

#include "devices/keyboard/ikeyboard.h"
#include "vm/device.h"

class CVMSessionOptions;
class IScreenUI;

class CKbcBase : public CPortDevice, public IKeyboard {
public:
    static constexpr unsigned KBD_BUFFER = 16;
    static constexpr unsigned MOUSE_BUFFER = 48;
    static constexpr unsigned CONTROLLER_QUEUE = 5;
    enum Source : uint8_t { SRC_KBD = 0, SRC_AUX = 1 };

    CKbcBase(IVDbgManager* dbg, IScreenUI* screen, const CVMSessionOptions& options);

    // IDevice
    void init(IDeviceManager* manager) override;
    void reset() override {}
    void destroy() override;
    unsigned io_read(unsigned port, unsigned len) override;
    void io_write(unsigned port, unsigned value, unsigned len) override;
    void timer(int index) override;
    const char* get_name() const override { return "Keyboard Controller"; }

    // IKeyboard
    void mouse_motion(int dx, int dy, unsigned buttons) override;
    void put_scancode(const unsigned char* codes, int count) override;

    // One service step of `usec` microseconds: takes input from the screen, returns
    // the interrupts requested since the last step (bit 0 IRQ 1, bit 1 IRQ 12) and
    // moves the next byte into the output buffer when the serial delay has passed.
    unsigned periodic(unsigned usec);

    // The status register as the guest would read it, without side effects.
    uint8_t status_byte() const;
    uint8_t command_byte() const;
    unsigned keyboard_queued() const { return m_kbd.count; }
    unsigned mouse_queued() const { return m_mouse.count; }

protected:
    const CVMSessionOptions& m_options;
    template <unsigned N>
    struct Ring {
        uint8_t data[N] = {};
        unsigned head = 0, count = 0;
        bool full() const { return count == N; }
        void push(uint8_t b) { data[(head + count++) % N] = b; }
        void push_front(uint8_t b) {
            head = (head + N - 1) % N;
            data[head] = b;
            ++count;
        }
        uint8_t pop() {
            uint8_t b = data[head];
            head = (head + 1) % N;
            --count;
            return b;
        }
        void clear() { head = count = 0; }
    };

    // Variant hooks.
    virtual uint8_t read_status() { return status_byte(); }
    virtual void note_input_write() {}
    virtual bool ready_for_data() { return true; }
    // A command the variant handles itself; false: the common table applies.
    virtual bool variant_command(uint8_t command) = 0;
    // A data byte for a variant command that waits for data; false: not one.
    virtual bool variant_data(uint8_t value) = 0;

    void write_command(uint8_t command);
    void write_data(uint8_t value);
    void kbd_ctrl_to_kbd(uint8_t value);
    void kbd_ctrl_to_mouse(uint8_t value);
    void write_command_byte(uint8_t value);
    void write_output_port(uint8_t value);
    void pulse_reset(uint8_t command);

    void kbd_enQ(uint8_t b);
    void kbd_enQ_imm(uint8_t b);
    void mouse_enQ(uint8_t b);
    void controller_enQ(uint8_t b, Source source);
    void place_output(uint8_t b, Source source);
    void start_serial_delay();
    void reset_keyboard(bool scanning);

    IScreenUI* m_screen;
    int m_timer = -1;

    // Status register bits.
    bool m_parity_error = false, m_timeout = false, m_aux_data = false, m_keylock = true;
    bool m_command_data = true, m_system_flag = false, m_ibf = false, m_obf = false;
    // Command byte.
    bool m_kbd_clock = true, m_aux_clock = false, m_allow_irq1 = true, m_allow_irq12 = true;
    bool m_scan_convert = true;
    // Output buffer.
    uint8_t m_kbd_output = 0, m_aux_output = 0, m_last_read = 0;
    // Command state.
    uint8_t m_last_command = 0;
    bool m_expecting_port60 = false;
    bool m_expecting_mouse_parameter = false;
    uint8_t m_last_mouse_command = 0;
    // Serial line.
    unsigned m_serial_delay = 2000;
    unsigned m_delay_left = 0;
    bool m_delay_running = false;
    bool m_irq1_requested = false, m_irq12_requested = false;
    // Mouse.
    unsigned m_sample_rate = 100, m_resolution = 4, m_scaling = 1, m_mouse_mode = 10;
    bool m_mouse_enable = false;
    unsigned m_buttons = 0;
    // Keyboard.
    bool m_expecting_typematic = false, m_expecting_led = false, m_expecting_scanset = false;
    unsigned m_typematic_delay = 1, m_typematic_rate = 0x0B, m_led_state = 0;
    bool m_scanning = true;
    uint8_t m_last_kbd_command = 0;
    Ring<KBD_BUFFER> m_kbd;
    Ring<MOUSE_BUFFER> m_mouse;
    // Controller responses waiting for the output buffer, each with its side.
    uint8_t m_ctrl_q[CONTROLLER_QUEUE] = {};
    Source m_ctrl_src[CONTROLLER_QUEUE] = {};
    unsigned m_ctrl_count = 0;
};

// The plain 8042.
class CKeyboard final : public CKbcBase {
public:
    CKeyboard(IVDbgManager* dbg, IScreenUI* screen, const CVMSessionOptions& options)
        : CKbcBase(dbg, screen, options) {}

protected:
    bool variant_command(uint8_t command) override;
    bool variant_data(uint8_t) override { return false; }
};

// The AMI keyboard controller: extra commands and an input buffer that stays busy for
// two status reads after every write.
class CAmiKbc final : public CKbcBase {
public:
    CAmiKbc(IVDbgManager* dbg, IScreenUI* screen, const CVMSessionOptions& options)
        : CKbcBase(dbg, screen, options) {}

protected:
    uint8_t read_status() override;
    void note_input_write() override;
    bool ready_for_data() override { return m_busy_reads == 0; }
    bool variant_command(uint8_t command) override;
    bool variant_data(uint8_t value) override;

private:
    unsigned m_busy_reads = 0;
    unsigned m_bytes_to_ignore = 0;
};

// `kbd`/`controller_type`: 0 builds CKeyboard, 1 CAmiKbc, anything else nothing.
CKbcBase* create_keyboard_controller(unsigned type, IVDbgManager* dbg, IScreenUI* screen,
                                     const CVMSessionOptions& options);
