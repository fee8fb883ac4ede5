// The VBE display extension: an index port (FF80h) and a data port (FF81h) over a few
// 16-bit registers, and a 4 MB linear frame of 8-bit pixels seen through the 128 KB
// window at A0000h in 64 KB banks.
#include <cstring>

#include "devices/vga/vga.h"
#include "devices/vga/vga_log.h"
#include "vm/screen.h"
#include "vm/vdbg.h"

namespace {
// Register numbers selected through the index port; vbe_io_read and vbe_io_write switch on the
// latched value.
enum VbeIndex : unsigned {
    VBE_INDEX_ID = 0,
    VBE_INDEX_XRES = 1,
    VBE_INDEX_YRES = 2,
    VBE_INDEX_BPP = 3,
    VBE_INDEX_ENABLE = 4,
    VBE_INDEX_BANK = 5,
    VBE_INDEX_VIRT_WIDTH = 6,
    VBE_INDEX_VIRT_HEIGHT = 7,
    VBE_INDEX_X_OFFSET = 8,
    VBE_INDEX_Y_OFFSET = 9,
};
// The two interface IDs a guest may write to VBE_INDEX_ID; reset reports the first.
constexpr uint16_t VBE_ID0 = 0xB0C0;
constexpr uint16_t VBE_ID1 = 0xB0C1;
// 64 banks of 64 KB span the 4 MB frame; vbe_io_write refuses any bank number from 64 up.
constexpr unsigned VBE_BANKS = 64;
constexpr unsigned LOG_REPEAT_LIMIT = 100;

// The two repeated log lines stop after 100 occurrences for the whole program.
unsigned g_interface_id_logs = 0;
unsigned g_out_of_memory_logs = 0;
}  // namespace

unsigned CVga::vbe_io_read(unsigned port) {
    // The index port reads back the latched index, while the data port returns the register that
    // index selects.
    if (port == VBE_INDEX_PORT) return m_vbe.index;
    switch (m_vbe.index) {
    case VBE_INDEX_ID:
        return m_vbe.cur_dispi;
    case VBE_INDEX_XRES:
        return m_vbe.xres;
    case VBE_INDEX_YRES:
        return m_vbe.yres;
    case VBE_INDEX_BPP:
        return m_vbe.bpp;
    case VBE_INDEX_ENABLE:
        return m_vbe.enabled;
    case VBE_INDEX_BANK:
        return m_vbe.bank;
    case VBE_INDEX_VIRT_WIDTH:
        return m_vbe.virtual_xres;
    case VBE_INDEX_VIRT_HEIGHT:
        return m_vbe.virtual_yres;
    case VBE_INDEX_X_OFFSET:
        return m_vbe.offset_x;
    case VBE_INDEX_Y_OFFSET:
        return m_vbe.offset_y;
    default:
        m_dbg->panic("VBE unknown data read index 0x%x\n", m_vbe.index);
        m_dbg->panic("VBE_read shouldn't reach this\n");
        return 0;
    }
}

