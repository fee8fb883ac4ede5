/*
 * Emulates a 16450-style UART whose registers io_read and io_write decode, with LCR's DLAB bit
 * switching 3F8h and 3F9h over to the divisor latches. A THR write arms the transmit timer for one
 * character time, and its expiry in transmit_done empties the holding register, flags the
 * THR-empty interrupt if enabled and either loops the byte back or passes it to emit.
 * Received-data and THR-empty sources share IRQ 4, so the line is lowered only when neither
 * remains pending. init must run first, since it creates both timers and picks the output.
 */
#include "devices/serial/serial.h"

#include "config/vm_options.h"
#include "vm/host.h"
#include "vm/vdbg.h"

namespace {
// Register bits (NS16450 datasheet, register summary).
constexpr uint8_t LCR_DLAB = 0x80;
constexpr uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT1 = 0x04, MCR_OUT2 = 0x08, MCR_LOOP = 0x10;
constexpr uint8_t LSR_DR = 0x01, LSR_BI = 0x10, LSR_THRE = 0x20, LSR_TEMT = 0x40;
constexpr uint8_t IER_RDA = 0x01, IER_THRE = 0x02;
constexpr unsigned UART_CLOCK_HZ = 1843200;
}  // namespace

CSerial::CSerial(IVDbgManager* dbg, const CVMSessionOptions& options, IHostUI* host)
    : CPortDevice(dbg), m_options(options), m_host(host) {}

void CSerial::init(IDeviceManager* manager) {
    CPortDevice::init(manager);
    manager->register_irq(4, "Serial Port 1");
    // A host-supplied output takes precedence over the configured one; "-" routes bytes to the
    // host program, and any other non-empty name is opened for appending.
    const char* host = m_host ? m_host->serial_output() : nullptr;
    m_output = host ? host : m_options.serial_output;
    if (m_output.empty()) {
        DEVICE_LOG(m_options.dbg.serial, 1, "TTY not used, serial port is not connected\n");
    } else if (m_output != "-") {
        m_file = fopen(m_output.c_str(), "ab");
        if (!m_file) {
            m_dbg->log_printf("serial: cannot open '%s' for the COM1 output; the port is not connected\n",
                              m_output.c_str());
            if (m_host) {
                std::string text = "COM1 output '" + m_output + "' cannot be opened; the port is not connected\n";
                m_host->message_box(text.c_str(), MSG_WARNING);
            }
            // With the name cleared, emit drops every transmitted byte.
            m_output.clear();
        }
    }
    // Both timers stay idle until activate arms them; timer() tells them apart by these indices.
    m_tx_timer = manager->register_timer(this, 0, 0, 0);
    m_rx_timer = manager->register_timer(this, 0, 0, 0);
    for (unsigned p = 0x3F8; p <= 0x3FF; ++p) manager->register_io_read_handler(this, p);
    for (unsigned p = 0x3F8; p <= 0x3FF; ++p) manager->register_io_write_handler(this, p);
}

void CSerial::destroy() {
    if (m_devices) {
        for (unsigned p = 0x3F8; p <= 0x3FF; ++p) m_devices->unregister_io_read_handler(this, p);
        for (unsigned p = 0x3F8; p <= 0x3FF; ++p) m_devices->unregister_io_write_handler(this, p);
        m_devices->unregister_irq(4, "Serial Port 1");
    }
    if (m_devices) {
        if (m_tx_timer >= 0) m_devices->deactivate_timer(static_cast<unsigned>(m_tx_timer));
        if (m_rx_timer >= 0) m_devices->deactivate_timer(static_cast<unsigned>(m_rx_timer));
    }
    if (m_file) fclose(m_file);
    delete this;
}

void CSerial::activate(int timer, unsigned usec) {
    // Does nothing before init, when there is no manager or timer index yet.
    if (m_devices && timer >= 0) m_devices->activate_timer(static_cast<unsigned>(timer), usec, 0);
}

void CSerial::recompute_baud() {
    // Example: DLL 0Ch, DLM 0 gives divisor 12 and 1843200 / (12 * 16) = 9600 baud; a zero divisor
    // leaves the previous rate.
    unsigned divisor = m_dlm * 256u + m_dll;
    if (divisor) m_baud = UART_CLOCK_HZ / (divisor * 16);
}

// One character of `bits_per_char` bits at the baud rate; before a divisor is
// programmed the UART runs at its highest rate (divisor 1, 115200 baud).
unsigned CSerial::char_time_usec(unsigned bits_per_char) const {
    unsigned baud = m_baud ? m_baud : UART_CLOCK_HZ / 16;
    // Example: 9600 baud / 8 bits = 1200 characters a second, so 1000000 / 1200 = 833
    // microseconds; a rate below one character a second falls back to one second.
    unsigned per = baud / bits_per_char;
    return per ? 1000000u / per : 1000000u;
}

