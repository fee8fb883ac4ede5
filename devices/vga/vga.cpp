// The video adapter's life cycle and bus face: construction, init, reset, the ROM and
// the legacy video window on the memory bus, and the update timer.
#include "devices/vga/vga.h"

#include <algorithm>
#include <cstring>

#include "config/vm_options.h"
#include "devices/vga/vga_log.h"
#include "vm/rom.h"
#include "vm/screen.h"
#include "vm/vdbg.h"

namespace {
constexpr unsigned VIDEO_WINDOW_BASE = 0xA0000;
constexpr unsigned VIDEO_WINDOW_END = 0xBFFFF;
constexpr unsigned VGA_UPDATE_INTERVAL_DEFAULT = 30000;

// The ports the adapter answers besides the VBE pair (IBM VGA register map).
struct port_range_t {
    unsigned first, last;
};
constexpr port_range_t kVgaPorts[] = {{0x3B4, 0x3B5}, {0x3BA, 0x3BA}, {0x3C0, 0x3CF},
                                      {0x3D4, 0x3D5}, {0x3DA, 0x3DA}};
}  // namespace

CVga::CVga(IVDbgManager* manager, IScreenUI* screen, const CVMSessionOptions& options)
    : CPciDevice(manager),
      m_options(options),
      m_planes(new uint8_t[PLANE_STORE_SIZE]()),
      m_vbe_memory(new uint8_t[VBE_MEMORY_SIZE]()),
      m_rom_image(new uint8_t[ROM_SIZE]),
      m_screen(screen) {
    m_vd_handle = m_dbg ? m_dbg->get_vdebugger_handle(IDVD_VgaVirtualDebugger) : -1;
    m_log = m_options.dbg.video;
    m_memory_changed = false;
    m_timer_index = 10000;
    // An empty socket reads as all ones; no 55AAh signature, so a BIOS skips it.
    std::memset(m_rom_image.get(), 0xFF, ROM_SIZE);
    m_is_pci = m_options.vga_is_pci != 0;
    m_rom.size = ROM_SIZE;
    if (m_is_pci) {
        m_rom.present = true;
        m_rom.base = 0;
    } else {
        m_rom.present = false;
        m_rom.base = ISA_ROM_BASE;
    }
    s.bank = 0;
    if (m_dbg) {
        CVga* self = this;
        m_dbg->send_event_u(m_vd_handle, 0, &self);
    }
}

CVga::~CVga() {
    if (m_dbg) m_dbg->send_event_u(m_vd_handle, 1, nullptr);
}

void CVga::init(IDeviceManager* manager) {
    CPciDevice::init(manager);
    for (const port_range_t& r : kVgaPorts) {
        for (unsigned port = r.first; port <= r.last; ++port) {
            m_devices->register_io_read_handler(this, port);
            m_devices->register_io_write_handler(this, port);
        }
    }
    VGA_LOG(1, "VGA::init: I/O ports: 03B4-03B5, 03BA, 03C0-03CF, 03D4-03D5, 03DA\n");
    if (m_is_pci)
        VGA_LOG(1, "VGA::init: starting as PCI device at address [B%u:D%u:F%u]\n", static_cast<unsigned>(bus()),
                static_cast<unsigned>(device()), static_cast<unsigned>(function()));
    else
        VGA_LOG(1, "VGA::init: starting as ISA device\n");

    unsigned interval = m_options.vga_update_interval;
    if (interval == 0) interval = VGA_UPDATE_INTERVAL_DEFAULT;  // a zero period would fire every tick
    m_timer_index = m_devices->register_timer(this, interval, 1, 1);
    VGA_LOG(1, "VGA::init: update interval = %u (timer index = %d)\n", interval, m_timer_index);

    for (unsigned port : {VBE_INDEX_PORT, VBE_DATA_PORT}) {
        m_devices->register_io_read_handler(this, port);
        m_devices->register_io_write_handler(this, port);
    }
    VGA_LOG(1, "VGA::init: VBE Display Extension enabled at I/O ports: %04X-%04X\n", VBE_INDEX_PORT,
            VBE_DATA_PORT);

    // A machine without a video BIOS is legitimate (firmware that drives the registers
    // itself); only a named image that cannot be read is reported, by the loader.
    if (m_options.vga_rom[0]) loadROM(m_options.vga_rom, m_rom_image.get(), 0, ROM_SIZE);
    VGA_LOG(1, "VGA::init: ROM image path '%s'\n", m_options.vga_rom);

    if (m_is_pci) {
        VGA_LOG(1, "VGA::init: ROM %dK [base address will be assigned by PCI]\n", ROM_SIZE / 1024);
    } else {
        m_devices->register_additional_memory(this, ISA_ROM_BASE, ROM_SIZE);
        VGA_LOG(1, "VGA::init: ROM [%08X - %08X] (%uK)\n", ISA_ROM_BASE, ISA_ROM_BASE + ROM_SIZE - 1,
                ROM_SIZE / 1024);
    }
    m_devices->register_additional_memory(this, VIDEO_WINDOW_BASE, VIDEO_WINDOW_END - VIDEO_WINDOW_BASE + 1);
    VGA_LOG(1, "VGA::init: Video RAM [%08X - %08X]\n", VIDEO_WINDOW_BASE, VIDEO_WINDOW_END);
}

