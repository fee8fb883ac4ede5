#include "ui/scancodes.h"

namespace {

// Set 2 make codes for set 1 make codes 00h-5Dh (0: none).
constexpr uint8_t kSet1ToSet2[0x5E] = {
    0x00, 0x76, 0x16, 0x1E, 0x26, 0x25, 0x2E, 0x36,  // 00-07: -, Esc, 1-6
    0x3D, 0x3E, 0x46, 0x45, 0x4E, 0x55, 0x66, 0x0D,  // 08-0F: 7-0, -, =, BS, Tab
    0x15, 0x1D, 0x24, 0x2D, 0x2C, 0x35, 0x3C, 0x43,  // 10-17: Q W E R T Y U I
    0x44, 0x4D, 0x54, 0x5B, 0x5A, 0x14, 0x1C, 0x1B,  // 18-1F: O P [ ] Enter LCtrl A S
    0x23, 0x2B, 0x34, 0x33, 0x3B, 0x42, 0x4B, 0x4C,  // 20-27: D F G H J K L ;
    0x52, 0x0E, 0x12, 0x5D, 0x1A, 0x22, 0x21, 0x2A,  // 28-2F: ' ` LShift \ Z X C V
    0x32, 0x31, 0x3A, 0x41, 0x49, 0x4A, 0x59, 0x7C,  // 30-37: B N M , . / RShift KP*
    0x11, 0x29, 0x58, 0x05, 0x06, 0x04, 0x0C, 0x03,  // 38-3F: LAlt Space Caps F1-F5
    0x0B, 0x83, 0x0A, 0x01, 0x09, 0x77, 0x7E, 0x6C,  // 40-47: F6-F10 NumLock ScrLock KP7
    0x75, 0x7D, 0x7B, 0x6B, 0x73, 0x74, 0x79, 0x69,  // 48-4F: KP8 KP9 KP- KP4 KP5 KP6 KP+ KP1
    0x72, 0x7A, 0x70, 0x71, 0x84, 0x00, 0x61, 0x78,  // 50-57: KP2 KP3 KP0 KP. SysRq - 102nd F11
    0x07, 0x00, 0x00, 0x1F, 0x27, 0x2F,              // 58-5D: F12 - - LWin RWin Menu
};

}  // namespace

uint8_t evdev_to_set1(unsigned code) {
    // For the main block, the function keys up to F12 and the keypad, Linux numbers its
    // keys by their set-1 make codes.
    if (code >= 1 && code <= 0x58 && code != 0x54 && code != 0x55 && code != 0x59) return static_cast<uint8_t>(code);
    switch (code) {
    case 96: return 0x1C;   // KEY_KPENTER
    case 97: return 0x1D;   // KEY_RIGHTCTRL
    case 98: return 0x35;   // KEY_KPSLASH
    case 99: return 0x37;   // KEY_SYSRQ
    case 100: return 0x38;  // KEY_RIGHTALT
    case 102: return 0x47;  // KEY_HOME
    case 103: return 0x48;  // KEY_UP
    case 104: return 0x49;  // KEY_PAGEUP
    case 105: return 0x4B;  // KEY_LEFT
    case 106: return 0x4D;  // KEY_RIGHT
    case 107: return 0x4F;  // KEY_END
    case 108: return 0x50;  // KEY_DOWN
    case 109: return 0x51;  // KEY_PAGEDOWN
    case 110: return 0x52;  // KEY_INSERT
    case 111: return 0x53;  // KEY_DELETE
    case 125: return 0x5B;  // KEY_LEFTMETA
    case 126: return 0x5C;  // KEY_RIGHTMETA
    case 127: return 0x5D;  // KEY_COMPOSE
    default: return 0;
    }
}

uint8_t set1_to_set2(uint8_t make) { return make < sizeof kSet1ToSet2 ? kSet1ToSet2[make] : 0; }

int key_bytes(uint8_t make, bool release, int set, uint8_t out[2]) {
    if (make == 0 || make >= 0x80) return 0;
    if (set != 2) {
        out[0] = static_cast<uint8_t>(release ? make | 0x80 : make);
        return 1;
    }
    const uint8_t code = set1_to_set2(make);
    if (code == 0) return 0;
    if (!release) {
        out[0] = code;
        return 1;
    }
    out[0] = 0xF0;
    out[1] = code;
    return 2;
}
