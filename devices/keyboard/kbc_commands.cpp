// The 8042's controller commands (port 64h), the data bytes that follow them, the
// keyboard's own commands and the PS/2 mouse commands, and the AMI controller's
// additions.
#include "config/vm_options.h"
#include "devices/keyboard/kbc.h"
#include "vm/vdbg.h"

#define KBD_LOG(min, ...) DEVICE_LOG(m_options.dbg.keyboard, (min), __VA_ARGS__)

#define MOUSE_LOG(min, ...) DEVICE_LOG(m_options.dbg.mouse, (min), __VA_ARGS__)

// ---- controller commands ------------------------------------------------------------

void CKbcBase::write_command(uint8_t command) {
    // Records that the last write came through the command port; write_data clears it again.
    m_command_data = true;
    m_last_command = command;
    // Clearing this first means any new command cancels a data byte still awaited from an earlier
    // 60h or D1h-D4h; only those five commands set it again below.
    m_expecting_port60 = false;
    // The variant gets the first look, and a true return skips the standard handling entirely;
    // CAmiKbc, for example, takes 90h-9Fh, A1h, A2h and B8h here.
    if (variant_command(command)) return;
    switch (command) {
    case 0x20:
        controller_enQ(command_byte(), SRC_KBD);
        break;
    case 0x60:
    case 0xD1:
    case 0xD2:
    case 0xD3:
    case 0xD4:
        // The next byte written through write_data is routed by m_last_command: 60h sets the
        // command byte, D1h the output port, D2h and D3h echo it as keyboard or aux output, and
        // D4h sends it to the mouse.
        m_expecting_port60 = true;
        break;
    case 0xA7:
        m_aux_clock = false;
        KBD_LOG(1, "KBD: aux device disabled\n");
        break;
    case 0xA8:
        m_aux_clock = true;
        KBD_LOG(1, "KBD: aux device enabled\n");
        // Mouse bytes already queued start moving only when the output buffer is empty; otherwise
        // they wait until it is.
        if (!m_obf && m_mouse.count) start_serial_delay();
        break;
    case 0xA9:  // auxiliary interface test
    case 0xAB:  // keyboard interface test
        controller_enQ(0x00, SRC_KBD);
        break;
    case 0xAA:  // self test
        // Self test sets the system flag and answers 55h.
        m_system_flag = true;
        controller_enQ(0x55, SRC_KBD);
        break;
    case 0xAD:
        m_kbd_clock = false;
        break;
    case 0xAE:
        m_kbd_clock = true;
        if (!m_obf && m_kbd.count) start_serial_delay();
        break;
    case 0xC0:  // input port: keyboard not inhibited
        // The reply has only bit 7 set, so the input port reads as not inhibited.
        controller_enQ(0x80, SRC_KBD);
        break;
    case 0xCA:
        controller_enQ(0x01, SRC_KBD);
        break;
    case 0xC9:
        if (m_options.dbg.keyboard) m_dbg->panic("KBD: io write to port 64h, unknown command 0xC9 \n");
        break;
    case 0xCB:
        if (m_options.dbg.keyboard) m_dbg->panic("KBD: io write to port 64h, unknown command 0xCB \n");
        break;
    case 0xD0: {  // read output port
        // Bit 0 is always set, so the reset line reads as not asserted; bit 1 mirrors A20, bit 4
        // marks a full output buffer holding keyboard data and bit 5 one holding aux data. With
        // A20 on and a mouse byte waiting, this gives 01h | 02h | 20h = 23h.
        uint8_t port = static_cast<uint8_t>(0x01 | (m_devices->get_gate_a20() ? 0x02 : 0) |
                                            (m_obf && !m_aux_data ? 0x10 : 0) |
                                            (m_obf && m_aux_data ? 0x20 : 0));
        controller_enQ(port, SRC_KBD);
        break;
    }
    case 0xDD:  // A20 gate off / on (the common controller extension)
    case 0xDF:
        // DFh turns A20 on and DDh turns it off.
        m_devices->set_gate_a20(command == 0xDF ? 1 : 0);
        break;
    case 0xC1:
    case 0xC2:
    case 0xE0:
        m_dbg->panic("KBD: io write 0x64: command = %02xh\n", command);
        break;
    default:
        // F0h-FFh are the pulse commands; every other command not handled above is only logged.
        if (command >= 0xF0) {
            pulse_reset(command);
        } else {
            KBD_LOG(1, "KBD: unsupported io write to keyboard port %x, value = %x\n", 0x64u, command);
        }
        break;
    }
}

