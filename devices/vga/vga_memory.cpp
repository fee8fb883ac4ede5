// Host access to video memory through the window at A0000h-BFFFFh (IBM VGA Technical
// Reference, "Graphics Controller": Memory Map Select, Read Mode, Write Mode, latches,
// Set/Reset, Data Rotate, Function Select, Bit Mask; "Sequencer": Map Mask, Chain 4).
//
// Plane p of the ordinary modes lives at byte p x 64 KB of the 4 MB plane store. In text
// modes the host sees the window as linear bytes of plane 0 (character, attribute,
// character, ...), which is what the display path hands to the screen.
#include "devices/vga/vga.h"
#include "devices/vga/vga_log.h"
#include "vm/screen.h"
#include "vm/vdbg.h"

namespace {
constexpr unsigned WINDOW_A0000 = 0xA0000;
constexpr unsigned WINDOW_B0000 = 0xB0000;
constexpr unsigned WINDOW_B8000 = 0xB8000;

// The window of each Memory Map Select value: 0 A0000h-BFFFFh, 1 A0000h-AFFFFh,
// 2 B0000h-B7FFFh, 3 B8000h-BFFFFh. False when `addr` lies outside it.
bool window_offset(unsigned mapping, unsigned addr, unsigned* offset) {
    switch (mapping) {
    case 0:
        if (addr < WINDOW_A0000 || addr > 0xBFFFF) return false;
        *offset = addr - WINDOW_A0000;
        return true;
    case 1:
        if (addr < WINDOW_A0000 || addr > 0xAFFFF) return false;
        *offset = addr - WINDOW_A0000;
        return true;
    case 2:
        if (addr < WINDOW_B0000 || addr > 0xB7FFF) return false;
        *offset = addr - WINDOW_B0000;
        return true;
    default:
        if (addr < WINDOW_B8000 || addr > 0xBFFFF) return false;
        *offset = addr - WINDOW_B8000;
        return true;
    }
}

uint8_t rotate_right(uint8_t v, unsigned count) {
    count &= 7;
    return count ? static_cast<uint8_t>((v >> count) | (v << (8 - count))) : v;
}
}  // namespace

// Chain 4: the two low address bits select the plane; the bank register reaches the
// rest of the 4 MB store.
uint32_t CVga::chain4_location(uint32_t offset, unsigned bank) {
    return (bank / 4) * (1u << 20) + (offset & 3) * PLANE_SIZE + (bank & 3) * 0x4000 + offset / 4;
}

void CVga::mark_tile(unsigned column, unsigned row) {
    if (column < TILE_COLUMNS && row < TILE_ROWS) m_dirty[row][column] = true;
}

void CVga::mark_all_tiles() {
    for (auto& row : m_dirty)
        for (bool& d : row) d = true;
}

uint8_t CVga::vga_mem_read(unsigned addr) {
    if (m_vbe.enabled) return vbe_mem_read(addr);
    auto& gc = s.graphics_ctrl;
    unsigned offset;
    if (!window_offset(gc.memory_mapping, addr, &offset)) return 0xFF;
    if (gc.graphics_alpha && gc.memory_mapping == 1 && s.sequencer.chain_four)
        return m_planes[chain4_location(offset, s.bank)];
    if (gc.memory_mapping != 1) return m_planes[offset];

    for (unsigned p = 0; p < 4; ++p) gc.latch[p] = m_planes[p * PLANE_SIZE + offset];
    if (gc.read_mode == 0) return gc.latch[gc.read_map_select];
    // Read mode 1, colour compare: a 1 for every pixel whose colour, over the planes
    // that "colour don't care" keeps, equals the colour-compare register.
    uint8_t result = 0;
    for (unsigned i = 0; i < 8; ++i) {
        unsigned colour = 0;
        for (unsigned p = 0; p < 4; ++p) colour |= ((gc.latch[p] >> i) & 1u) << p;
        if ((colour & gc.color_dont_care) == (gc.color_compare & gc.color_dont_care)) result |= 1u << i;
    }
    return result;
}

void CVga::vga_mem_write(unsigned addr, uint8_t value) {
    if (m_vbe.enabled) {
        vbe_mem_write(addr, value);
        return;
    }
    auto& gc = s.graphics_ctrl;
    unsigned offset;
    if (gc.graphics_alpha) {
        if (gc.memory_mapping == 2) {
            m_dbg->panic("vga_mem_write: graphics: mapping = %u", gc.memory_mapping);
            return;
        }
        if (!window_offset(gc.memory_mapping, addr, &offset)) return;
        if (gc.memory_mapping == 3) {
            // CGA layout: even scan lines from 0000h, odd ones from 2000h, 80 bytes of
            // four pixels per line.
            unsigned row, column;
            if (offset < 0x2000) {
                row = (offset / 80) * 2;
                column = (offset % 80) * 4;
            } else {
                unsigned o = offset - 0x2000;
                row = (o / 80) * 2 + 1;
                column = (o % 80) * 4;
            }
            m_memory_changed = true;
            mark_tile(column / TILE, row / TILE);
        }
        if (s.sequencer.chain_four) {
            m_planes[chain4_location(offset, s.bank)] = value;
            // Before any size was computed, assume the 320-pixel line of mode 13h.
            const uint32_t width = m_dim_width ? m_dim_width : 320;
            const uint32_t linear = s.bank * 65536u + offset;
            m_memory_changed = true;
            mark_tile((linear % width) / TILE, (linear / width) / TILE);
            return;
        }
    } else {
        if (!window_offset(gc.memory_mapping, addr, &offset)) return;
    }
    write_planes(offset, value);
}

