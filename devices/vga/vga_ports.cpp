// The VGA register ports (IBM VGA Technical Reference: external registers at 3C2h/3CCh,
// 3xAh; sequencer 3C4h/3C5h; CRT controller 3x4h/3x5h; graphics controller 3CEh/3CFh;
// attribute controller 3C0h/3C1h; DAC 3C6h-3C9h). The CRT controller and the status
// register answer at 3Dxh with colour emulation and at 3Bxh without.
#include <cstring>

#include "devices/vga/vga.h"
#include "devices/vga/vga_log.h"
#include "vm/screen.h"
#include "vm/vdbg.h"

namespace {
// Decodes the guest's port accesses to the VGA registers and keeps their state. io_read and
// io_write send the two VBE ports to their own handlers and drop accesses to whichever of the 3Bxh
// and 3Dxh blocks the colour-emulation bit does not select; single bytes then go to read_register
// or write_register. Indexed registers keep their selected index in the state, so a data port
// always acts on the register last chosen, and the attribute controller alternates index and data
// on one port through its flip-flop. Writes that change the picture set m_memory_changed or mark
// tiles dirty, so the next update redraws them. CRTC_LAST is the highest CRTC index kept: reg
// holds 19h entries, 00h-18h.
constexpr unsigned CRTC_LAST = 0x18;

// With colour emulation (misc output bit 0 set) the 3Bxh block is the one ignored; without it, the
// 3Dxh block.
bool in_mono_block(unsigned port) { return port >= 0x3B0 && port <= 0x3BF; }
bool in_colour_block(unsigned port) { return port >= 0x3D0 && port <= 0x3DF; }
}  // namespace

unsigned CVga::io_read(unsigned port, unsigned len) {
    // The VBE ports are tested before the length check, so 16-bit reads of them reach vbe_io_read
    // intact.
    if (port == VBE_INDEX_PORT || port == VBE_DATA_PORT) return vbe_io_read(port);
    // Wider reads are reported; below this point only a single register byte is ever produced.
    if (len > 1) m_dbg->panic("io read from address %08x, len=%u", port, len);
    // The block not selected by colour emulation reads as FFh, like a port nobody decodes.
    if (s.misc_output.color_emulation ? in_mono_block(port) : in_colour_block(port)) return 0xFF;
    // A read of 3C0h while the flip-flop expects data returns 0 and leaves the flip-flop
    // unchanged.
    if (port == 0x3C0 && s.attribute_ctrl.flip_flop) {
        m_dbg->ulogf("io_read: 0x3c0: flip_flop != 0\n");
        return 0;
    }
    uint8_t value = read_register(port);
    VGA_LOG(2, "8-bit read from %04x = %02x\n", port, value);
    return value;
}

// Input status 1: a display that is never really scanned; two counters give the
// retrace bits often enough for polling loops to make progress. Limit 112 with the
// 25 MHz clock, 100 with the others.
uint8_t CVga::read_input_status_1() {
    const uint32_t limit = s.misc_output.clock_select == 0 ? 112 : 100;
    // Both counters advance on every read and wrap after reaching the limit. When both start at 0
    // with limit 100, reads 1 to 100 return 0 and read 101 wraps both, returning 09h.
    bool wrapped[2];
    for (int i = 0; i < 2; ++i) {
        if (s.status_counter[i] >= limit) {
            s.status_counter[i] = 0;
            wrapped[i] = true;
        } else {
            ++s.status_counter[i];
            wrapped[i] = false;
        }
    }
    // Bit 3 is vertical retrace and bit 0 display disabled; counter 1 wrapping takes priority over
    // counter 0.
    if (wrapped[1]) return 0x09;  // display disabled, vertical retrace
    if (wrapped[0]) return 0x01;
    return 0x00;
}

