// What emulation code needs from whoever hosts the machine (the desktop windows or
// the headless driver): the panic front end, message boxes, and the firmware-facing
// consoles. Emulation code never talks to a window system directly.
#pragma once

#include <cstddef>
#include <cstdio>

// Answers of the panic front end.
enum PanicAnswer : int {
    PANIC_ABORT = 1,     // "&Abort": leave the instruction, machine goes to break
    PANIC_IGNORE = 2,    // "&Ignore": carry on
    PANIC_DEBUG = 1164,  // "Debug (Single Step Mode)": break after the next decode
    PANIC_DEVELOPER = 1264,
};

enum MessageIcon : int { MSG_ERROR, MSG_WARNING, MSG_INFO };

class IHostUI {
public:
    // Shows the panic message modally and returns the operator's answer.
    virtual int panic_dialog(const char* message) = 0;
    virtual void message_box(const char* text, MessageIcon icon) = 0;
    // The firmware wrote a new POST code to port 80h.
    virtual void on_post_code(unsigned code) = 0;
    // A complete BIOS message line collected from port FFF0h.
    virtual void on_bios_message(const char* line) = 0;
    // Bytes written to the debug console ports (E9h, 402h).
    virtual void on_debug_console(const char* data, size_t len) = 0;
    // Where COM1's transmissions go when the host decides it (a file name, or "-" for
    // on_serial_output); null leaves it to the configuration's serial/output.
    virtual const char* serial_output() const { return nullptr; }
    // Bytes COM1 transmitted, when its output is "-": the program's standard output
    // unless the host shows them otherwise.
    virtual void on_serial_output(const char* data, size_t len) {
        fwrite(data, 1, len, stdout);
        fflush(stdout);
    }
    virtual ~IHostUI() = default;
};

// The host of this process. Null means: panics are answered with Ignore after being
// logged, messages go to standard error, consoles are dropped.
extern IHostUI* g_host_ui;
