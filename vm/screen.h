// The screen as the video adapter and the keyboard device see it. The adapter never
// draws pixels itself: it hands changed 16 x 16 tiles of palette indices, or snapshots
// of text cells, to whatever implements this interface (the desktop screen window, an
// off-screen capture, or nothing at all: a null screen is allowed everywhere).
#pragma once

class IKeyboard;

class IScreenUI {
public:
    // Hands queued user input to the keyboard device (key bytes, mouse motion).
    virtual void handle_events(IKeyboard* keyboard) = 0;
    // Blanks the whole display.
    virtual void clear_screen() = 0;
    // Presents what was drawn since the last flush.
    virtual void flush() = 0;
    // `tile` holds w x h palette indices, row-major; they go to the pixel rectangle
    // whose top-left corner is (x * w, y * h).
    virtual void graphics_tile_update(unsigned char* tile, unsigned x, unsigned y, unsigned w, unsigned h) = 0;
    // A whole frame of width x height palette indices at (0, 0).
    virtual void graphics_update(unsigned char* buffer, int width, int height) = 0;
    // Palette entry `index` gets the colour (8-bit components). Non-zero asks the
    // adapter to redraw every graphics tile.
    virtual unsigned palette_change(unsigned index, unsigned red, unsigned green, unsigned blue) = 0;
    // The display is now width x height pixels.
    virtual void dimension_update(unsigned width, unsigned height) = 0;
    // `new_text` holds rows x columns cells of (character, attribute); `old_text` the
    // cells passed last time in the same layout. The cursor is in cells (FFFFh when it
    // lies before the display start); `cursor_state` is CRTC 0Ah in the high byte and
    // CRTC 0Bh in the low byte. The maps are the character-map numbers (0-7) for
    // attribute bit 3 clear and set.
    virtual void text_update(unsigned char* old_text, unsigned char* new_text, unsigned long cursor_x,
                             unsigned long cursor_y, unsigned short cursor_state, unsigned columns,
                             int char_width, unsigned rows, int char_height, int map_bit3_clear,
                             int map_bit3_set) = 0;
    // The whole of plane 2 (64 KB, the eight character maps) is to be taken again.
    virtual void set_text_charmap(unsigned char* font) = 0;
    // One byte of plane 2 at `offset` changed.
    virtual void set_text_charbyte(unsigned short offset, unsigned char value) = 0;

protected:
    ~IScreenUI() = default;
};

// Where character map n (0-7) begins in plane 2: 32 bytes per character code, one
// byte per pixel row, bit 7 leftmost (IBM VGA, Sequencer Character Map Select).
inline constexpr unsigned charmap_addresses[8] = {0x0000, 0x4000, 0x8000, 0xC000,
                                                  0x2000, 0x6000, 0xA000, 0xE000};
