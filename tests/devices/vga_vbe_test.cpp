// The VBE display extension on ports FF80h/FF81h: register limits, mode set, banked
// access to the 4 MB frame, and drawing from it.
#include "vga_fixture.h"

namespace {

class VgaVbeTest : public VgaTest {
protected:
    void vbe_write(unsigned index, unsigned value) {
        rig.bus.outp(0xFF80, index, 2);
        rig.bus.outp(0xFF81, value, 2);
    }
    unsigned vbe_read(unsigned index) {
        rig.bus.outp(0xFF80, index, 2);
        return rig.bus.inp(0xFF81, 2);
    }
};

TEST_F(VgaVbeTest, ResetValues) {
    EXPECT_EQ(vbe_read(0), 0xB0C0u);
    EXPECT_EQ(vbe_read(1), 640u);
    EXPECT_EQ(vbe_read(2), 400u);
    EXPECT_EQ(vbe_read(3), 8u);
    EXPECT_EQ(vbe_read(4), 0u);
    EXPECT_EQ(vbe_read(5), 0u);
    EXPECT_EQ(vbe_read(6), 640u);
    EXPECT_EQ(vbe_read(7), 400u);
    EXPECT_EQ(vbe_read(8), 0u);
    EXPECT_EQ(vbe_read(9), 0u);
    EXPECT_EQ(rig.bus.inp(0xFF80, 2), 9u);
    EXPECT_TRUE(rig.vdbg.panics.empty());
}

TEST_F(VgaVbeTest, RegisterLimits) {
    struct Case {
        unsigned index, value, expected;
    } cases[] = {{1, 1025, 640}, {1, 1024, 1024}, {2, 769, 400}, {2, 768, 768},
                 {3, 16, 8},     {3, 0, 0},       {5, 64, 0},    {5, 63, 63}, {5, 0x105, 5}};
    for (const Case& c : cases) {
        vbe_write(c.index, c.value);
        EXPECT_EQ(vbe_read(c.index), c.expected) << c.index << " <- " << c.value;
    }
    vbe_write(0, 0xB0C1);
    EXPECT_EQ(vbe_read(0), 0xB0C1u);
    vbe_write(0, 0xB0C5);
    EXPECT_EQ(vbe_read(0), 0xB0C1u);
    ASSERT_EQ(rig.vdbg.panics.size(), 1u);
    EXPECT_EQ(rig.vdbg.panics[0], "VBE unknown Display Interface b0c5\n");
}

TEST_F(VgaVbeTest, UnknownIndicesPanic) {
    EXPECT_EQ(vbe_read(10), 0u);
    vbe_write(7, 1);
    vbe_write(12, 1);
    ASSERT_EQ(rig.vdbg.panics.size(), 4u);
    EXPECT_EQ(rig.vdbg.panics[0], "VBE unknown data read index 0xa\n");
    EXPECT_EQ(rig.vdbg.panics[1], "VBE_read shouldn't reach this\n");
    EXPECT_EQ(rig.vdbg.panics[2], "VBE unknown data write index 0x7\n");
    EXPECT_EQ(rig.vdbg.panics[3], "VBE unknown data write index 0xc\n");
}

TEST_F(VgaVbeTest, EnableClearsTheVisibleFrameAndReportsTheSize) {
    // Something in the frame before the mode set, inside and beyond 800 x 600.
    vbe_write(4, 1);
    vbe_write(5, 7);
    write(0xA0000 + 0x52FF, 0x11);  // offset 7 * 65536 + 52FFh = 479999, the last visible byte
    write(0xA0000 + 0x5300, 0x22);  // 480000, just past it
    vbe_write(4, 0);
    vbe_write(1, 800);
    vbe_write(2, 600);
    vbe_write(4, 1);
    EXPECT_EQ(screen.dims.back(), std::make_pair(800u, 600u));
    EXPECT_EQ(vga->vbe_memory()[479999], 0);
    EXPECT_EQ(vga->vbe_memory()[480000], 0x22);
    EXPECT_EQ(vbe_read(6), 800u);
    EXPECT_EQ(vbe_read(7), 600u);
    // While enabled, the resolution is locked.
    vbe_write(1, 640);
    EXPECT_EQ(vbe_read(1), 800u);
}

TEST_F(VgaVbeTest, BankSwitchingOverTheWindow) {
    vbe_write(1, 1024);
    vbe_write(2, 768);
    vbe_write(4, 1);
    struct Case {
        unsigned bank, addr, offset;
    } cases[] = {{0, 0xA0000, 0}, {2, 0xA0000, 0x20000}, {2, 0xB0001, 0x30001}, {63, 0xAFFFF, 0x3FFFFF}};
    for (const Case& c : cases) {
        vbe_write(5, c.bank);
        write(c.addr, static_cast<uint8_t>(c.bank + 0x40));
        EXPECT_EQ(vga->vbe_memory()[c.offset], c.bank + 0x40) << c.bank;
        EXPECT_EQ(read(c.addr), c.bank + 0x40) << c.bank;
    }
    // Bank 63 at B0000h is offset 4 MB: reads 0, writes go nowhere.
    vbe_write(5, 63);
    write(0xB0000, 0x99);
    EXPECT_EQ(read(0xB0000), 0u);
    // The planes are untouched while VBE is on.
    EXPECT_EQ(vga->plane(0)[0], 0);
}

TEST_F(VgaVbeTest, VirtualWidth) {
    vbe_write(2, 768);
    vbe_write(6, 2048);  // 4 MB / 2048 = 2048 lines, enough
    EXPECT_EQ(vbe_read(6), 2048u);
    EXPECT_EQ(vbe_read(7), 2048u);
    vbe_write(6, 8192);  // 512 lines < 768: recalculated from the Y resolution
    EXPECT_EQ(vbe_read(6), (4u << 20) / 768);
    EXPECT_EQ(vbe_read(7), 768u);
    vbe_write(6, 0);  // no height can follow from a width of 0
    EXPECT_EQ(vbe_read(6), (4u << 20) / 768);
    EXPECT_TRUE(rig.vdbg.panics.empty());
}

TEST_F(VgaVbeTest, DrawsDirtyTilesFromTheDisplayStart) {
    vbe_write(1, 640);
    vbe_write(2, 480);
    vbe_write(4, 1);
    vga->update();
    screen.tiles.clear();
    write(0xA0000 + 640 * 17 + 33, 0x5A);  // pixel (33, 17): tile (2, 1)
    EXPECT_TRUE(vga->tile_dirty(2, 1));
    vga->update();
    ASSERT_EQ(screen.tiles.size(), 1u);
    EXPECT_EQ(screen.tiles[0].x, 2u);
    EXPECT_EQ(screen.tiles[0].y, 1u);
    EXPECT_EQ(screen.tiles[0].pixels[1 * 16 + 1], 0x5A);
    // Panning by one line and one pixel redraws everything and moves the picture.
    vbe_write(8, 1);
    vbe_write(9, 1);
    screen.tiles.clear();
    vga->update();
    EXPECT_EQ(screen.tiles.size(), 40u * 30u);
    EXPECT_EQ(screen.tiles[1 * 40 + 2].pixels[0 * 16 + 0], 0x5A);
    // A write before the display start marks nothing.
    write(0xA0000, 0x01);
    EXPECT_FALSE(vga->memory_changed());
}

TEST_F(VgaVbeTest, LeavingVbeRedrawsTheVgaPictureAtItsOwnSize) {
    set_mode(kMode13);
    write(0xA0000, 0x21);
    vga->update();
    vbe_write(1, 800);
    vbe_write(2, 600);
    vbe_write(4, 1);
    vga->update();
    vbe_write(4, 0);
    screen.tiles.clear();
    vga->update();
    EXPECT_EQ(screen.dims.back(), std::make_pair(320u, 200u));
    ASSERT_EQ(screen.tiles.size(), 20u * 13u);
    EXPECT_EQ(screen.tiles[0].pixels[0], 0x21);
}

}  // namespace