uint8_t CVga::read_register(unsigned port) {
    auto& ac = s.attribute_ctrl;
    auto& gc = s.graphics_ctrl;
    auto& sq = s.sequencer;
    switch (port) {
    // 3CAh answers like input status 1 as well, and all three ports reset the attribute flip-flop,
    // so after any status read the next 3C0h write is an index.
    case 0x3BA:
    case 0x3CA:
    case 0x3DA:
        ac.flip_flop = 0;
        return read_input_status_1();
    case 0x3B5:
    case 0x3D5:
        // The index is stored with 7 bits, so 19h-7Fh can be selected; those read 0 and never
        // index past reg.
        if (s.CRTC.address > CRTC_LAST) {
            VGA_LOG(2, "read: invalid CRTC register 0x%02x\n", s.CRTC.address);
            return 0;
        }
        return s.CRTC.reg[s.CRTC.address];
    case 0x3C0:
        // Bit 5 reflects video enable above the 5-bit index: enabled with index 10h reads 30h.
        return static_cast<uint8_t>(ac.video_enabled * 0x20 + ac.address);
    case 0x3C1:
        // Indices 00h-0Fh are the palette registers; 10h is reassembled from its fields, so bit 4
        // always reads 0.
        if (ac.address <= 0x0F) return ac.palette_reg[ac.address];
        switch (ac.address) {
        case 0x10:
            return static_cast<uint8_t>(ac.mode_ctrl.graphics_alpha | ac.mode_ctrl.display_type << 1 |
                                        ac.mode_ctrl.enable_line_graphics << 2 |
                                        ac.mode_ctrl.blink_intensity << 3 |
                                        ac.mode_ctrl.pixel_panning_compat << 5 |
                                        ac.mode_ctrl.pixel_clock_select << 6 |
                                        ac.mode_ctrl.internal_palette_size << 7);
        case 0x11:
            return ac.overscan_color;
        case 0x12:
            return ac.color_plane_enable;
        case 0x13:
            return ac.horiz_pel_panning;
        case 0x14:
            return ac.color_select;
        default:
            VGA_LOG(1, "vga_io_read: 3c1: address %02xh?\n", ac.address);
            return 0;
        }
    case 0x3C2:
        VGA_LOG(2, "io read 3c2: input status #0: ignoring\n");
        return 0;
    case 0x3C3:
        // 3C3h always reads 1, whatever was written to it.
        return 1;
    case 0x3C4:
        return sq.index;
    case 0x3C5:
        switch (sq.index) {
        case 0:
            VGA_LOG(2, "read 0x3c5: sequencer reset\n");
            return static_cast<uint8_t>(sq.reset1 | sq.reset2 << 1);
        case 1:
            VGA_LOG(2, "read 0x3c5: sequencer clocking mode\n");
            return sq.reg1;
        case 2:
            return sq.map_mask;
        case 3:
            return sq.char_map_select;
        case 4:
            // Register 4 is rebuilt from its three stored bits; bit 0 always reads 0.
            return static_cast<uint8_t>(sq.extended_mem * 2 + sq.odd_even * 4 + sq.chain_four * 8);
        case 0x17:
            // Each read of index 17h flips the stored bit, so successive reads alternate between 1
            // and 0.
            s.seq17_toggle ^= 1;
            return s.seq17_toggle;
        default:
            VGA_LOG(2, "io read 3c5: index %u unhandled\n", sq.index);
            return 0;
        }
    case 0x3C6:
        return s.pel.mask;
    case 0x3C9: {
        // Three reads make up one entry, then the index moves on: after 3C7h = 05h, reads give
        // red, green and blue of entry 5, then red of entry 6; after entry FFh the uint8_t index
        // becomes 0.
        const auto& e = s.pel.data[s.pel.read_data_register];
        uint8_t v = s.pel.read_data_cycle == 0 ? e.red : s.pel.read_data_cycle == 1 ? e.green : e.blue;
        if (++s.pel.read_data_cycle > 2) {
            s.pel.read_data_cycle = 0;
            ++s.pel.read_data_register;  // wraps modulo 256
        }
        return v;
    }
    case 0x3CC:
        // Bit 4 is not stored and reads 0.
        return static_cast<uint8_t>(s.misc_output.color_emulation | s.misc_output.enable_ram << 1 |
                                    s.misc_output.clock_select << 2 | s.misc_output.select_high_bank << 5 |
                                    s.misc_output.horiz_sync_pol << 6 | s.misc_output.vert_sync_pol << 7);
    case 0x3CD:
        VGA_LOG(2, "io read from 03cd\n");
        return s.bank;
    case 0x3CE:
        return gc.index;
    case 0x3CF:
        switch (gc.index) {
        case 0:
            return gc.set_reset;
        case 1:
            return gc.enable_set_reset;
        case 2:
            return gc.color_compare;
        case 3:
            // Rotate count in bits 0-2, logical function in bits 3-4.
            return static_cast<uint8_t>(gc.data_rotate + gc.raster_op * 8);
        case 4:
            return gc.read_map_select;
        case 5: {
            // Write mode in bits 0-1, read mode in bit 3, odd/even in bit 4, shift register in
            // bits 5-6.
            uint8_t v = static_cast<uint8_t>(gc.write_mode + gc.read_mode * 8 + gc.odd_even * 0x10 +
                                             gc.shift_reg * 0x20);
            if (gc.odd_even || gc.shift_reg) VGA_LOG(2, "read 3cf: reg 05 = %02x\n", v);
            return v;
        }
        case 6:
            return static_cast<uint8_t>(gc.graphics_alpha + gc.chain_odd_even * 2 + gc.memory_mapping * 4);
        case 7:
            return gc.color_dont_care;
        case 8:
            return gc.bitmask;
        default:
            VGA_LOG(2, "io read: 3cf: index %u unhandled\n", gc.index);
            return 0;
        }
    case 0x3B4:
    case 0x3D4:
        // Only 3D4h returns the CRTC index; a read of 3B4h falls through and reads 0 like an
        // unknown port.
        if (port == 0x3D4) return s.CRTC.address;
        [[fallthrough]];
    default:
        VGA_LOG(1, "*** io read from vga port %x\n", port);
        return 0;
    }
}

