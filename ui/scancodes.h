// Host keys as the PC keyboard sends them. The screen window queues set-1 make codes
// (the codes an 8042 hands the processor while it translates); when the firmware has
// turned the controller's translation off, the keyboard's own set-2 codes go instead.
#pragma once

#include <cstdint>

// The set-1 make code of a Linux input key code (linux/input-event-codes.h), without
// extended-key prefixes: the right-hand Ctrl, Alt and Enter and the cursor block give
// the codes of their main-block or keypad twins. 0: no PC key.
uint8_t evdev_to_set1(unsigned evdev_code);

// The set-2 make code of a set-1 make code (the inverse of the 8042's translation,
// IBM PS/2 Hardware Interface Technical Reference, keyboard scan code set 2). 0 when
// there is none.
uint8_t set1_to_set2(uint8_t set1_make);

// The bytes the keyboard sends for one key event in the given set (1 or 2): set 1 is
// the make code, or it with 80h for a release; set 2 is the make code, preceded by
// F0h for a release. Returns the count (0 for no key).
int key_bytes(uint8_t set1_make, bool release, int set, uint8_t out[2]);