void CVga::reset() {
    CPciDevice::reset();
    // PCI identity: a VGA-compatible display controller (PCI Local Bus revision
    // 2.2, class codes: class 03h, subclass 00h, interface 00h).
    put16(0x00, 0x2508);
    put16(0x02, 0x1978);
    put16(0x04, 0x0000);
    put16(0x06, 0x4000);
    put8(0x08, 0x02);
    put8(0x09, 0x00);
    put8(0x0A, 0x00);
    put8(0x0B, 0x03);
    put8(0x0E, 0x00);

    s.misc_output = {};
    s.misc_output.color_emulation = 1;
    s.misc_output.enable_ram = 1;
    s.misc_output.horiz_sync_pol = 1;
    s.misc_output.vert_sync_pol = 1;

    s.CRTC = {};

    s.attribute_ctrl = {};
    s.attribute_ctrl.video_enabled = 1;
    s.attribute_ctrl.color_plane_enable = 0x0F;
    s.attribute_ctrl.mode_ctrl.enable_line_graphics = 1;

    s.pel = {};
    s.pel.mask = 0xFF;

    s.graphics_ctrl = {};
    s.graphics_ctrl.memory_mapping = 2;

    s.sequencer = {};
    s.sequencer.reset1 = 1;
    s.sequencer.reset2 = 1;
    s.sequencer.extended_mem = 1;
    s.sequencer.odd_even = 1;

    s.bank = 0;
    s.charmap_a = s.charmap_b = 0;
    s.status_counter[0] = s.status_counter[1] = 0;
    s.seq17_toggle = 0;
    m_memory_changed = false;
    m_line_width = 640;
    m_last_xres = m_last_yres = m_last_msl = 0;

    std::memset(m_planes.get(), 0, PLANE_STORE_SIZE);
    for (unsigned r = 0; r < 480 / TILE; ++r)
        for (unsigned c = 0; c < 640 / TILE; ++c) m_dirty[r][c] = false;

    m_vbe.cur_dispi = 0xB0C0;
    m_vbe.xres = 640;
    m_vbe.yres = 400;
    m_vbe.bpp = 8;
    m_vbe.bank = 0;
    m_vbe.enabled = 0;
    m_vbe.index = 0;
    m_vbe.offset_x = m_vbe.offset_y = 0;
    m_vbe.virtual_xres = 640;
    m_vbe.virtual_yres = 400;

    if (m_screen) m_screen->clear_screen();
}

void CVga::destroy() {
    reset();
    if (m_devices) {
        for (const port_range_t& r : kVgaPorts) {
            for (unsigned port = r.first; port <= r.last; ++port) {
                m_devices->unregister_io_read_handler(this, port);
                m_devices->unregister_io_write_handler(this, port);
            }
        }
        for (unsigned port : {VBE_INDEX_PORT, VBE_DATA_PORT}) {
            m_devices->unregister_io_read_handler(this, port);
            m_devices->unregister_io_write_handler(this, port);
        }
        if (!m_is_pci) m_devices->unregister_additional_memory(this, ISA_ROM_BASE, ROM_SIZE);
        m_devices->unregister_additional_memory(this, VIDEO_WINDOW_BASE, VIDEO_WINDOW_END - VIDEO_WINDOW_BASE + 1);
    }
    delete this;
}

void CVga::timer(int) {
    update();
    if (m_screen) m_screen->flush();
}

void CVga::set_update_interval(unsigned interval) {
    VGA_LOG(1, "Changing timer interval to %d\n", static_cast<int>(interval));
}

// ---- memory bus ----------------------------------------------------------------------
// The device sees only what it claimed: the video window A0000h-BFFFFh and its ROM
// (C0000h in ISA mode, wherever the expansion-ROM register points in PCI mode).

unsigned char CVga::read_bus_byte(unsigned addr) {
    if (rom_decodes(addr)) return m_rom_image[addr - m_rom.base];
    if (addr >= VIDEO_WINDOW_BASE && addr <= VIDEO_WINDOW_END) return vga_mem_read(addr);
    return 0xFF;
}

void CVga::write_bus_byte(unsigned addr, unsigned char value) {
    if (rom_decodes(addr)) return;  // read-only
    if (addr >= VIDEO_WINDOW_BASE && addr <= VIDEO_WINDOW_END) vga_mem_write(addr, value);
}

unsigned char* CVga::get_bus_fetch_ptr(unsigned addr) {
    if (rom_decodes(addr)) return m_rom_image.get() + (addr - m_rom.base);
    // Code fetched from the video window sees plane 0, then plane 1, as linear bytes.
    if (addr >= VIDEO_WINDOW_BASE && addr <= VIDEO_WINDOW_END) return m_planes.get() + (addr - VIDEO_WINDOW_BASE);
    return nullptr;
}

void CVga::get_text_snapshot(unsigned char** text, unsigned* rows, unsigned* columns) {
    if (s.graphics_ctrl.graphics_alpha) {
        *rows = 0;
        *columns = 0;
        return;
    }
    unsigned vde = s.CRTC.reg[0x12] + ((s.CRTC.reg[0x07] & 0x02) << 7) + ((s.CRTC.reg[0x07] & 0x40) << 3);
    *text = m_text_snapshot;
    *columns = s.CRTC.reg[0x01] + 1u;
    // No more rows than the snapshot holds (the update cuts a taller geometry too).
    *rows = std::min((vde + 1) / ((s.CRTC.reg[0x09] & 0x1F) + 1u), SNAPSHOT_SIZE / (*columns * 2));
}
