#include "ui/key_bar.h"

#include "ui/screen_model.h"

namespace {
constexpr uint32_t R = 0x80000000u;  // release
// Set-1 make codes (IBM PC AT Technical Reference, keyboard scan codes): 01 Esc,
// 0F Tab, 1D Ctrl, 38 Alt, 3B F1, 40 F6, 53 Del (keypad period), 58 F12.
}  // namespace

const KeyBarButton kKeyBarButtons[8] = {
    {1070, "Ctrl+Alt+Del", 6, {0x1D, 0x38, 0x53, 0x53 | R, 0x38 | R, 0x1D | R}},
    {1071, "Ctrl+Esc", 4, {0x1D, 0x01, 0x01 | R, 0x1D | R}},
    {1072, "Alt+Tab", 4, {0x38, 0x0F, 0x0F | R, 0x38 | R}},
    {1073, "Alt+Esc", 4, {0x38, 0x01, 0x01 | R, 0x38 | R}},
    {1074, "Ctrl+Tab", 4, {0x1D, 0x0F, 0x0F | R, 0x1D | R}},
    {1075, "Ctrl+F6", 4, {0x1D, 0x40, 0x40 | R, 0x1D | R}},
    {1076, "F1", 2, {0x3B, 0x3B | R}},
    {1077, "F12", 2, {0x58, 0x58 | R}},
};

const KeyBarButton* key_bar_button(unsigned id) {
    for (const KeyBarButton& b : kKeyBarButtons)
        if (b.id == id) return &b;
    return nullptr;
}

bool key_bar_enabled(const ShellState& state) { return state.session_open && state.screen_exists && state.running; }

bool press_key_bar_button(CScreenModel& screen, unsigned id) {
    const KeyBarButton* b = key_bar_button(id);
    return b && screen.queue_key_sequence(b->events, b->count);
}
