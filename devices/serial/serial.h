// COM1: a 16450-style UART at 3F8h-3FFh on IRQ 4. Transmissions take the time of one
// character at the programmed baud rate (virtual time); in loopback the byte comes
// back into the receive buffer. What the guest transmits outside loopback can be
// handed to the host: appended to a file, or given to the host program ("-").
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "vm/device.h"

class CVMSessionOptions;
class IHostUI;

class CSerial final : public CPortDevice {
public:
    // `host` (may be null) can take COM1's output over from the configuration.
    CSerial(IVDbgManager* dbg, const CVMSessionOptions& options, IHostUI* host);

    // IDevice
    void init(IDeviceManager* manager) override;
    void reset() override {}
    void destroy() override;
    unsigned io_read(unsigned port, unsigned len) override;
    void io_write(unsigned port, unsigned value, unsigned len) override;
    void timer(int index) override;
    const char* get_name() const override { return "Serial Port"; }

    unsigned baud_rate() const { return m_baud; }
    // Where transmitted bytes go: empty (nowhere), "-" (the host program) or a file.
    const std::string& output() const { return m_output; }

private:
    void transmit_done();
    void emit(uint8_t byte);
    void recompute_baud();
    unsigned char_time_usec(unsigned bits_per_char) const;
    void activate(int timer, unsigned usec);

    uint8_t m_rbr = 0, m_thr = 0;
    uint8_t m_ier = 0;  // bit 0 received data, 1 THR empty, 2 line status, 3 modem status
    uint8_t m_lcr = 0;
    uint8_t m_mcr = 0;
    uint8_t m_lsr = 0x60;
    uint8_t m_msr = 0;
    uint8_t m_scratch = 0;
    uint8_t m_dll = 0, m_dlm = 0;
    unsigned m_baud = 0;
    bool m_rx_irq = false, m_tx_irq = false;
    bool m_tx_empty = true;
    bool m_rx_timer_running = false;
    int m_tx_timer = -1, m_rx_timer = -1;
    const CVMSessionOptions& m_options;
    IHostUI* m_host;
    std::string m_output;
    FILE* m_file = nullptr;
};