void CVga::vbe_io_write(unsigned port, unsigned value, unsigned) {
    if (port == VBE_INDEX_PORT) {
        // Only the index is latched here. The next data-port access uses it, so a guest writes the
        // index before each register access.
        m_vbe.index = static_cast<uint16_t>(value);
        return;
    }
    switch (m_vbe.index) {
    case VBE_INDEX_ID:
        // Any other ID is refused and the current one is kept.
        if (value == VBE_ID0 || value == VBE_ID1)
            m_vbe.cur_dispi = static_cast<uint16_t>(value);
        else
            m_dbg->panic("VBE unknown Display Interface %x\n", value);
        if (g_interface_id_logs < LOG_REPEAT_LIMIT) {
            ++g_interface_id_logs;
            VGA_LOG(1, "VBE known Display Interface %x\n", value);
        }
        break;
    case VBE_INDEX_XRES:
        // A resolution change is refused while enabled, keeping the old value, so the guest must
        // disable, set and then enable.
        if (m_vbe.enabled) {
            VGA_LOG(1, "VBE set xres during vbe enabled!\n");
        } else if (value > VBE_MAX_XRES) {
            VGA_LOG(1, "VBE set xres more then max xres (%d)\n", static_cast<int>(value));
        } else {
            m_vbe.xres = static_cast<uint16_t>(value);
        }
        break;
    case VBE_INDEX_YRES:
        if (m_vbe.enabled) {
            VGA_LOG(1, "VBE set yres during vbe enabled!\n");
        } else if (value > VBE_MAX_YRES) {
            VGA_LOG(1, "VBE set yres more then max yres (%d)\n", static_cast<int>(value));
        } else {
            m_vbe.yres = static_cast<uint16_t>(value);
        }
        break;
    case VBE_INDEX_BPP:
        // 0 stands for 8 bits per pixel, the only depth modelled (reset leaves 8).
        if (m_vbe.enabled) {
            VGA_LOG(1, "VBE set bpp during vbe enabled!\n");
        } else if (value == 0) {
            m_vbe.bpp = 0;
        } else {
            VGA_LOG(1, "VBE set bpp with unknown bpp (%d)\n", static_cast<int>(value));
        }
        break;
    case VBE_INDEX_ENABLE:
        // Enabling resets the virtual screen to the visible size and clears only the visible
        // bytes, one per pixel: 640x480 clears 307200 bytes and leaves the rest of the frame as it
        // was.
        if (value) {
            m_vbe.virtual_xres = m_vbe.xres;
            m_vbe.virtual_yres = m_vbe.yres;
            m_vbe.visible_screen_size = static_cast<uint32_t>(m_vbe.xres) * m_vbe.yres;
            std::memset(m_vbe_memory.get(), 0, m_vbe.visible_screen_size);
            m_vbe.offset_x = m_vbe.offset_y = 0;
            VGA_LOG(1, "VBE enabling x %d, y %d, bpp %d (0=8bpp)\n", m_vbe.xres, m_vbe.yres, m_vbe.bpp);
            if (m_screen) m_screen->dimension_update(m_vbe.xres, m_vbe.yres);
            // The screen has the VBE size now: a later VGA picture must report its own.
            m_last_xres = m_vbe.xres;
            m_last_yres = m_vbe.yres;
            m_vbe.enabled = value;
            // The cleared frame is the new picture.
            m_memory_changed = true;
            mark_all_tiles();
        } else {
            VGA_LOG(1, "VBE disabling\n");
            // The VGA picture comes back whole, not only where it changes next.
            if (m_vbe.enabled) {
                m_memory_changed = true;
                mark_all_tiles();
            }
            m_vbe.enabled = 0;
        }
        break;
    case VBE_INDEX_BANK: {
        // Only the low 8 bits count: 0x105 selects bank 5, while 0x140 (64) is refused and the
        // bank stays.
        const unsigned bank = value & 0xFF;
        if (bank < VBE_BANKS) {
            m_vbe.bank = static_cast<uint16_t>(bank);
            VGA_LOG(1, "VBE set bank to %d\n", static_cast<int>(bank));
        } else {
            VGA_LOG(1, "VBE set invalid bank (%d)\n", static_cast<int>(bank));
        }
        break;
    }
    case VBE_INDEX_VIRT_WIDTH: {
        VGA_LOG(1, "VBE requested virtual width %x\n", value);
        const unsigned width = value & 0xFFFF;
        // A width of 0 (or a Y resolution of 0 in the recalculation) has no height to
        // give: the registers keep their values.
        if (width == 0) break;
        // The height is how many rows of this width fit in the frame. With the 4 MB frame, width
        // 1024 gives 4096 rows, which are kept as the virtual height if they reach yres.
        const unsigned h = VBE_MEMORY_SIZE / width;
        if (h >= m_vbe.yres) {
            m_vbe.virtual_xres = static_cast<uint16_t>(width);
            // A very narrow width yields more rows than 16 bits hold, so the height is capped at
            // 0xFFFF.
            m_vbe.virtual_yres = static_cast<uint16_t>(h > 0xFFFF ? 0xFFFF : h);
            VGA_LOG(1, "VBE decent virtual height %x\n", h);
        } else if (m_vbe.yres != 0) {
            m_vbe.virtual_xres = static_cast<uint16_t>(VBE_MEMORY_SIZE / m_vbe.yres);
            m_vbe.virtual_yres = m_vbe.yres;
            VGA_LOG(1, "VBE recalc virtual width %x height %x\n", m_vbe.virtual_xres, m_vbe.virtual_yres);
        }
        break;
    }
    case VBE_INDEX_X_OFFSET:
        // Panning moves the whole picture, so every tile is marked instead of tracking single
        // changes.
        m_vbe.offset_x = static_cast<uint16_t>(value);
        m_memory_changed = true;
        mark_all_tiles();
        break;
    case VBE_INDEX_Y_OFFSET:
        m_vbe.offset_y = static_cast<uint16_t>(value);
        m_memory_changed = true;
        mark_all_tiles();
        break;
    default:
        m_dbg->panic("VBE unknown data write index 0x%x\n", m_vbe.index);
        break;
    }
}

uint8_t CVga::vbe_mem_read(unsigned addr) {
    // The 128 KB window maps upward from bank x 64 KB, so its upper half reaches into the next
    // bank. Bank 3 at A1234h is frame offset 31234h, and anything beyond the frame reads 0.
    const uint32_t offset = m_vbe.bank * 65536u + (addr - 0xA0000);
    return offset < VBE_MEMORY_SIZE ? m_vbe_memory[offset] : 0;
}

void CVga::vbe_mem_write(unsigned addr, uint8_t value) {
    const uint32_t offset = m_vbe.bank * 65536u + (addr - 0xA0000);
    if (offset < VBE_MEMORY_SIZE) {
        m_vbe_memory[offset] = value;
    } else if (g_out_of_memory_logs < LOG_REPEAT_LIMIT) {
        ++g_out_of_memory_logs;
        VGA_LOG(1, "VBE_mem_write out of video memory write at %x\n", offset);
    }
    if (offset < m_vbe.visible_screen_size && m_vbe.virtual_xres) {
        // d is the offset from the displayed origin (offset_y rows of virtual width plus
        // offset_x). Its pixel row and column, divided by TILE, pick the dirty tile. With virtual
        // width 640 and no panning, offset 6410 is pixel (10, 10).
        const uint32_t d = offset - (static_cast<uint32_t>(m_vbe.offset_y) * m_vbe.virtual_xres + m_vbe.offset_x);
        const uint32_t column = (d % m_vbe.virtual_xres) / TILE;
        const uint32_t row = (d / m_vbe.virtual_xres) / TILE;
        // Pixels outside the tile grid are stored but mark no tile.
        if (column < TILE_COLUMNS && row < TILE_ROWS) {
            m_dirty[row][column] = true;
            m_memory_changed = true;
        }
    }
}
