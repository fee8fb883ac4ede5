// Drawing: the display size the CRT controller describes, and the update pass that
// turns changed video memory into 16 x 16 tiles of palette indices or into a text
// snapshot for the screen.
#include <algorithm>
#include <cstring>

#include "devices/vga/vga.h"
#include "devices/vga/vga_log.h"
#include "vm/screen.h"
#include "vm/vdbg.h"

namespace {
// Upper bound on the text rows update_text accepts. Rows are (vertical display end + 1) /
// character height, and the end can reach 1023, so a two-line character gives up to 512 rows and
// this bound can be exceeded.
constexpr unsigned TEXT_ROWS_MAX = 400;

// CRTC 12h holds bits 0-7 of the vertical display end, Overflow (07h) bit 1 its bit 8
// and bit 6 its bit 9.
unsigned vertical_display_end(const uint8_t* crtc) {
    // Overflow bit 1 shifted left 7 gives 100h, and bit 6 shifted left 3 gives 200h, so the result
    // runs from 0 to 3FFh. Example: 12h = 8Fh with Overflow 1Fh gives 8Fh + 100h = 399.
    return crtc[0x12] + ((crtc[0x07] & 0x02u) << 7) + ((crtc[0x07] & 0x40u) << 3);
}
}  // namespace

// Height comes back through the first pointer and width through the second, so callers pass (&h,
// &w). As side effects it resets m_line_width to 640 and records the result in m_dim_width and
// m_dim_height.
void CVga::determine_screen_dimensions(unsigned* height, unsigned* width) {
    const uint8_t* crtc = s.CRTC.reg;
    m_line_width = 640;
    // CRTC 01h holds the displayed character clocks minus one, and each clock is 8 dots, so 79
    // gives 640.
    unsigned h = (crtc[0x01] + 1u) * 8;
    unsigned v = vertical_display_end(crtc) + 1;
    // Double scanning, or a character cell taller than one line, shows each line twice.
    if (crtc[0x09] & 0x9F) v /= 2;
    // shift_reg 0 is planar 16 colour and 2 is 256 colour. Any other value gets a fixed 640 x 400.
    switch (s.graphics_ctrl.shift_reg) {
    case 0:
        *width = 640;
        *height = 480;
        // The register patterns are checked only when CRTC 06h is BFh; otherwise the result stays
        // 640 x 480. When more than one pattern matches, the later one wins.
        if (crtc[0x06] == 0xBF) {
            if (crtc[0x17] == 0xA3 && crtc[0x14] == 0x40 && crtc[0x09] == 0x41) {
                *width = 320;
                *height = 240;
            }
            if (crtc[0x17] == 0xE3 && crtc[0x14] == 0x0F && crtc[0x09] == 0x40) {
                *width = 640;
                *height = 350;
            }
            if ((crtc[0x17] == 0xE3 || crtc[0x17] == 0xE2) && crtc[0x14] == 0x00 && crtc[0x09] == 0xC0) {
                *width = h;
                *height = v;
                // The offset register counts words per line, and each plane byte holds 8 pixels,
                // so offset 40 gives 640 pixels. update_graphics turns this back into 80 bytes per
                // line.
                m_line_width = crtc[0x13] * 16u;
            }
        }
        break;
    case 2:
        // In 256-colour mode the attribute controller joins two 4-bit dots into one
        // pixel (Attribute Mode Control bit 6), so a line has half as many pixels as
        // the CRT controller counts dots: 80 character clocks give mode 13h's 320.
        *width = s.attribute_ctrl.mode_ctrl.pixel_clock_select ? h / 2 : h;
        *height = v;
        break;
    default:
        *width = 640;
        *height = 400;
        break;
    }
    m_dim_width = static_cast<uint16_t>(*width);
    m_dim_height = static_cast<uint16_t>(*height);
}