// Pulse output port (F0h-FFh): a 0 in bits 3-0 pulses that output-port line low for
// 6 us; bit 0 is the processor's reset line.
void CKbcBase::pulse_reset(uint8_t command) {
    // Only bit 0 is checked, so every odd value such as FFh does nothing, while every even one,
    // such as FEh or F0h, resets the machine.
    if (command & 0x01) {
        KBD_LOG(2, "KBD: io write to port 64h, useless command %02x\n", command);
        return;
    }
    KBD_LOG(1, "system reset via KBD ctrl command FEh\n");
    m_devices->reset_signal(PCS_OP_RESET);
}

void CKbcBase::write_command_byte(uint8_t v) {
    KBD_LOG(2, "KBD::io_write[%04X]: command byte written is %02X:\n", 0x60u, v);
    // The command byte layout is: bit 0 allows IRQ1, bit 1 allows IRQ12, bit 2 is the system flag,
    // bits 4 and 5 disable the keyboard and aux clocks (hence the inversion), and bit 6 turns on
    // scan conversion; bits 3 and 7 are ignored.
    m_system_flag = (v >> 2) & 1;
    m_allow_irq1 = v & 1;
    m_allow_irq12 = (v >> 1) & 1;
    bool kbd_clock = !((v >> 4) & 1), aux_clock = !((v >> 5) & 1);
    m_scan_convert = (v >> 6) & 1;
    KBD_LOG(2, "  allow_irq1 = %u\n", m_allow_irq1 ? 1u : 0u);
    KBD_LOG(2, "  allow_irq12 = %u\n", m_allow_irq12 ? 1u : 0u);
    KBD_LOG(2, "  sysf = %u\n", m_system_flag ? 1u : 0u);
    KBD_LOG(2, "  kbd_clock_enabled = %u\n", kbd_clock ? 1u : 0u);
    KBD_LOG(2, "  aux_clock_enabled = %u\n", aux_clock ? 1u : 0u);
    KBD_LOG(2, "  scan_convert = %u\n", m_scan_convert ? 1u : 0u);
    // Computed before the clocks are overwritten: it is true only when a clock goes from off to on
    // while its queue holds bytes. For example, writing 00h after 10h with keys queued restarts
    // delivery.
    bool started = (kbd_clock && !m_kbd_clock && m_kbd.count) || (aux_clock && !m_aux_clock && m_mouse.count);
    m_kbd_clock = kbd_clock;
    m_aux_clock = aux_clock;
    if (started && !m_obf) start_serial_delay();
    // A byte already in the output buffer requests an interrupt under the new enables: IRQ12 only
    // for aux data with IRQ12 allowed, otherwise IRQ1 if it is allowed.
    if (m_allow_irq12 && m_obf && m_aux_data)
        m_irq12_requested = true;
    else if (m_allow_irq1 && m_obf)
        m_irq1_requested = true;
}

void CKbcBase::write_output_port(uint8_t v) {
    // Bit 1 of the output port drives A20, and a 0 in bit 0 asserts processor reset as an Init
    // reset.
    m_devices->set_gate_a20((v >> 1) & 1);
    if (!(v & 1)) {
        KBD_LOG(1, "KBD::io_write[60]: processor reset requested\n");
        m_devices->reset_machine(ResetKind::Init, RESET_SOURCE_KBC);
    }
}

void CKbcBase::write_data(uint8_t value) {
    m_command_data = false;
    // The variant can swallow a data byte before any routing, and a pending port-60h expectation
    // then stays as it was.
    if (variant_data(value)) return;
    if (m_expecting_port60) {
        m_expecting_port60 = false;
        switch (m_last_command) {
        case 0x60: write_command_byte(value); return;
        case 0xD1: write_output_port(value); return;
        // The byte is placed in the output buffer as though the keyboard (D2h) or the aux device
        // (D3h) had sent it.
        case 0xD2: controller_enQ(value, SRC_KBD); return;
        case 0xD3: controller_enQ(value, SRC_AUX); return;
        case 0xD4: kbd_ctrl_to_mouse(value); return;
        default:
            m_dbg->panic("KBD::io_write[60]: unsupported write to port 60h (lastcomm=%02x): %02x\n",
                         m_last_command, value);
            return;
        }
    }
    // A data byte with no pending controller command always goes to the keyboard, even when its
    // clock is off; that case is only logged.
    if (!m_kbd_clock) KBD_LOG(1, "KBD::io_write[60]: keyboard disabled & send of byte %02X to kbd\n", value);
    kbd_ctrl_to_kbd(value);
}

// ---- the keyboard -------------------------------------------------------------------

