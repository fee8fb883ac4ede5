/*
 * Implements an off-screen display that takes the emulator's screen callbacks and draws them into
 * a fixed 1024 x 768 back buffer of 0xRRGGBB pixels. Graphics updates turn palette indices into
 * colours through a 256-entry palette set by palette_change. Text updates keep a copy of the
 * character and attribute cells, draw each glyph from the font store, then draw the cursor cell
 * again. The text-mode flag records which kind of update came last, so text_utf8 and write_text
 * give characters only after a text update. write_png and write_text each write a temporary file
 * beside the target and rename it over the target only on success.
 */
#include "app/headless/screen_capture.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The sixteen text colours of the screen window: attribute colour index to RGB.
constexpr uint32_t kTextColours[16] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080,
                                       0x808000, 0xC0C0C0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF,
                                       0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

// IBM code page 437: the glyphs of 01h-1Fh, and 7Fh-FFh (IBM PC Technical Reference,
// character set; Unicode mapping as published by the Unicode Consortium for CP437,
// with the graphic forms of the control codes).
constexpr char16_t kLow[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
// Indexed by the byte minus 0x80, so it covers 80h-FFh, while kLow covers 00h-1Fh.
constexpr char16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

// Bytes 20h-7Eh map to the same code point, 7Fh has its own fixed value, and every other byte
// comes from one of the two tables.
char32_t cp437_to_unicode(uint8_t c) {
    if (c < 0x20) return kLow[c];
    if (c < 0x7F) return c;
    if (c == 0x7F) return 0x2302;
    return kHigh[c - 0x80];
}

// The encoded length depends on the range. For example, 0xE9 is below 0x800, so it becomes two
// bytes: 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The trailing () value-initialises the buffer, so every pixel starts at 0 (black).
CScreenCapture::CScreenCapture() : m_back(new uint32_t[MAX_WIDTH * MAX_HEIGHT]()) {}

// Keyboard input is ignored because there is no window to take it from.
void CScreenCapture::handle_events(IKeyboard*) {}

// Clips to the buffer's bounds rather than to the displayed size, and drops any part beyond them.
void CScreenCapture::fill(unsigned x, unsigned y, unsigned w, unsigned h, uint32_t colour) {
    for (unsigned j = y; j < y + h && j < MAX_HEIGHT; ++j)
        for (unsigned i = x; i < x + w && i < MAX_WIDTH; ++i) m_back[j * MAX_WIDTH + i] = colour;
}

// Blanks only the displayed area. The kept cells become 00h bytes, which text_utf8 maps to spaces
// and then trims, while m_rows and m_columns stay as they were.
void CScreenCapture::clear_screen() {
    fill(0, 0, width(), height(), 0);
    std::fill(m_cells.begin(), m_cells.end(), 0);
}

// x and y count tiles, not pixels. For example, tile (2, 1) of 16 x 16 starts at pixel (32, 16).
// The tile's bytes are palette indices, stored row by row with stride w.
void CScreenCapture::graphics_tile_update(unsigned char* tile, unsigned x, unsigned y, unsigned w, unsigned h) {
    m_text_mode = false;
    const unsigned left = x * w, top = y * h;
    for (unsigned j = 0; j < h && top + j < MAX_HEIGHT; ++j)
        for (unsigned i = 0; i < w && left + i < MAX_WIDTH; ++i)
            m_back[(top + j) * MAX_WIDTH + left + i] = m_palette[tile[j * w + i]];
}

// The buffer's row stride is `width`. Pixels beyond the back buffer are skipped.
void CScreenCapture::graphics_update(unsigned char* buffer, int width, int height) {
    m_text_mode = false;
    for (int j = 0; j < height && j < static_cast<int>(MAX_HEIGHT); ++j)
        for (int i = 0; i < width && i < static_cast<int>(MAX_WIDTH); ++i)
            m_back[j * MAX_WIDTH + i] = m_palette[buffer[j * width + i]];
}

// Pixels already in the back buffer keep their old colours; only later graphics updates use the
// changed entry. The index and each channel are masked to 8 bits.
unsigned CScreenCapture::palette_change(unsigned index, unsigned red, unsigned green, unsigned blue) {
    m_palette[index & 0xFF] = (red & 0xFF) << 16 | (green & 0xFF) << 8 | (blue & 0xFF);
    return 1;
}

// Stores the size unclipped (width() and height() clip it) and leaves the back buffer untouched.
void CScreenCapture::dimension_update(unsigned width, unsigned height) {
    m_width = width;
    m_height = height;
}

// Copies all 65536 bytes of the font store, so `font` must point to at least that many.
void CScreenCapture::set_text_charmap(unsigned char* font) { std::memcpy(m_font, font, sizeof m_font); }

// An unsigned short offset can never pass the end of the 65536-byte store.
void CScreenCapture::set_text_charbyte(unsigned short offset, unsigned char value) { m_font[offset] = value; }

// One character cell: the glyph's rows from the font store (bit 7 leftmost) in the
// attribute's foreground over its background; bit 7 of the attribute is part of the
// background (no blinking). The cursor cell has its cursor lines drawn inverted.
void CScreenCapture::draw_cell(unsigned index, const uint8_t* cells, unsigned columns, int char_width,
                               int char_height, int map_a, int map_b, bool cursor, unsigned short cursor_state) {
    const uint8_t c = cells[2 * index];
    const uint8_t a = cells[2 * index + 1];
    // Attribute bit 3 picks the character map and is also the top bit of the foreground colour
    // index.
    const int map = (a & 0x08) ? map_b : map_a;
    // Each glyph takes 32 bytes. For example, character 41h in map 0 starts at
    // charmap_addresses[0] + 0x820.
    const unsigned first_row = charmap_addresses[map & 7] + c * 32u;
    const uint32_t bg = kTextColours[a >> 4];
    const uint32_t fg = kTextColours[a & 15];
    const unsigned x0 = (index % columns) * static_cast<unsigned>(char_width);
    const unsigned y0 = (index / columns) * static_cast<unsigned>(char_height);
    // The cursor's first row comes from bits 8-13 and its end row (exclusive) from bits 0-4. For
    // example, 0x0E0F inverts row 14 only, and an end of 0 means through row 31.
    unsigned cursor_start = (cursor_state >> 8) & 0x3F;
    unsigned cursor_end = cursor_state & 0x1F;
    if (cursor_end == 0) cursor_end = 32;
    for (int row = 0; row < char_height; ++row) {
        const unsigned y = y0 + static_cast<unsigned>(row);
        if (y >= MAX_HEIGHT) break;
        // The & 0xFFFF keeps the index inside the font store by wrapping it.
        const uint8_t bits = m_font[(first_row + static_cast<unsigned>(row)) & 0xFFFF];
        const bool inverted = cursor && static_cast<unsigned>(row) >= cursor_start && static_cast<unsigned>(row) < cursor_end;
        // A glyph byte supplies at most 8 columns, so a wider cell keeps whatever was drawn before
        // in its extra columns.
        for (int col = 0; col < char_width && col < 8; ++col) {
            const unsigned x = x0 + static_cast<unsigned>(col);
            if (x >= MAX_WIDTH) break;
            bool on = (bits >> (7 - col)) & 1;
            if (inverted) on = !on;
            m_back[y * MAX_WIDTH + x] = on ? fg : bg;
        }
    }
}

// old_text is not compared, so every cell is redrawn on each update.
void CScreenCapture::text_update(unsigned char*, unsigned char* new_text, unsigned long cursor_x,
                                 unsigned long cursor_y, unsigned short cursor_state, unsigned columns,
                                 int char_width, unsigned rows, int char_height, int map_a, int map_b) {
    m_text_mode = true;
    // After an unusable size the display still counts as text, and text_utf8 then reports the
    // previous cells.
    if (columns == 0 || char_width <= 0 || char_height <= 0) return;
    const unsigned cells = columns * rows;
    // new_text must hold columns x rows x 2 bytes.
    m_cells.assign(new_text, new_text + static_cast<size_t>(cells) * 2);
    m_columns = columns;
    m_rows = rows;
    for (unsigned i = 0; i < cells; ++i)
        draw_cell(i, new_text, columns, char_width, char_height, map_a, map_b, false, 0);
    // The cursor is drawn after all the cells so that no later cell overwrites its inverted rows.
    // A cursor outside the grid is not drawn.
    if (cursor_x < columns && cursor_y < rows)
        draw_cell(static_cast<unsigned>(cursor_y * columns + cursor_x), new_text, columns, char_width, char_height,
                  map_a, map_b, true, cursor_state);
}

// Bounds are the back buffer's, not the displayed area's; outside it the result is 0.
uint32_t CScreenCapture::pixel(unsigned x, unsigned y) const {
    if (x >= MAX_WIDTH || y >= MAX_HEIGHT) return 0;
    return m_back[y * MAX_WIDTH + x];
}

std::string CScreenCapture::text_utf8() const {
    std::string out;
    if (!m_text_mode) return out;
    for (unsigned r = 0; r < m_rows; ++r) {
        std::string line;
        size_t kept = 0;
        for (unsigned c = 0; c < m_columns; ++c) {
            const char32_t u = cp437_to_unicode(m_cells[2 * (r * m_columns + c)]);
            append_utf8(line, u);
            // `kept` is the byte length up to the last non-space character, so trailing blanks are
            // cut and inner ones stay.
            if (u != U' ') kept = line.size();
        }
        line.resize(kept);
        out += line;
        // Every row ends with a newline, blank rows included.
        out += '\n';
    }
    return out;
}

namespace {

// The picture is written beside its destination and renamed over it only when
// complete, so a failed capture never truncates or half-writes an existing file.
std::string temp_beside(const std::string& path) { return path + ".tmp-" + std::to_string(getpid()); }

// If the rename fails, the temporary file is removed and any existing file at `path` is left as it
// was.
bool publish(const std::string& temp, const std::string& path, std::string* error) {
    if (rename(temp.c_str(), path.c_str()) == 0) return true;
    if (error) *error = strerror(errno);
    unlink(temp.c_str());
    return false;
}

}  // namespace

bool CScreenCapture::write_png(const std::string& path, std::string* error) const {
    // An empty picture is refused before any file is created.
    if (width() == 0 || height() == 0) {
        if (error) *error = "the display shows no picture (0 pixels)";
        return false;
    }
    const std::string temp = temp_beside(path);
    FILE* f = fopen(temp.c_str(), "wb");
    if (!f) {
        if (error) *error = strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        fclose(f);
        unlink(temp.c_str());
        if (error) *error = "libpng could not start";
        return false;
    }
    const unsigned w = width(), h = height();
    std::vector<png_byte> row(static_cast<size_t>(w) * 3);
    // libpng jumps back here on any write error, and the temporary file is then removed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        unlink(temp.c_str());
        if (error) *error = "libpng failed to write the image";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x) {
            // Rows are read with the back buffer's stride, but only the first w pixels of each row
            // are written out.
            const uint32_t p = m_back[y * MAX_WIDTH + x];
            row[3 * x] = static_cast<png_byte>(p >> 16);
            row[3 * x + 1] = static_cast<png_byte>(p >> 8);
            row[3 * x + 2] = static_cast<png_byte>(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data reaches the file only at fclose, so a write error may first show up here.
    if (fclose(f) != 0) {
        if (error) *error = strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return publish(temp, path, error);
}

bool CScreenCapture::write_text(const std::string& path, std::string* error) const {
    const std::string temp = temp_beside(path);
    FILE* f = fopen(temp.c_str(), "wb");
    if (!f) {
        if (error) *error = strerror(errno);
        return false;
    }
    // Outside text modes this is empty, so an empty file is written.
    const std::string text = text_utf8();
    const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
    // errno is saved before fclose can change it. A short write reports the fwrite error;
    // otherwise the error reported is fclose's.
    const int saved = errno;
    if (fclose(f) != 0 || !written) {
        if (error) *error = strerror(written ? errno : saved);
        unlink(temp.c_str());
        return false;
    }
    return publish(temp, path, error);
}