void CVga::io_write(unsigned port, unsigned value, unsigned len) {
    if (port == VBE_INDEX_PORT || port == VBE_DATA_PORT) {
        vbe_io_write(port, value, len);
        return;
    }
    // The size check runs only while logging is on; otherwise any length other than 2 is handled
    // as a byte.
    if (m_log) {
        if (len == 1)
            VGA_LOG(2, "8-bit write to %04x = %02x\n", port, value & 0xFF);
        else if (len == 2)
            VGA_LOG(2, "16-bit write to %04x = %04x\n", port, value & 0xFFFF);
        else
            m_dbg->panic("Weird VGA write size %u", len);
    }
    if (len == 2) {
        // An OUT DX, AX reaches the index register and the data register after it.
        io_write(port, value & 0xFF, 1);
        // Each half re-enters io_write, so the block filter applies to both: OUT 3C4h with AX =
        // 0F02h selects sequencer index 2 and then writes 0Fh to the map mask.
        io_write(port + 1, (value >> 8) & 0xFF, 1);
        return;
    }
    // Writes to the block colour emulation does not select are dropped silently.
    if (s.misc_output.color_emulation ? in_mono_block(port) : in_colour_block(port)) return;
    write_register(port, static_cast<uint8_t>(value));
}

void CVga::write_register(unsigned port, uint8_t value) {
    switch (port) {
    case 0x3B4:
    case 0x3D4:
        s.CRTC.address = value & 0x7F;
        if (s.CRTC.address > CRTC_LAST) VGA_LOG(2, "write: invalid CRTC register 0x%02x selected\n", s.CRTC.address);
        break;
    case 0x3B5:
    case 0x3D5:
        // The value for an index above 18h is discarded; reg is not touched.
        if (s.CRTC.address > CRTC_LAST) {
            VGA_LOG(2, "write: invalid CRTC register 0x%02x ignored\n", s.CRTC.address);
            break;
        }
        s.CRTC.reg[s.CRTC.address] = value;
        if (port == 0x3B5) VGA_LOG(2, "mono CRTC Reg[%u] = %02x\n", s.CRTC.address, value);
        // Cursor shape, start address and cursor location change the picture (in the
        // monochrome block as much as in the colour one).
        if (s.CRTC.address >= 0x0A && s.CRTC.address <= 0x0F) m_memory_changed = true;
        // A new start address (page flip, scrolling) moves every pixel of a graphics
        // picture, not only those under later writes.
        if (s.CRTC.address == 0x0C || s.CRTC.address == 0x0D) mark_all_tiles();
        break;
    case 0x3BA:
        VGA_LOG(2, "io write 3ba: feature control: ignoring\n");
        break;
    case 0x3C0:
        write_attribute(value);
        break;
    case 0x3C2:
        // A change of bit 0 switches at once which of the 3Bxh and 3Dxh blocks the next access
        // reaches.
        s.misc_output.color_emulation = value & 1;
        s.misc_output.enable_ram = (value >> 1) & 1;
        s.misc_output.clock_select = (value >> 2) & 3;
        s.misc_output.select_high_bank = (value >> 5) & 1;
        s.misc_output.horiz_sync_pol = (value >> 6) & 1;
        s.misc_output.vert_sync_pol = (value >> 7) & 1;
        VGA_LOG(2, "io write 3c2:\n");
        VGA_LOG(2, "  color_emulation (attempted) = %u\n", s.misc_output.color_emulation);
        VGA_LOG(2, "  enable_ram = %u\n", s.misc_output.enable_ram);
        VGA_LOG(2, "  clock_select = %u\n", s.misc_output.clock_select);
        VGA_LOG(2, "  select_high_bank = %u\n", s.misc_output.select_high_bank);
        VGA_LOG(2, "  horiz_sync_pol = %u\n", s.misc_output.horiz_sync_pol);
        VGA_LOG(2, "  vert_sync_pol = %u\n", s.misc_output.vert_sync_pol);
        break;
    case 0x3C3:
        VGA_LOG(2, "io write 3c3: (ignoring) VGA enable = %u\n", value & 1u);
        break;
    case 0x3C4:
        s.sequencer.index = value;
        if (value > 4) VGA_LOG(2, "io write 3c4: value > 4\n");
        break;
    case 0x3C5:
        write_sequencer(value);
        break;
    case 0x3C6:
        s.pel.mask = value;
        if (value != 0xFF) VGA_LOG(2, "io write 3c6: PEL mask=0x%02x != 0xFF\n", value);
        break;
    case 0x3C7:
        s.pel.read_data_register = value;
        // Selecting a DAC entry restarts its three-byte cycle at red, on the read and write sides
        // alike.
        s.pel.read_data_cycle = 0;
        break;
    case 0x3C8:
        s.pel.write_data_register = value;
        s.pel.write_data_cycle = 0;
        break;
    case 0x3C9:
        write_dac_data(value);
        break;
    case 0x3CA:
    case 0x3CC:
        break;
    case 0x3CD:
        // Only four bank bits are kept; chain4_location uses them to reach past the first 256 KB
        // of the plane store.
        s.bank = value & 0x0F;
        VGA_LOG(2, "io write to 03cd = %02x\n", value);
        break;
    case 0x3CE:
        s.graphics_ctrl.index = value;
        if (value > 8) VGA_LOG(2, "io write: 3ce: value > 8\n");
        break;
    case 0x3CF:
        write_graphics(value);
        break;
    case 0x3DA:
        VGA_LOG(2, "VGA::io_write[0x03DA]: ignoring: feature ctrl & vert sync\n");
        break;
    default:
        VGA_LOG(2, "VGA::io_write[0x%04X]: unsupported io write, val=0x%02X\n", port, value);
        break;
    }
}