// The screen is told only when the size really changes. The last size is cached even when there is
// no screen, so a screen attached later hears nothing until the size changes again.
void CVga::dimension_update(unsigned width, unsigned height) {
    if (width == m_last_xres && height == m_last_yres) return;
    if (m_screen) m_screen->dimension_update(width, height);
    m_last_xres = width;
    m_last_yres = height;
}

void CVga::update() {
    // Nothing is drawn unless both sequencer reset bits are set and memory has changed since the
    // last pass. The VBE check comes first, so it overrides the graphics and text modes.
    if (!(s.sequencer.reset1 && s.sequencer.reset2) || !m_memory_changed) return;
    if (m_vbe.enabled) {
        update_vbe();
    } else if (s.graphics_ctrl.graphics_alpha) {
        update_graphics();
    } else {
        update_text();
    }
}

// Rebuilds every dirty tile of a w x h picture from `pixel(x, y)` and hands it over.
template <class PixelFn>
void CVga::draw_tiles(unsigned w, unsigned h, PixelFn pixel) {
    // Rows round up and columns round down. With 16-pixel tiles, h = 200 gives 13 tile rows, so
    // pixel() is asked for y up to 207. w = 360 gives 22 columns, and the last 8 pixels are not
    // drawn.
    const unsigned tile_rows = std::min((h + TILE - 1) / TILE, TILE_ROWS);
    const unsigned tile_cols = std::min(w / TILE, TILE_COLUMNS);
    for (unsigned r = 0; r < tile_rows; ++r) {
        for (unsigned c = 0; c < tile_cols; ++c) {
            // Only dirty tiles are rebuilt. The flag is cleared after the hand-over even when no
            // screen is attached.
            if (!m_dirty[r][c]) continue;
            for (unsigned ty = 0; ty < TILE; ++ty)
                for (unsigned tx = 0; tx < TILE; ++tx) m_tile[ty * TILE + tx] = pixel(c * TILE + tx, r * TILE + ty);
            if (m_screen) m_screen->graphics_tile_update(m_tile, c, r, TILE, TILE);
            m_dirty[r][c] = false;
        }
    }
}

void CVga::update_vbe() {
    const uint8_t* mem = m_vbe_memory.get();
    const uint32_t vw = m_vbe.virtual_xres;
    const uint32_t start = static_cast<uint32_t>(m_vbe.offset_y) * vw + m_vbe.offset_x;
    auto pixel = [&](unsigned x, unsigned y) -> uint8_t {
        // The sum is made in 64 bits so it cannot wrap, and any pixel past the VBE memory reads as
        // 0.
        const uint64_t at = start + static_cast<uint64_t>(y) * vw + x;
        return at < VBE_MEMORY_SIZE ? mem[at] : 0;
    };
    draw_tiles(m_vbe.xres, m_vbe.yres, pixel);
    m_memory_changed = false;
}

