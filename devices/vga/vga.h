// The display adapter: the IBM VGA register set (sequencer, CRT controller, graphics
// controller, attribute controller, DAC, miscellaneous output and status) over a
// planar video memory, a 64 KB video BIOS ROM, and a banked VBE display extension with
// its own 4 MB frame memory behind ports FF80h/FF81h. It draws nothing itself: at each
// tick of its update timer it hands the changed 16 x 16 tiles, or a snapshot of the
// text cells, to the screen (IScreenUI), which may be absent.
//
// The adapter is either a PCI function (class 03h, with an expansion-ROM register that
// the BIOS programs) or a fixed ISA-style device with its ROM at C0000h; `vga`/`is_pci`
// decides.
#pragma once

#include <cstdint>
#include <memory>

#include "chipset/pci_device.h"

class CVMSessionOptions;
class IScreenUI;

// Register state, named after the IBM VGA registers.
struct vga_state_t {
    struct {
        uint8_t color_emulation;  // bit 0: CRTC at 3Dxh (1) or 3Bxh (0)
        uint8_t enable_ram;       // bit 1
        uint8_t clock_select;     // bits 2-3
        uint8_t select_high_bank; // bit 5: odd/even page select
        uint8_t horiz_sync_pol;   // bit 6
        uint8_t vert_sync_pol;    // bit 7
    } misc_output;

    struct {
        uint8_t address;  // 7 bits
        uint8_t reg[0x19];
    } CRTC;

    struct {
        uint8_t flip_flop;  // 0: the next write to 3C0h is an index, 1: data
        uint8_t address;    // 5 bits
        uint8_t video_enabled;
        uint8_t palette_reg[16];
        uint8_t overscan_color;      // 6 bits
        uint8_t color_plane_enable;  // 4 bits
        uint8_t horiz_pel_panning;   // 4 bits
        uint8_t color_select;        // 4 bits
        struct {
            uint8_t graphics_alpha;         // bit 0
            uint8_t display_type;           // bit 1
            uint8_t enable_line_graphics;   // bit 2
            uint8_t blink_intensity;        // bit 3
            uint8_t pixel_panning_compat;   // bit 5
            uint8_t pixel_clock_select;     // bit 6
            uint8_t internal_palette_size;  // bit 7
        } mode_ctrl;
    } attribute_ctrl;

    struct {
        uint8_t write_data_register;
        uint8_t write_data_cycle;  // 0 red, 1 green, 2 blue
        uint8_t read_data_register;
        uint8_t read_data_cycle;
        struct {
            uint8_t red, green, blue;
        } data[256];
        uint8_t mask;
    } pel;

    struct {
        uint8_t index;
        uint8_t set_reset;         // 4 bits
        uint8_t enable_set_reset;  // 4 bits
        uint8_t color_compare;     // 4 bits
        uint8_t data_rotate;       // 3 bits
        uint8_t raster_op;         // 2 bits
        uint8_t read_map_select;   // 2 bits
        uint8_t write_mode;        // 2 bits
        uint8_t read_mode;         // 1 bit
        uint8_t odd_even;          // GC 05h bit 4
        uint8_t shift_reg;         // GC 05h bits 5-6
        uint8_t graphics_alpha;    // GC 06h bit 0
        uint8_t chain_odd_even;    // GC 06h bit 1
        uint8_t memory_mapping;    // GC 06h bits 2-3
        uint8_t color_dont_care;   // 4 bits
        uint8_t bitmask;
        uint8_t latch[4];
    } graphics_ctrl;

    struct {
        uint8_t index;
        uint8_t map_mask;  // 4 bits
        uint8_t map_mask_bit[4];
        uint8_t reset1;  // register 0 bit 0
        uint8_t reset2;  // register 0 bit 1
        uint8_t reg1;    // clocking mode, 6 bits
        uint8_t char_map_select;
        uint8_t extended_mem;  // register 4 bit 1
        uint8_t odd_even;      // register 4 bit 2
        uint8_t chain_four;    // register 4 bit 3
    } sequencer;

    uint8_t charmap_a;  // map for characters whose attribute bit 3 is clear
    uint8_t charmap_b;  // map for those whose bit 3 is set
    uint8_t bank;       // port 3CDh, 4 bits
    uint8_t seq17_toggle;
    uint32_t status_counter[2];
};

struct vbe_state_t {
    uint16_t cur_dispi;  // interface ID
    uint16_t xres;
    uint16_t yres;
    uint16_t bpp;
    uint32_t enabled;
    uint16_t bank;
    uint16_t index;
    uint16_t virtual_xres;
    uint16_t virtual_yres;
    uint16_t offset_x;
    uint16_t offset_y;
    uint32_t visible_screen_size;
};

class CVga : public CPciDevice {
public:
    static constexpr unsigned PLANE_SIZE = 0x10000;
    static constexpr unsigned PLANE_STORE_SIZE = 4u << 20;
    static constexpr unsigned VBE_MEMORY_SIZE = 4u << 20;
    static constexpr unsigned ROM_SIZE = 0x10000;
    static constexpr unsigned ISA_ROM_BASE = 0xC0000;
    static constexpr unsigned SNAPSHOT_SIZE = 64000;
    static constexpr unsigned TILE = 16;
    static constexpr unsigned TILE_COLUMNS = 64;
    static constexpr unsigned TILE_ROWS = 48;
    static constexpr unsigned VBE_MAX_XRES = 1024;
    static constexpr unsigned VBE_MAX_YRES = 768;
    static constexpr unsigned VBE_INDEX_PORT = 0xFF80;
    static constexpr unsigned VBE_DATA_PORT = 0xFF81;

