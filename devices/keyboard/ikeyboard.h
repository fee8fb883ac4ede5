// How the screen window hands user input to the keyboard device: scan-code bytes as
// the keyboard would send them, and PS/2 mouse movement.
#pragma once

class IKeyboard {
public:
    // Relative motion (dy positive is up) and the button state: bit 0 left, bit 1
    // right, bit 2 middle.
    virtual void mouse_motion(int dx, int dy, unsigned buttons) = 0;
    // Bytes in the order the keyboard sends them (a release carries 80h).
    virtual void put_scancode(const unsigned char* codes, int count) = 0;

protected:
    ~IKeyboard() = default;
};