unsigned CSerial::io_read(unsigned port, unsigned len) {
    if (len > 1) m_dbg->panic("serial: io read from port %04x, bad len=%u\n", port, len);
    unsigned v = 0;
    switch (port) {
    case 0x3F8:
        if (m_lcr & LCR_DLAB) {
            v = m_dll;
        } else {
            v = m_rbr;
            m_lsr &= static_cast<uint8_t>(~LSR_DR);
            // Reading RBR clears data-ready; IRQ 4 stays raised if a THR-empty interrupt is still
            // pending.
            if (m_rx_irq && !m_tx_irq && m_devices) m_devices->untrigger_irq(4);
            m_rx_irq = false;
        }
        break;
    case 0x3F9: v = (m_lcr & LCR_DLAB) ? m_dlm : (m_ier & 0x0F); break;
    case 0x3FA: {
        // Received data outranks THR empty: pending receive reads 4, transmit only 2, nothing 1
        // (bit 0 set means no interrupt).
        unsigned id = m_rx_irq ? 2 : m_tx_irq ? 1 : 0;
        unsigned pending_none = (m_rx_irq || m_tx_irq) ? 0 : 1;
        v = pending_none + id * 2;
        // Reading IIR with the THR-empty source identified clears it (NS16450, IIR).
        if (id == 1) {
            m_tx_irq = false;
            if (m_devices) m_devices->untrigger_irq(4);
        }
        break;
    }
    case 0x3FB: v = m_lcr; break;
    case 0x3FC: v = m_mcr & 0x1F; break;
    case 0x3FD:
        v = m_lsr;
        // The break indicator clears once LSR has been read.
        m_lsr &= static_cast<uint8_t>(~LSR_BI);
        break;
    case 0x3FE: v = m_msr; break;
    case 0x3FF: v = m_scratch; break;
    default: m_dbg->panic("unsupported serial io read from address=0x%x!\n", port); break;
    }
    DEVICE_LOG(m_options.dbg.serial, 1, "serial register read from address 0x%x - val =  0x%x\n", port, v);
    return v;
}

void CSerial::io_write(unsigned port, unsigned value, unsigned len) {
    if (len > 1) m_dbg->panic("serial: io write to address %08x len=%u\n", port, len);
    const uint8_t v = static_cast<uint8_t>(value);
    DEVICE_LOG(m_options.dbg.serial, 1, "serial: write to address: 0x%x = 0x%x\n", port, v);
    switch (port) {
    case 0x3F8:
        if (m_lcr & LCR_DLAB) {
            m_dll = v;
            // A zero byte skips the recomputation, so the rate changes only when a nonzero divisor
            // byte arrives.
            if (v) recompute_baud();
            break;
        }
        // A byte written while the previous one is still in flight is dropped.
        if (!m_tx_empty) {
            DEVICE_LOG(m_options.dbg.serial, 1, "serial: write to tx hold register when not empty\n");
            break;
        }
        m_tx_empty = false;
        m_lsr &= static_cast<uint8_t>(~(LSR_THRE | LSR_TEMT));
        if (m_tx_irq) {
            m_tx_irq = false;
            if (!m_rx_irq && m_devices) m_devices->untrigger_irq(4);
        }
        m_thr = v;
        // Transmission is timed as 8 bits per character.
        activate(m_tx_timer, char_time_usec(8));
        break;
    case 0x3F9:
        if (m_lcr & LCR_DLAB) {
            m_dlm = v;
            if (v) recompute_baud();
        } else {
            m_ier = v & 0x0F;
        }
        break;
    case 0x3FA: break;
    case 0x3FB:
        // The receive timer starts once, when DLAB is cleared after a rate exists; later LCR
        // writes never restart it.
        if ((m_lcr & LCR_DLAB) && !(v & LCR_DLAB) && m_baud && !m_rx_timer_running) {
            m_rx_timer_running = true;
            activate(m_rx_timer, char_time_usec(4));
            DEVICE_LOG(m_options.dbg.serial, 1, "serial: baud rate set - %d\n", static_cast<int>(m_baud));
        }
        m_lcr = v;
        break;
    case 0x3FC:
        m_mcr = v & 0x1F;
        if (!(m_mcr & MCR_LOOP)) {
            // Outside loopback the modem status inputs always read zero.
            m_msr = 0;
        } else {
            // Loopback (NS16450, MCR bit 4): DTR->DSR, RTS->CTS, OUT1->RI, OUT2->DCD.
            m_msr = static_cast<uint8_t>(((m_mcr & MCR_RTS) ? 0x10 : 0) | ((m_mcr & MCR_DTR) ? 0x20 : 0) |
                                         ((m_mcr & MCR_OUT1) ? 0x40 : 0) | ((m_mcr & MCR_OUT2) ? 0x80 : 0));
        }
        break;
    case 0x3FD: m_dbg->panic("serial: write to line status register\n"); break;
    case 0x3FE: m_dbg->panic("serial: write to MODEM status register\n"); break;
    case 0x3FF: m_scratch = v; break;
    default: m_dbg->panic("unsupported serial io write to address=0x%x, value = 0x%x!\n", port, v); break;
    }
}

void CSerial::timer(int index) {
    if (index == m_tx_timer) {
        transmit_done();
    } else if (index == m_rx_timer) {
        // Nothing arrives from outside; the receiver keeps sampling at the line rate.
        activate(m_rx_timer, char_time_usec(8));
    }
}

void CSerial::transmit_done() {
    m_tx_empty = true;
    m_lsr |= LSR_THRE | LSR_TEMT;
    // The THR-empty interrupt becomes pending only when IER enables it.
    if (m_ier & IER_THRE) m_tx_irq = true;
    if (m_mcr & MCR_LOOP) {
        // In loopback the byte goes to RBR instead of the output, and IRQ 4 is raised if either
        // source is now pending.
        m_rbr = m_thr;
        m_lsr |= LSR_DR;
        if (m_ier & IER_RDA) {
            m_rx_irq = true;
            if (m_devices) m_devices->trigger_irq(4);
        } else if (m_tx_irq && m_devices) {
            m_devices->trigger_irq(4);
        }
        return;
    }
    if (m_tx_irq && m_devices) m_devices->trigger_irq(4);
    emit(m_thr);
}

void CSerial::emit(uint8_t byte) {
    if (m_output.empty()) return;
    if (m_file) {
        fputc(byte, m_file);
        // Flushing on newline makes the file show complete lines while the guest runs.
        if (byte == '\n') fflush(m_file);
    } else if (m_host) {
        char c = static_cast<char>(byte);
        m_host->on_serial_output(&c, 1);
    }
}
