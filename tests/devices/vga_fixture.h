// A video adapter on the fake bus with a screen that records every call, and the
// register tables of three standard modes from the IBM VGA Technical Reference (BIOS
// video parameter table): 03h (80 x 25 text), 12h (640 x 480, 16 colours) and 13h
// (320 x 200, 256 colours).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/support/fake_bus.h"
#include "devices/vga/vga.h"
#include "vm/screen.h"

// Screen stub that counts or stores every call the adapter makes, so tests can inspect tiles, text
// frames, palette changes and font bytes afterwards.
struct RecordingScreen final : IScreenUI {
    struct Tile {
        unsigned x, y;
        std::vector<uint8_t> pixels;
    };
    struct Text {
        std::vector<uint8_t> old_cells, cells;
        unsigned long cursor_x, cursor_y;
        unsigned short cursor_state;
        unsigned columns, rows;
        int char_width, char_height, map_a, map_b;
    };
    struct Colour {
        unsigned index, r, g, b;
    };

    void handle_events(IKeyboard*) override {}
    void clear_screen() override { ++clears; }
    void flush() override { ++flushes; }
    // Copies w × h bytes before checking the size, so a tile of the wrong size is still recorded
    // as sent.
    void graphics_tile_update(unsigned char* tile, unsigned x, unsigned y, unsigned w, unsigned h) override {
        tiles.push_back({x, y, std::vector<uint8_t>(tile, tile + w * h)});
        EXPECT_EQ(w, 16u);
        EXPECT_EQ(h, 16u);
    }
    // Any call fails the test: the adapter is expected to draw through 16 × 16 tiles only.
    void graphics_update(unsigned char*, int, int) override { ADD_FAILURE() << "graphics_update is not used"; }
    // Returns palette_result, which a test may change to see how the adapter handles the screen's
    // answer.
    unsigned palette_change(unsigned index, unsigned r, unsigned g, unsigned b) override {
        colours.push_back({index, r, g, b});
        return palette_result;
    }
    void dimension_update(unsigned w, unsigned h) override { dims.emplace_back(w, h); }
    void text_update(unsigned char* old_text, unsigned char* new_text, unsigned long cx, unsigned long cy,
                     unsigned short state, unsigned columns, int cw, unsigned rows, int ch, int a, int b) override {
        // Two bytes per cell; an 80 × 25 screen gives 4000 bytes for each of the old and new
        // buffers.
        size_t n = static_cast<size_t>(columns) * rows * 2;
        texts.push_back({std::vector<uint8_t>(old_text, old_text + n), std::vector<uint8_t>(new_text, new_text + n),
                         cx, cy, state, columns, rows, cw, ch, a, b});
    }
    void set_text_charmap(unsigned char* font) override {
        ++charmaps;
        // Always copies 65536 bytes, so the adapter's font buffer must be at least that large.
        std::memcpy(font_copy, font, sizeof font_copy);
    }
    void set_text_charbyte(unsigned short offset, unsigned char value) override {
        charbytes.emplace_back(offset, value);
        // The offset is an unsigned short, at most FFFFh, so it always falls inside font_copy.
        font_copy[offset] = value;
    }

    int clears = 0, flushes = 0, charmaps = 0;
    unsigned palette_result = 1;
    std::vector<Tile> tiles;
    std::vector<Colour> colours;
    std::vector<std::pair<unsigned, unsigned>> dims;
    std::vector<Text> texts;
    std::vector<std::pair<unsigned, uint8_t>> charbytes;
    uint8_t font_copy[65536] = {};
};

// Register counts per group; seq[0] is kept for alignment with the table layout, but set_mode
// writes its own reset values to sequencer index 0.
struct VgaModeTable {
    uint8_t misc;
    uint8_t seq[5];
    uint8_t crtc[25];
    uint8_t gc[9];
    uint8_t ac[21];
};

inline constexpr VgaModeTable kMode03 = {
    0x67,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00},
};

inline constexpr VgaModeTable kMode12 = {
    0xE3,
    {0x03, 0x01, 0x0F, 0x00, 0x06},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0B, 0x3E, 0x00, 0x40, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0xEA, 0x0C, 0xDF, 0x28, 0x00, 0xE7, 0x04, 0xE3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x01, 0x00, 0x0F, 0x00, 0x00},
};

inline constexpr VgaModeTable kMode13 = {
    0x63,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x0E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
     0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00},
};

class VgaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Globals are set from the fields before construction, so a derived fixture changes
        // is_pci, log_level or with_screen in its constructor, before SetUp runs.
        g_vm_options.vga_is_pci = is_pci;
        g_vm_options.dbg.video = log_level;
        vga = new CVga(&rig.vdbg, with_screen ? &screen : nullptr, g_vm_options);
        vga->init(&rig.bus);
        vga->reset();
    }
    void TearDown() override {
        // Options are reset because g_vm_options is global and shared with the next test.
        if (vga) vga->destroy();
        g_vm_options.set_defaults();
    }

    void out(unsigned port, unsigned value) { rig.bus.outp(static_cast<unsigned short>(port), value & 0xFF, 1); }
    unsigned in(unsigned port) { return rig.bus.inp(static_cast<unsigned short>(port), 1) & 0xFF; }
    // Each indexed write is an index-port write followed by a data-port write; the read_ helpers
    // do the same and read the data port.
    void seq(unsigned index, unsigned value) { out(0x3C4, index), out(0x3C5, value); }
    void gc(unsigned index, unsigned value) { out(0x3CE, index), out(0x3CF, value); }
    void crtc(unsigned index, unsigned value) { out(0x3D4, index), out(0x3D5, value); }
    unsigned read_seq(unsigned index) { return out(0x3C4, index), in(0x3C5); }
    unsigned read_gc(unsigned index) { return out(0x3CE, index), in(0x3CF); }
    unsigned read_crtc(unsigned index) { return out(0x3D4, index), in(0x3D5); }
    // Reading 3DAh puts the attribute flip-flop in index state; OR-ing 20h keeps the palette
    // address source bit set, so the display stays enabled.
    unsigned read_ac(unsigned index) {
        in(0x3DA);
        out(0x3C0, index | 0x20);
        return in(0x3C1);
    }
    // These reach the adapter's memory handlers directly, not through the bus.
    void write(unsigned addr, uint8_t v) { vga->write_bus_byte(addr, v); }
    uint8_t read(unsigned addr) { return vga->read_bus_byte(addr); }

    // The IBM mode-set order: synchronous reset, sequencer, miscellaneous output, end of
    // reset, CRT controller, graphics controller, attribute controller, video on.
    void set_mode(const VgaModeTable& m) {
        // Index 0 = 01h holds the sequencer in synchronous reset while the clocking and
        // memory-mode registers change; 03h below releases it.
        seq(0, 0x01);
        for (unsigned i = 1; i < 5; ++i) seq(i, m.seq[i]);
        out(0x3C2, m.misc);
        seq(0, 0x03);
        for (unsigned i = 0; i < 25; ++i) crtc(i, m.crtc[i]);
        for (unsigned i = 0; i < 9; ++i) gc(i, m.gc[i]);
        // Resets the flip-flop so each of the 21 writes pairs an index with its value.
        in(0x3DA);
        for (unsigned i = 0; i < 21; ++i) {
            out(0x3C0, i);
            out(0x3C0, m.ac[i]);
        }
        // Setting only the palette address source bit ends attribute programming and turns video
        // back on.
        out(0x3C0, 0x20);
    }

    MachineRig rig;
    RecordingScreen screen;
    CVga* vga = nullptr;
    unsigned is_pci = 0;
    int log_level = 0;
    bool with_screen = true;
};