void CVga::write_attribute(uint8_t value) {
    auto& ac = s.attribute_ctrl;
    // With the flip-flop clear the byte is an index. Bit 5 is video enable: clearing it blanks the
    // screen, while a 0-to-1 transition discards the text snapshot and marks every tile, so the
    // whole picture is drawn again.
    if (!ac.flip_flop) {
        uint8_t was_enabled = ac.video_enabled;
        ac.video_enabled = (value >> 5) & 1;
        VGA_LOG(2, "io write 3c0: video_enabled = %u\n", ac.video_enabled);
        if (!ac.video_enabled) {
            if (m_screen) m_screen->clear_screen();
        } else if (!was_enabled) {
            VGA_LOG(2, "found enable transition\n");
            std::memset(m_text_snapshot, 0, sizeof m_text_snapshot);
            m_memory_changed = true;
            mark_all_tiles();
        }
        ac.address = value & 0x1F;
        if (ac.address > 0x0F) VGA_LOG(2, "io write 3c0: address mode reg=%u\n", ac.address);
    } else {
        if (ac.address <= 0x0F) {
            // Palette registers are stored with all 8 bits; indices 15h-1Fh are only logged.
            ac.palette_reg[ac.address] = value;
        } else {
            switch (ac.address) {
            case 0x10:
                ac.mode_ctrl.graphics_alpha = value & 1;
                ac.mode_ctrl.display_type = (value >> 1) & 1;
                ac.mode_ctrl.enable_line_graphics = (value >> 2) & 1;
                ac.mode_ctrl.blink_intensity = (value >> 3) & 1;
                ac.mode_ctrl.pixel_panning_compat = (value >> 5) & 1;
                ac.mode_ctrl.pixel_clock_select = (value >> 6) & 1;
                ac.mode_ctrl.internal_palette_size = (value >> 7) & 1;
                VGA_LOG(2, "io write 3c0: mode control: %02x h\n", value);
                break;
            case 0x11:
                ac.overscan_color = value & 0x3F;
                VGA_LOG(2, "io write 3c0: overscan color = %02x\n", value);
                break;
            case 0x12:
                ac.color_plane_enable = value & 0x0F;
                VGA_LOG(2, "io write 3c0: color plane enable = %02x\n", value);
                break;
            case 0x13:
                ac.horiz_pel_panning = value & 0x0F;
                VGA_LOG(2, "io write 3c0: horiz pel panning = %02x\n", value);
                break;
            case 0x14:
                ac.color_select = value & 0x0F;
                VGA_LOG(2, "io write 3c0: color select = %02x\n", ac.color_select);
                break;
            default:
                VGA_LOG(2, "io write 3c0: data-write mode %02x h\n", ac.address);
                break;
            }
        }
    }
    // The flip-flop toggles on every write, index or data; only an input status read sets it back
    // to index.
    ac.flip_flop ^= 1;
}