    CVga(IVDbgManager* manager, IScreenUI* screen, const CVMSessionOptions& options);
    ~CVga() override;

    // IDevice
    void init(IDeviceManager* manager) override;
    void reset() override;
    void destroy() override;
    unsigned io_read(unsigned port, unsigned len) override;
    void io_write(unsigned port, unsigned value, unsigned len) override;
    unsigned char read_bus_byte(unsigned addr) override;
    void write_bus_byte(unsigned addr, unsigned char value) override;
    unsigned char* get_bus_fetch_ptr(unsigned addr) override;
    unsigned char dma_write() override { return 0xFF; }
    void dma_read(unsigned char) override {}
    void timer(int index) override;
    const char* get_name() const override { return "VGA"; }

    virtual void set_update_interval(unsigned interval);
    virtual void get_text_snapshot(unsigned char** text, unsigned* rows, unsigned* columns);
    virtual uint8_t vga_mem_read(unsigned addr);
    virtual void vga_mem_write(unsigned addr, uint8_t value);

    // Draws what changed; the update timer and the video debugger call it.
    void update();
    // Draws what changed and shows it at once (the video debugger, when the machine
    // stops, continues or panics: the refresh timer counts instructions).
    void redraw() { timer(0); }

    // Side-effect-free views for the debuggers and tests.
    const vga_state_t& state() const { return s; }
    const vbe_state_t& vbe() const { return m_vbe; }
    const uint8_t* plane_store() const { return m_planes.get(); }
    const uint8_t* plane(unsigned p) const { return m_planes.get() + (p & 3) * PLANE_SIZE; }
    const uint8_t* vbe_memory() const { return m_vbe_memory.get(); }
    const uint8_t* rom() const { return m_rom_image.get(); }
    bool is_pci() const { return m_is_pci; }
    uint32_t rom_base() const { return m_rom.base; }
    bool memory_changed() const { return m_memory_changed; }
    bool tile_dirty(unsigned column, unsigned row) const {
        return column < TILE_COLUMNS && row < TILE_ROWS && m_dirty[row][column];
    }
    unsigned line_width() const { return m_line_width; }
    int update_timer_index() const { return m_timer_index; }
    // The byte the chain-4 mapping places window offset `offset` at, under bank `bank`.
    static uint32_t chain4_location(uint32_t offset, unsigned bank);
    // The display size the registers describe (also remembered for chain-4 marking).
    void determine_screen_dimensions(unsigned* height, unsigned* width);

private:
    const CVMSessionOptions& m_options;
    // Registers and ports.
    uint8_t read_register(unsigned port);
    void write_register(unsigned port, uint8_t value);
    uint8_t read_input_status_1();
    void write_attribute(uint8_t value);
    void write_sequencer(uint8_t value);
    void write_dac_data(uint8_t value);
    void write_graphics(uint8_t value);

    // Video memory.
    void mark_tile(unsigned column, unsigned row);
    void mark_all_tiles();
    void write_planes(unsigned offset, uint8_t value);
    void mark_planar_tile(unsigned offset);

    // Drawing.
    void dimension_update(unsigned width, unsigned height);
    template <class PixelFn>
    void draw_tiles(unsigned w, unsigned h, PixelFn pixel);
    void update_vbe();
    void update_graphics();
    void update_text();
    void send_text(const uint8_t* cells, unsigned long cursor_x, unsigned long cursor_y, unsigned columns,
                   unsigned rows, int char_height);

    // VBE display extension.
    unsigned vbe_io_read(unsigned port);
    void vbe_io_write(unsigned port, unsigned value, unsigned len);
    uint8_t vbe_mem_read(unsigned addr);
    void vbe_mem_write(unsigned addr, uint8_t value);

    // In PCI mode a base of 0, or the all-ones probe value, is not decoded.
    bool rom_decodes(unsigned addr) const {
        return m_rom.base != 0 && (!m_rom.present || m_rom.base != rom_probe_mask()) && addr - m_rom.base < ROM_SIZE;
    }

    vga_state_t s{};
    vbe_state_t m_vbe{};

    std::unique_ptr<uint8_t[]> m_planes;
    std::unique_ptr<uint8_t[]> m_vbe_memory;
    std::unique_ptr<uint8_t[]> m_rom_image;
    uint8_t m_text_snapshot[SNAPSHOT_SIZE] = {};
    uint8_t m_tile[TILE * TILE] = {};
    bool m_dirty[TILE_ROWS][TILE_COLUMNS] = {};
    bool m_memory_changed = false;
    unsigned m_line_width = 640;

    // What the screen was last told, and the last computed size (chain-4 marking).
    unsigned m_last_xres = 0;
    unsigned m_last_yres = 0;
    unsigned m_last_msl = 0;
    uint16_t m_dim_width = 0;
    uint16_t m_dim_height = 0;

    bool m_is_pci = false;
    int m_timer_index = 10000;
    int m_vd_handle = -1;
    IScreenUI* m_screen;
    int m_log = 0;
};
