// The default device: every port that no device registered, plus the firmware-facing
// ports the device manager serves itself (POST code, fast A20, debug consoles, BIOS
// message lines, single-step request).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/vm_options.h"
#include "cpu/cpu.h"
#include "vm/pc_system.h"
#include "vm/devices.h"
#include "vm/host.h"
#include "vm/vdbg.h"

static unsigned width_ones(unsigned len) {
    switch (len) {
    case 1: return 0xFFu;
    case 2: return 0xFFFFu;
    default: return 0xFFFFFFFFu;
    }
}

unsigned CDevices::io_read(unsigned port, unsigned len) {
    unsigned value;
    switch (port) {
    case 0x80:
        value = post_code;
        break;
    case 0x8E:
        value = port8e_value;
        break;
    case 0x92:
        if (len > 1)
            dbg->panic("Devices::io_read: only 8-bit read from port port 92h supported, current io_len = %u-bit\n",
                       len * 8);
        value = port92_a20 * 2u | port92_init;
        break;
    case 0x452:
        value = 0;
        break;
    case 0xFF34:
        dbg->log_printf("Devices::io_read: %d-bit read from %04Xh\n", static_cast<int>(len * 8), port);
        value = 0;
        break;
    default:
        value = (port >= 0x2E0 && port <= 0x2EF) ? 0 : width_ones(len);
        break;
    }
    if (g_vm_options.dbg.unsupported_io) log_unmapped_read(port, len, value);
    return value;
}

void CDevices::io_write(unsigned port, unsigned value, unsigned len) {
    if (g_vm_options.dbg.unsupported_io && port != 0xEB && port != 0xED)
        log_unmapped_write(port, value, len);
    switch (port) {
    case 0x80:
        post_code = static_cast<uint16_t>(value);
        if (g_host_ui) g_host_ui->on_post_code(post_code);
        break;
    case 0x8E:
        port8e_value = static_cast<uint8_t>(value);
        break;
    case 0x92:
        if (len > 1) dbg->panic("CDevices::port92_write port 92h: address %08x, len=%u\n", port, len);
        port92_a20 = (value >> 1) & 1;
        recompute_a20();
        // INIT_NOW (ICH2 datasheet, port 92h): INIT# on the bit's 0-to-1 transition;
        // the bit reads back as written. The panic warns; the reset follows once the
        // operator carries on.
        if ((value & 1) && !port92_init) {
            port92_init = 1;
            dbg->panic("PORT 92h write: CPU reset requested!\n");
            reset_machine(ResetKind::Init, RESET_SOURCE_PORT92);
        } else {
            port92_init = value & 1;
        }
        break;
    case 0xF0:
        // Coprocessor error register (ICH2 datasheet, 9.7.x, port F0h): a write negates
        // the IRQ 13 that FERR# raised and asserts IGNNE# until FERR# goes away.
        untrigger_irq(13);
        if (machine && machine->cpu) machine->cpu->fpu.ignore_error();
        break;
    case 0xE9:
    case 0x402:
        debug_console_byte(static_cast<uint8_t>(value));
        break;
    case 0xFEDC:
        g_vm_options.dbg.debugger = value != 0;
        dbg->log_printf("# DEBUGGER = %u\n", value);
        break;
    case 0xFFF0:
        bios_message_byte(static_cast<uint8_t>(value));
        break;
    case 0xFFF1:
        dbg->panic("DEBUGGER:\r\n\tEmulated program requested 'SINGLE STEP MODE' via 0xFFF1 port\r\n");
        break;
    default:
        break;  // EBh/EDh delay ports and everything else
    }
}

void CDevices::debug_console_byte(uint8_t value) {
    char c = static_cast<char>(value);
    if (g_host_ui) g_host_ui->on_debug_console(&c, 1);
    if (debug_console_file) {
        fputc(c, debug_console_file);
        fflush(debug_console_file);
    }
}

void CDevices::open_debug_console_log() {
    close_debug_console_log();
    if (g_vm_options.e9_log[0]) {
        // Non-blocking, so that a FIFO without a reader cannot hang the machine's start;
        // a FIFO with one is a fine place for the console.
        int fd = open(g_vm_options.e9_log, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            debug_console_file = fdopen(fd, "ab");
            if (!debug_console_file) close(fd);
        }
        if (!debug_console_file) {
            const char* why = strerror(errno);
            dbg->log_printf("Devices: cannot open debug console log '%s': %s\n", g_vm_options.e9_log, why);
            fprintf(stderr, "zel: cannot open the debug console log '%s' (misc/e9_log): %s\n", g_vm_options.e9_log, why);
        }
    }
}

void CDevices::close_debug_console_log() {
    if (debug_console_file) fclose(debug_console_file);
    debug_console_file = nullptr;
}

void CDevices::bios_message_byte(uint8_t value) {
    bios_message[bios_message_len++] = static_cast<char>(value);
    if (bios_message_len == sizeof bios_message) {
        // A full line without a line feed: the last character gives way to the terminator.
        bios_message[sizeof bios_message - 1] = 0;
        bios_message_len = 0;
        dbg->log_printf("BIOS message: %s\n", bios_message);
        if (g_host_ui) g_host_ui->on_bios_message(bios_message);
    } else if (value == '\n') {
        bios_message[bios_message_len] = 0;
        bios_message_len = 0;
        dbg->log_printf("BIOS message: %s", bios_message);
        if (g_host_ui) g_host_ui->on_bios_message(bios_message);
    }
}

void CDevices::log_unmapped_read(unsigned port, unsigned len, unsigned value) {
    switch (len) {
    case 1: dbg->log_printf("Devices::io_read:unmapped: 8-bit read from %04Xh = %02Xh\n", port, value); break;
    case 2: dbg->log_printf("Devices::io_read:unmapped: 16-bit read from %04Xh = %04Xh\n", port, value); break;
    case 4: dbg->log_printf("Devices::io_read:unmapped: 32-bit read from %04Xh = %08Xh\n", port, value); break;
    default:
        dbg->log_printf("Devices::io_read:unmapped: %d-bit read from %04Xh = %Xh\n",
                        static_cast<int>(len * 8), port, value);
    }
}

void CDevices::log_unmapped_write(unsigned port, unsigned value, unsigned len) {
    // POST-card style writes to E1h are frequent; only the chattiest level shows them.
    if (port == 0xE1 && len == 1 && g_vm_options.dbg.unsupported_io < 2) return;
    switch (len) {
    case 1: dbg->log_printf("Devices::io_write:unmapped: 8-bit write to %04Xh = %02Xh\n", port, value); break;
    case 2: dbg->log_printf("Devices::io_write:unmapped: 16-bit write to %04Xh = %04Xh\n", port, value); break;
    case 4: dbg->log_printf("Devices::io_write:unmapped: 32-bit write to %04Xh = %08Xh\n", port, value); break;
    default:
        dbg->log_printf("Devices::io_write:unmapped: %d-bit write to %04Xh = %Xh\n",
                        static_cast<int>(len * 8), port, value);
    }
}