void CVga::write_sequencer(uint8_t value) {
    auto& sq = s.sequencer;
    switch (sq.index) {
    case 0:
        VGA_LOG(2, "write 0x3c5: sequencer reset: value=0x%02x\n", value);
        // When bit 0 goes from 1 to 0, both character maps return to map 0 and the screen takes
        // plane 2 as its font.
        if (sq.reset1 && !(value & 1)) {
            sq.char_map_select = 0;
            s.charmap_a = s.charmap_b = 0;
            if (m_screen) m_screen->set_text_charmap(m_planes.get() + 2 * PLANE_SIZE);
        }
        sq.reset1 = value & 1;
        sq.reset2 = (value >> 1) & 1;
        break;
    case 1:
        sq.reg1 = value & 0x3F;
        VGA_LOG(2, "io write 3c5=%02x: clocking mode reg: ignoring\n", value);
        break;
    case 2:
        sq.map_mask = value & 0x0F;
        // map_mask_bit mirrors the four mask bits one per plane, which is the form write_planes
        // tests.
        for (int p = 0; p < 4; ++p) sq.map_mask_bit[p] = (value >> p) & 1;
        break;
    case 3: {
        // Character Map Select: map A from bits 0, 1 and 4, map B from bits 2, 3 and 5.
        sq.char_map_select = value;
        // Bit 4 adds 4 to the map number. Value 12h gives 12h & 13h = 12h, above 3, so map A is 2
        // + 4 = 6. For map B, value 2Ch shifted by 2 and masked with 0Bh gives 0Bh, so map B is 3
        // + 4 = 7.
        unsigned a = value & 0x13;
        if (a > 3) a = (value & 3) + 4;
        unsigned b = (value >> 2) & 0x0B;
        if (b > 3) b = (b & 3) + 4;
        s.charmap_a = static_cast<uint8_t>(a);
        s.charmap_b = static_cast<uint8_t>(b);
        // Only map A is carried further; a different map B is only logged.
        if (a != b) VGA_LOG(1, "char map select: #2=%d (unused)\n", static_cast<int>(b));
        break;
    }
    case 4:
        sq.extended_mem = (value >> 1) & 1;
        sq.odd_even = (value >> 2) & 1;
        sq.chain_four = (value >> 3) & 1;
        VGA_LOG(2, "io write 3c5: index 4:\n");
        VGA_LOG(2, "  extended_mem %u\n", sq.extended_mem);
        VGA_LOG(2, "  odd_even %u\n", sq.odd_even);
        VGA_LOG(2, "  chain_four %u\n", sq.chain_four);
        break;
    default:
        VGA_LOG(2, "io write 3c5: index %u unhandled\n", sq.index);
        break;
    }
}

