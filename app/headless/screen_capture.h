// An off-screen display for the headless driver: it keeps what a screen window would
// show (the same back buffer, text drawing and cursor rules) and, when asked, writes it
// as a PNG and, for text modes, the characters as UTF-8 text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vm/screen.h"

// The Unicode character IBM code page 437 shows for byte `c` (the PC's text-mode
// glyphs, including the graphics of 00h-1Fh and 7Fh; 00h shows as a space).
char32_t cp437_to_unicode(uint8_t c);
// Appends the UTF-8 encoding of `c`.
void append_utf8(std::string& out, char32_t c);

class CScreenCapture final : public IScreenUI {
public:
    static constexpr unsigned MAX_WIDTH = 1024;
    static constexpr unsigned MAX_HEIGHT = 768;

    CScreenCapture();
    CScreenCapture(const CScreenCapture&) = delete;
    CScreenCapture& operator=(const CScreenCapture&) = delete;

    // IScreenUI
    void handle_events(IKeyboard* keyboard) override;
    void clear_screen() override;
    void flush() override {}
    void graphics_tile_update(unsigned char* tile, unsigned x, unsigned y, unsigned w, unsigned h) override;
    void graphics_update(unsigned char* buffer, int width, int height) override;
    unsigned palette_change(unsigned index, unsigned red, unsigned green, unsigned blue) override;
    void dimension_update(unsigned width, unsigned height) override;
    void text_update(unsigned char* old_text, unsigned char* new_text, unsigned long cursor_x, unsigned long cursor_y,
                     unsigned short cursor_state, unsigned columns, int char_width, unsigned rows, int char_height,
                     int map_bit3_clear, int map_bit3_set) override;
    void set_text_charmap(unsigned char* font) override;
    void set_text_charbyte(unsigned short offset, unsigned char value) override;

    // What the display shows now: its size (cut to 1024 x 768), whether the last
    // picture was text, and the pixel at (x, y) as 0xRRGGBB.
    unsigned width() const { return m_width < MAX_WIDTH ? m_width : MAX_WIDTH; }
    unsigned height() const { return m_height < MAX_HEIGHT ? m_height : MAX_HEIGHT; }
    bool is_text() const { return m_text_mode; }
    uint32_t pixel(unsigned x, unsigned y) const;
    // The text cells as UTF-8 lines, trailing blanks removed; empty outside text modes.
    std::string text_utf8() const;

    // Writes the displayed area as an 8-bit RGB PNG. False with a reason on failure.
    bool write_png(const std::string& path, std::string* error) const;
    // Writes text_utf8() to `path`. False with a reason on failure.
    bool write_text(const std::string& path, std::string* error) const;

private:
    void fill(unsigned x, unsigned y, unsigned w, unsigned h, uint32_t colour);
    void draw_cell(unsigned index, const uint8_t* cells, unsigned columns, int char_width, int char_height,
                   int map_a, int map_b, bool cursor, unsigned short cursor_state);

    std::unique_ptr<uint32_t[]> m_back;  // MAX_WIDTH x MAX_HEIGHT, 0xRRGGBB
    uint32_t m_palette[256] = {};
    uint8_t m_font[65536] = {};
    unsigned m_width = 640;
    unsigned m_height = 480;
    bool m_text_mode = false;
    std::vector<uint8_t> m_cells;  // the last text cells (character, attribute)
    unsigned m_columns = 0;
    unsigned m_rows = 0;
};