void CKbcBase::reset_keyboard(bool scanning) {
    // Drops queued bytes and any pending parameter, and restores the typematic defaults of delay 1
    // and rate 0Bh. F5h passes false and F6h passes true.
    m_kbd.clear();
    m_expecting_typematic = m_expecting_led = m_expecting_scanset = false;
    m_typematic_delay = 1;
    m_typematic_rate = 0x0B;
    m_scanning = scanning;
}

void CKbcBase::kbd_ctrl_to_kbd(uint8_t value) {
    // Pending parameters are checked before command decoding, so the byte after F3h, EDh or F0h is
    // taken as that command's parameter even when it looks like a command.
    if (m_expecting_typematic) {
        m_expecting_typematic = false;
        // Bits 6-5 give the delay and bits 4-0 the rate, and bit 7 is dropped; for example, 2Bh
        // gives delay 1 and rate 0Bh.
        m_typematic_delay = (value >> 5) & 3;
        m_typematic_rate = value & 0x1F;
        kbd_enQ(0xFA);
        return;
    }
    if (m_expecting_led) {
        m_expecting_led = false;
        m_led_state = value;
        kbd_enQ(0xFA);
        return;
    }
    if (m_expecting_scanset) {
        // F0h parameter: 0 asks for the current set (the keyboard runs set 2).
        m_expecting_scanset = false;
        kbd_enQ(0xFA);
        if (value == 0) kbd_enQ(0x02);
        return;
    }
    m_last_kbd_command = value;
    switch (value) {
    case 0x00:
    case 0xD3:
        kbd_enQ(0xFA);
        break;
    case 0x01:
    case 0x80:
    case 0xD2:
        break;
    case 0x05:
        m_system_flag = true;
        // Sets the system flag and answers FEh rather than an acknowledge.
        kbd_enQ_imm(0xFE);
        break;
    case 0xED:
        m_expecting_led = true;
        kbd_enQ(0xFA);
        break;
    case 0xEE:
        kbd_enQ(0xEE);
        break;
    case 0xF0:
        m_expecting_scanset = true;
        kbd_enQ(0xFA);
        break;
    case 0xF2:
        kbd_enQ_imm(0xFA);
        break;
    case 0xF3:
        m_expecting_typematic = true;
        kbd_enQ(0xFA);
        break;
    case 0xF4:
        // Queued bytes are dropped before the acknowledge, so FAh is the next byte the keyboard
        // delivers.
        m_kbd.clear();
        m_scanning = true;
        kbd_enQ(0xFA);
        break;
    case 0xF5:
        KBD_LOG(1, "KBD: reset-disable command received\n");
        reset_keyboard(false);
        kbd_enQ(0xFA);
        break;
    case 0xF6:
        KBD_LOG(1, "KBD: reset-enable command received\n");
        reset_keyboard(true);
        kbd_enQ(0xFA);
        break;
    // These are accepted silently, with no acknowledge.
    case 0xF7: case 0xF8: case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0xFD:
        break;
    case 0xFE:
        m_dbg->panic("KBD: got 0xFE (resend)\n");
        break;
    case 0xFF:
        // Reset turns the keyboard clock back on, sets the keylock, then answers FAh followed by
        // AAh.
        m_kbd_clock = true;
        m_keylock = true;
        kbd_enQ(0xFA);
        kbd_enQ(0xAA);
        break;
    default:
        m_dbg->panic("KBD: kbd_ctrl_to_kbd(): got value of %02x\n", value);
        kbd_enQ(0xFA);
        break;
    }
}

// ---- the mouse ----------------------------------------------------------------------