void CVga::update_graphics() {
    const uint8_t* planes = m_planes.get();
    const auto& ac = s.attribute_ctrl;
    // Display start address, with CRTC 0Ch as the high byte and 0Dh as the low byte.
    const unsigned start = s.CRTC.reg[0x0C] * 256u + s.CRTC.reg[0x0D];
    unsigned w = 0, h = 0;
    switch (s.graphics_ctrl.shift_reg) {
    case 0: {
        // 16 colours: one bit per plane makes the colour, the attribute palette and
        // the colour-select register make the DAC index.
        determine_screen_dimensions(&h, &w);
        dimension_update(w, h);
        const unsigned bytes_per_line = m_line_width / 8;
        auto pixel = [&](unsigned x, unsigned y) -> uint8_t {
            // The mask wraps the address inside a 64 KiB plane. Example: start 0, 80 bytes per
            // line, x = 10, y = 1 gives offset 81 and bit 5.
            const unsigned offset = (start + y * bytes_per_line + x / 8) & 0xFFFF;
            const unsigned bit = 7 - (x % 8);
            unsigned colour = 0;
            // Plane p supplies bit p of the 4-bit colour.
            for (unsigned p = 0; p < 4; ++p) colour |= ((planes[p * PLANE_SIZE + offset] >> bit) & 1u) << p;
            colour &= ac.color_plane_enable;
            const uint8_t pal = ac.palette_reg[colour];
            // With the internal palette size bit set, colour select fills bits 4-7 over the
            // palette's low 4 bits. Otherwise colour select bits 2-3 become bits 6-7 over 6
            // palette bits, e.g. 0Ch with 3Fh gives FFh.
            if (ac.mode_ctrl.internal_palette_size) return static_cast<uint8_t>((ac.color_select << 4) | (pal & 0x0F));
            return static_cast<uint8_t>(((ac.color_select & 0x0C) << 4) | (pal & 0x3F));
        };
        draw_tiles(w, h, pixel);
        break;
    }
    case 1: {
        // CGA four colours: two bits per pixel in plane 0, odd lines from 2000h.
        w = 320;
        h = 200;
        dimension_update(w, h);
        auto pixel = [&](unsigned x, unsigned y) -> uint8_t {
            // Even lines start at 0 and odd lines at 2000h, with 80 bytes per line and the
            // leftmost pixel in the top two bits. Example: x = 5, y = 3 reads byte 2051h, shifted
            // right by 4.
            const unsigned offset = (y & 1) * 0x2000 + (y / 2) * 80 + x / 4;
            unsigned c = (planes[offset] >> (6 - 2 * (x % 4))) & 3;
            // Line graphics moves the lookup to palette entries 4-7.
            if (ac.mode_ctrl.enable_line_graphics) c += 4;
            return ac.palette_reg[c];
        };
        draw_tiles(w, h, pixel);
        break;
    }
    case 2: {
        // 256 colours: one byte per pixel.
        determine_screen_dimensions(&h, &w);
        if (s.sequencer.chain_four) {
            if (s.misc_output.select_high_bank != 1) m_dbg->panic("update: select_high_bank != 1");
            dimension_update(w, h);
            auto pixel = [&](unsigned x, unsigned y) -> uint8_t {
                // The linear byte index is split into a 64 KiB offset and a bank taken from bits
                // 16-19. For 320 x 200 the largest index is 63999, so the bank stays 0.
                const uint32_t linear = y * w + x;
                return planes[chain4_location(linear % 65536, (linear / 65536) & 0x0F)];
            };
            draw_tiles(w, h, pixel);
        } else {
            dimension_update(w, h);
            // Unchained, each plane line is twice the offset register in bytes. Pixel x comes from
            // plane x % 4 at byte x / 4, so offset 40 gives 80 bytes, or 320 pixels.
            const unsigned stride = 2u * s.CRTC.reg[0x13];
            auto pixel = [&](unsigned x, unsigned y) -> uint8_t {
                const unsigned offset = (start + y * stride + x / 4) & 0xFFFF;
                return planes[(x % 4) * PLANE_SIZE + offset];
            };
            draw_tiles(w, h, pixel);
        }
        break;
    }
    default:
        m_dbg->panic("update: shift_reg == %u", s.graphics_ctrl.shift_reg);
        break;
    }
    m_memory_changed = false;
}