namespace {
// The logical function of Data Rotate bits 4-3 between the latch and the data.
uint8_t raster(unsigned op, uint8_t latch, uint8_t data) {
    switch (op) {
    case 0:
        return data;
    case 1:
        return latch & data;
    case 2:
        return latch | data;
    default:
        return latch ^ data;
    }
}
}  // namespace

// The write modes turn the host byte, the latches and the registers into one new byte
// per plane; bits the bit mask leaves out keep the latch. The map mask then chooses
// which planes take it.
void CVga::write_planes(unsigned offset, uint8_t value) {
    auto& gc = s.graphics_ctrl;
    uint8_t n[4];
    switch (gc.write_mode) {
    case 0: {
        // Each plane takes the rotated byte, or all of its set/reset bit when set/reset
        // is enabled for it.
        const uint8_t r = rotate_right(value, gc.data_rotate);
        for (unsigned p = 0; p < 4; ++p) {
            const uint8_t data = (gc.enable_set_reset >> p) & 1 ? ((gc.set_reset >> p) & 1 ? 0xFF : 0x00) : r;
            n[p] = static_cast<uint8_t>((raster(gc.raster_op, gc.latch[p], data) & gc.bitmask) |
                                        (gc.latch[p] & ~gc.bitmask));
        }
        break;
    }
    case 1:
        for (unsigned p = 0; p < 4; ++p) n[p] = gc.latch[p];
        break;
    case 2: {
        // Bit p of the host byte fills plane p. Logical functions are not modelled
        // here: they are reported, and the bits they would produce stay 0 (one report
        // per byte, not one per bit and plane).
        if (gc.raster_op) {
            m_dbg->panic("vga_mem_write: write mode 2: op = %u", gc.raster_op);
            if (gc.bitmask) m_dbg->panic("vga_mem_write: raster_op = %u?", gc.raster_op);
        }
        for (unsigned p = 0; p < 4; ++p) {
            const uint8_t data = gc.raster_op ? 0x00 : ((value >> p) & 1 ? 0xFF : 0x00);
            n[p] = static_cast<uint8_t>((data & gc.bitmask) | (gc.latch[p] & ~gc.bitmask));
        }
        break;
    }
    default: {
        // The rotated host byte, ANDed with the bit mask, chooses the bits that take
        // the set/reset colour.
        const uint8_t mask = gc.bitmask & rotate_right(value, gc.data_rotate);
        for (unsigned p = 0; p < 4; ++p) {
            const uint8_t data = (gc.set_reset >> p) & 1 ? 0xFF : 0x00;
            n[p] = static_cast<uint8_t>((raster(gc.raster_op, gc.latch[p], data) & mask) | (gc.latch[p] & ~mask));
        }
        break;
    }
    }

    if (s.sequencer.map_mask == 0) return;
    m_memory_changed = true;
    for (unsigned p = 0; p < 4; ++p) {
        if (!s.sequencer.map_mask_bit[p]) continue;
        m_planes[p * PLANE_SIZE + offset] = n[p];
        if (p == 2 && !gc.graphics_alpha && m_screen)
            m_screen->set_text_charbyte(static_cast<unsigned short>(offset), n[2]);
    }
    mark_planar_tile(offset);
}

// The tile that shows the planar byte at `offset`, counted from the display start. In
// 16 colours a byte holds eight pixels of a line of (line width / 8) bytes; unchained
// 256 colours put four consecutive pixels in the four planes, a line being 2 x CRTC 13h
// bytes.
void CVga::mark_planar_tile(unsigned offset) {
    if (s.graphics_ctrl.graphics_alpha && s.graphics_ctrl.shift_reg == 1) return;  // CGA: marked by the window
    const unsigned start = s.CRTC.reg[0x0C] * 256u + s.CRTC.reg[0x0D];
    if (offset < start) return;
    const unsigned rel = offset - start;
    if (s.graphics_ctrl.graphics_alpha && s.graphics_ctrl.shift_reg == 2) {
        const unsigned bytes_per_line = 2u * s.CRTC.reg[0x13];
        if (bytes_per_line) mark_tile((rel % bytes_per_line) * 4 / TILE, (rel / bytes_per_line) / TILE);
        return;
    }
    const unsigned bytes_per_line = m_line_width / 8;
    if (bytes_per_line) mark_tile((rel % bytes_per_line) * 8 / TILE, (rel / bytes_per_line) / TILE);
}