void CKbcBase::kbd_ctrl_to_mouse(uint8_t value) {
    // The byte after E8h or F3h is that command's parameter.
    if (m_expecting_mouse_parameter) {
        m_expecting_mouse_parameter = false;
        switch (m_last_mouse_command) {
        case 0xE8:
            // Codes 0-3 are stored as 1 << value, so 2 gives 4; any larger code leaves the
            // resolution unchanged but is still acknowledged.
            if (value <= 3)
                m_resolution = 1u << value;
            else
                MOUSE_LOG(1, "[mouse] Unknown resolution %d\n", static_cast<int>(value));
            controller_enQ(0xFA, SRC_AUX);
            return;
        case 0xF3:
            m_sample_rate = value;
            controller_enQ(0xFA, SRC_AUX);
            return;
        default:
            // With no known pending command, the byte gets no acknowledge.
            MOUSE_LOG(1, "MOUSE: unknown last command (%02xh)\n", m_last_mouse_command);
            return;
        }
    }
    m_last_mouse_command = value;
    switch (value) {
    case 0xE6:
        m_scaling = 1;
        MOUSE_LOG(1, "[mouse] Scaling set to 1:1\n");
        controller_enQ(0xFA, SRC_AUX);
        break;
    case 0xE7:
        m_scaling = 2;
        MOUSE_LOG(1, "[mouse] Scaling set to 2:1\n");
        controller_enQ(0xFA, SRC_AUX);
        break;
    case 0xE8:
    case 0xF3:
        m_expecting_mouse_parameter = true;
        controller_enQ(0xFA, SRC_AUX);
        break;
    case 0xE9: {
        // The status byte has bit 5 set for reporting enabled, bit 4 for 2:1 scaling, and bits 1-0
        // for the buttons. The resolution line then turns 1 << n back into n, so 8 gives 3 and an
        // unmatched value gives 0.
        uint8_t status = static_cast<uint8_t>((m_mouse_enable ? 0x20 : 0) | (m_scaling != 1 ? 0x10 : 0) |
                                              (m_buttons & 3));
        uint8_t res = m_resolution == 8 ? 3 : m_resolution == 4 ? 2 : m_resolution == 2 ? 1 : 0;
        controller_enQ(0xFA, SRC_AUX);
        controller_enQ(status, SRC_AUX);
        controller_enQ(res, SRC_AUX);
        // The reply is FAh followed by status, resolution code and sample rate, with the rate cut
        // to one byte.
        controller_enQ(static_cast<uint8_t>(m_sample_rate), SRC_AUX);
        break;
    }
    case 0xF2:
        controller_enQ(0xFA, SRC_AUX);
        // F2h answers the device ID 00h after the acknowledge.
        controller_enQ(0x00, SRC_AUX);
        break;
    case 0xF4:
        m_mouse_enable = true;
        controller_enQ(0xFA, SRC_AUX);
        break;
    case 0xF5:
        m_mouse_enable = false;
        controller_enQ(0xFA, SRC_AUX);
        break;
    case 0xFF:
        // Restores a sample rate of 100, resolution 4 and 1:1 scaling with reporting off, then
        // answers FAh, AAh and ID 00h.
        m_sample_rate = 100;
        m_resolution = 4;
        m_scaling = 1;
        m_mouse_mode = 10;
        m_mouse_enable = false;
        controller_enQ(0xFA, SRC_AUX);
        controller_enQ(0xAA, SRC_AUX);
        controller_enQ(0x00, SRC_AUX);
        break;
    default:
        // Unknown mouse commands are only logged and get no acknowledge.
        MOUSE_LOG(1, "MOUSE: kbd_ctrl_to_mouse(%02xh)\n", value);
        break;
    }
}

// ---- variants -----------------------------------------------------------------------

bool CKeyboard::variant_command(uint8_t command) {
    // Only A1h is claimed, and it is swallowed with no reply; everything else falls through to the
    // standard handling.
    if (command != 0xA1) return false;
    KBD_LOG(1, "KBD: Dummy out Green PC for now : 0xA1\n");
    return true;
}

bool CAmiKbc::variant_command(uint8_t command) {
    // The whole 90h-9Fh range is consumed, but only 94h and 96h act: 94h queues FAh and starts
    // delivery, and 96h makes the next data byte be ignored.
    if (command >= 0x90 && command <= 0x9F) {
        if (command == 0x94) {
            controller_enQ(0xFA, SRC_KBD);
            start_serial_delay();
        } else if (command == 0x96) {
            m_bytes_to_ignore = 1;
        }
        return true;
    }
    switch (command) {
    case 0xA1:  // controller version
        KBD_LOG(1, "KBD: Dummy out Green PC for now : 0xA1\n");
        controller_enQ(0xFA, SRC_KBD);
        return true;
    case 0xA2:
        KBD_LOG(1, "KBD: Unknown command : 0xA2\n");
        controller_enQ(0xBB, SRC_KBD);
        return true;
    case 0xB8:
        // The next three data bytes are swallowed by variant_data.
        m_bytes_to_ignore = 3;
        return true;
    default:
        return false;
    }
}

bool CAmiKbc::variant_data(uint8_t) {
    // Counts the swallowed bytes down. After B8h, for example, three writes to port 60h are
    // ignored and the fourth is routed normally.
    if (!m_bytes_to_ignore) return false;
    --m_bytes_to_ignore;
    return true;
}

// After an input write, the next two status reads report bit 1 set.
void CAmiKbc::note_input_write() { m_busy_reads = 2; }

uint8_t CAmiKbc::read_status() {
    uint8_t s = status_byte();
    // Bit 1 is ORed into the status only while reads remain, and each such read uses one of them.
    if (m_busy_reads) {
        s |= 0x02;
        --m_busy_reads;
    }
    return s;
}