void CVga::send_text(const uint8_t* cells, unsigned long cursor_x, unsigned long cursor_y, unsigned columns,
                     unsigned rows, int char_height) {
    // The snapshot holds at most 64000 bytes of cells; a taller geometry is cut.
    if (columns == 0) return;
    // Each cell is a character byte plus an attribute byte. For 80 columns the cap is 64000 / 160
    // = 400 rows, which keeps the memcpy below inside the snapshot. The early return stops a
    // division by zero.
    rows = std::min(rows, SNAPSHOT_SIZE / (columns * 2));
    // Cursor shape, with CRTC 0Ah (cursor start) as the high byte and 0Bh (cursor end) as the low
    // byte.
    const unsigned short shape = static_cast<unsigned short>(s.CRTC.reg[0x0A] * 256u + s.CRTC.reg[0x0B]);
    // The screen gets the previous snapshot and the new cells together, so the snapshot must be
    // updated only after this call.
    if (m_screen)
        m_screen->text_update(m_text_snapshot, const_cast<uint8_t*>(cells), cursor_x, cursor_y, shape, columns, 8,
                              rows, char_height, s.charmap_a, s.charmap_b);
    std::memcpy(m_text_snapshot, cells, rows * columns * 2);
    m_memory_changed = false;
}

void CVga::update_text() {
    const uint8_t* crtc = s.CRTC.reg;
    const uint8_t* plane0 = m_planes.get();
    // The CRTC addresses count cells, and each cell is two bytes, hence the doubling.
    const unsigned start = (crtc[0x0C] * 256u + crtc[0x0D]) * 2;
    const unsigned cursor = (crtc[0x0E] * 256u + crtc[0x0F]) * 2;
    switch (s.graphics_ctrl.memory_mapping) {
    case 0:
    case 1: {
        dimension_update(640, 400);
        // Here the cursor is a cell number from the start of plane 0, and the start address is
        // ignored: 165 gives column 5, row 2.
        const unsigned c = crtc[0x0E] * 256u + crtc[0x0F];
        send_text(plane0, c % 80, c / 80, 80, 25, 16);
        break;
    }
    case 2: {
        dimension_update(640, 400);
        unsigned long x = 0xFFFF, y = 0xFFFF;
        // A cursor before the display start gets coordinates FFFFh, which places it off the
        // screen.
        if (cursor >= start) {
            const unsigned cell = (cursor - start) / 2;
            x = cell % 80;
            y = cell / 80;
        }
        send_text(plane0 + start, x, y, 80, 25, 16);
        break;
    }
    default: {
        const unsigned msl = crtc[0x09] & 0x1F;
        // A one-line character height is skipped without clearing m_memory_changed, so the next
        // update tries again.
        if (msl == 0) {
            m_dbg->ulogf("character height = 1, skipping text update\n");
            return;
        }
        const unsigned char_height = msl + 1;
        const unsigned columns = crtc[0x01] + 1u;
        const unsigned vde = vertical_display_end(crtc);
        unsigned rows = (vde + 1) / char_height;
        if (rows > TEXT_ROWS_MAX) {
            m_dbg->panic(
                "VGA::update: text rows > %d\n\tVDE = %d\n\tthis->s.CRTC.reg[0x12] = 0x%02x\n\t((this->s.CRTC.reg[0x07]<<7)&0x100) = 0x%02x\n\t((this->s.CRTC.reg[0x07]<<3)&0x200) = 0x%02x\n\tMSL = 0x%02x  & 0x1f = %d\ntotal: rows = %d\n",
                TEXT_ROWS_MAX, vde, crtc[0x12], (crtc[0x07] & 2u) * 128, (crtc[0x07] & 0x40u) * 8, crtc[0x09], msl,
                rows);
        }
        const unsigned width = columns * 8;
        const unsigned height = vde + 1;
        // This branch also tracks the maximum scan line, so a change of character height alone
        // still notifies the screen.
        if (width != m_last_xres || height != m_last_yres || msl != m_last_msl) {
            if (m_screen) m_screen->dimension_update(width, height);
            m_last_xres = width;
            m_last_yres = height;
            m_last_msl = msl;
        }
        unsigned long x = 0xFFFF, y = 0xFFFF;
        if (cursor >= start) {
            const unsigned cell = (cursor - start) / 2;
            x = cell % columns;
            y = cell / columns;
        }
        send_text(plane0 + start, x, y, columns, rows, static_cast<int>(char_height));
        break;
    }
    }
}