void CVga::write_dac_data(uint8_t value) {
    auto& pel = s.pel;
    // Red and green are just stored. The blue byte completes the entry: first the display size is
    // checked again, or the VBE resolution is remembered, then the colour goes to the screen.
    auto& e = pel.data[pel.write_data_register];
    switch (pel.write_data_cycle) {
    case 0:
        e.red = value;
        break;
    case 1:
        e.green = value;
        break;
    default: {
        e.blue = value;
        if (m_vbe.enabled) {
            m_last_xres = m_vbe.xres;
            m_last_yres = m_vbe.yres;
        } else {
            unsigned w, h;
            determine_screen_dimensions(&h, &w);
            // dimension_update runs only when the computed size differs from the one last sent to
            // the screen.
            if (w != m_last_xres || h != m_last_yres) dimension_update(w, h);
        }
        // The DAC holds 6-bit components; the screen wants 8-bit ones.
        if (m_screen && m_screen->palette_change(pel.write_data_register, e.red * 4u, e.green * 4u, e.blue * 4u)) {
            // A component of 3Fh arrives at the screen as FCh. When the screen reports that the
            // change matters, every tile is redrawn.
            m_memory_changed = true;
            mark_all_tiles();
        }
        break;
    }
    }
    // The cycle advances after every byte, so a run of writes fills consecutive entries, and the
    // uint8_t index wraps from FFh to 0.
    if (++pel.write_data_cycle > 2) {
        pel.write_data_cycle = 0;
        ++pel.write_data_register;  // wraps modulo 256
    }
}

void CVga::write_graphics(uint8_t value) {
    auto& gc = s.graphics_ctrl;
    // Each register keeps only the bits of its width, so reads give back the masked value.
    switch (gc.index) {
    case 0:
        gc.set_reset = value & 0x0F;
        break;
    case 1:
        gc.enable_set_reset = value & 0x0F;
        break;
    case 2:
        gc.color_compare = value & 0x0F;
        break;
    case 3:
        gc.data_rotate = value & 7;
        gc.raster_op = (value >> 3) & 3;
        break;
    case 4:
        gc.read_map_select = value & 3;
        VGA_LOG(2, "io write to 03cf = %02x (RMS)\n", value);
        break;
    case 5:
        gc.write_mode = value & 3;
        gc.read_mode = (value >> 3) & 1;
        gc.odd_even = (value >> 4) & 1;
        gc.shift_reg = (value >> 5) & 3;
        if (gc.odd_even) VGA_LOG(2, "io write: 3cf: reg 05: value = %02xh\n", value);
        if (gc.shift_reg) VGA_LOG(2, "io write: 3cf: reg 05: value = %02xh\n", value);
        break;
    case 6: {
        uint8_t old_mapping = gc.memory_mapping;
        gc.graphics_alpha = value & 1;
        gc.chain_odd_even = (value >> 1) & 1;
        gc.memory_mapping = (value >> 2) & 3;
        VGA_LOG(2, "memory_mapping set to %u\n", gc.memory_mapping);
        VGA_LOG(2, "graphics mode set to %u\n", gc.graphics_alpha);
        VGA_LOG(2, "odd_even mode set to %u\n", gc.odd_even);
        VGA_LOG(2, "io write: 3cf: reg 06: value = %02xh\n", value);
        // A new memory map only sets the changed flag; no tile is marked, since the window itself
        // moved and the planes did not.
        if (old_mapping != gc.memory_mapping) m_memory_changed = true;
        break;
    }
    case 7:
        gc.color_dont_care = value & 0x0F;
        break;
    case 8:
        gc.bitmask = value;
        break;
    default:
        VGA_LOG(2, "io write: 3cf: index %u unhandled\n", gc.index);
        break;
    }
}
