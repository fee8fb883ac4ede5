// The special-key bar's buttons: the key combinations the host would keep for itself
// (Ctrl+Alt+Del, Alt+Tab, ...) and F1 and F12, each a fixed sequence of key events
// queued for the emulated keyboard as the screen window queues host keys: the set-1
// make code in bits 0-7, bit 31 set for a release.
#pragma once

#include <cstdint>

#include "ui/commands.h"

class CScreenModel;

struct KeyBarButton {
    unsigned id;
    const char* caption;
    unsigned count;
    uint32_t events[6];
};

// The eight buttons in their order on the bar.
extern const KeyBarButton kKeyBarButtons[8];
// The button with command id `id`, or null.
const KeyBarButton* key_bar_button(unsigned id);
// The buttons work only while the machine runs.
bool key_bar_enabled(const ShellState& state);
// Queues the button's sequence on `screen` whether or not it has captured the host
// keyboard. The sequence goes whole or not at all: a cut one would leave the guest
// with a modifier held down. Returns whether it was queued.
bool press_key_bar_button(CScreenModel& screen, unsigned id);
