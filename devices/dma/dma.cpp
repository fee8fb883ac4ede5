// Two 8237A DMA controllers (Intel 8237A datasheet, order no. 231466; Intel ICH2
// datasheet, "DMA Controller" register map and page registers).
//
// Controller 1's HRQ is controller 2's DREQ4; channel 4 is hard-wired as that cascade,
// so requests of channels 0-3 reach the machine whatever is programmed for channel 4.
// A channel asks for the bus while its DREQ (or its software request) is active, it is
// unmasked and its controller is enabled; reaching terminal count without
// autoinitialisation sets the channel's mask bit, which ends its requests.
#include "devices/dma/dma.h"

#include "config/vm_options.h"
#include "vm/pc_system.h"
#include "vm/vdbg.h"

// Logging is gated by the options' `dbg.dma` setting and a minimum level, so the macro works only
// inside members, where `m_options` is in scope.
#define DMA_LOG(min, ...) DEVICE_LOG(m_options.dbg.dma, (min), __VA_ARGS__)

namespace {
constexpr uint8_t CMD_DISABLE = 0x04;  // command register bit 2: controller disable

// Page-register ports 80h-8Fh and their channels (-1: a spare register).
constexpr int kPageChannel[16] = {-1, 2, 3, 1, -1, -1, -1, 0, -1, 6, 7, 5, -1, -1, -1, 4};

// Accepts 81h-8Fh but leaves out 8Eh, and 80h is never a page port; init and destroy both use this
// test, so registration and unregistration cover the same set.
bool is_page_port(unsigned port) { return port >= 0x81 && port <= 0x8F && port != 0x8E; }
}  // namespace

// The options are held by reference, so the session options must outlive the device.
CDma::CDma(IVDbgManager* dbg, const CVMSessionOptions& options) : CPortDevice(dbg), m_options(options) {}

// Registers both controllers' ports and the page ports, then returns every register to its
// power-on default.
void CDma::init(IDeviceManager* manager) {
    CBaseDevice::init(manager);
    for (unsigned port = 0x00; port <= 0x0F; ++port) {
        m_devices->register_io_read_handler(this, port);
        m_devices->register_io_write_handler(this, port);
    }
    for (unsigned port = 0x81; port <= 0x8F; ++port) {
        if (!is_page_port(port)) continue;  // 8Eh belongs to the device manager
        m_devices->register_io_read_handler(this, port);
        m_devices->register_io_write_handler(this, port);
    }
    for (unsigned port = 0xC0; port <= 0xDE; ++port) {
        m_devices->register_io_read_handler(this, port);
        m_devices->register_io_write_handler(this, port);
    }
    // Default Controller values leave all four mask bits set, so no channel can request until the
    // guest unmasks it.
    for (Controller& c : m_ctl) c = Controller{};
    for (Channel& c : m_ch) c = Channel{};
    // Channel 4 is marked cascade; requesting() never lets it win, and DRQ() refuses it.
    m_ch[4].mode_type = 3;
    m_hrq = false;
}

// Unregisters exactly the ports init() registered and drops HRQ if it is still held; the object
// deletes itself, so no caller may touch it afterwards.
void CDma::destroy() {
    if (m_devices) {
        for (unsigned port = 0x00; port <= 0x0F; ++port) {
            m_devices->unregister_io_read_handler(this, port);
            m_devices->unregister_io_write_handler(this, port);
        }
        for (unsigned port = 0x81; port <= 0x8F; ++port) {
            if (!is_page_port(port)) continue;
            m_devices->unregister_io_read_handler(this, port);
            m_devices->unregister_io_write_handler(this, port);
        }
        for (unsigned port = 0xC0; port <= 0xDE; ++port) {
            m_devices->unregister_io_read_handler(this, port);
            m_devices->unregister_io_write_handler(this, port);
        }
    }
    if (m_hrq && m_devices) m_devices->set_HRQ(0);
    delete this;
}

void CDma::set_channel_device(unsigned channel, IDevice* device) {
    // Channel numbers 8 and above are silently ignored.
    if (channel < 8) m_device[channel] = device;
}

// ---- requests -----------------------------------------------------------------------

bool CDma::requesting(unsigned ch) const {
    // Channels 0-3 use controller 1 and 4-7 use controller 2. Controller 2's disable bit and
    // channel 4 mask therefore never block channels 0-3.
    const Controller& c = m_ctl[ch / 4];
    if (c.command & CMD_DISABLE) return false;
    if (ch == 4) return false;  // the cascade is served through channels 0-3
    const Channel& x = m_ch[ch];
    // A set mask bit blocks the request, but the request still appears in the status register's
    // pending bits.
    return (x.dreq || x.soft_request) && !c.mask[ch & 3];
}

// Fixed priority: controller 2's channel 4 (the cascade, so channels 0-3 in their own
// order) before channels 5-7.
int CDma::next_channel() const {
    // Returns the lowest requesting channel, so channel 0 beats 2, and 2 beats 5; -1 means nobody
    // wants the bus.
    for (unsigned ch = 0; ch < 8; ++ch)
        if (requesting(ch)) return static_cast<int>(ch);
    return -1;
}

// Recomputes status bits 7-4 from the request lines, whether masked or not, and keeps the
// terminal-count bits 3-0.
void CDma::update_requests() {
    for (unsigned k = 0; k < 2; ++k) {
        uint8_t pending = 0;
        for (unsigned i = 0; i < 4; ++i) {
            const Channel& x = m_ch[k * 4 + i];
            if (x.dreq || x.soft_request) pending |= static_cast<uint8_t>(0x10u << i);
        }
        m_ctl[k].status_reg = static_cast<uint8_t>((m_ctl[k].status_reg & 0x0F) | pending);
    }
    // HRQ is sent to the machine only when it changes, so repeated calls cost nothing on the bus
    // interface.
    bool hrq = next_channel() >= 0;
    if (hrq != m_hrq) {
        m_hrq = hrq;
        if (m_devices) m_devices->set_HRQ(hrq ? 1 : 0);
    }
}

void CDma::DRQ(unsigned channel, unsigned level) {
    // Channel 4 is the cascade, and numbers above 7 do not exist; both are rejected through the
    // debugger.
    if (channel > 7 || channel == 4) {
        m_dbg->panic("CDma::DRQ(): channel %d != FLOPPY_DMA_CHAN (2)\n", static_cast<int>(channel));
        return;
    }
    Channel& x = m_ch[channel];
    // Only a rising edge dumps the channel state and checks the planned transfer. A falling or
    // repeated level just refreshes the requests.
    bool rising = level && !x.dreq;
    x.dreq = level != 0;
    if (rising) {
        DMA_LOG(3, "s.mask[%u]:         %02x\n", channel, m_ctl[channel / 4].mask[channel & 3] ? 1u : 0u);
        DMA_LOG(3, "s.flip_flop:       %u\n", m_ctl[channel / 4].flip_flop ? 1u : 0u);
        DMA_LOG(3, "s.status_reg:      %02x\n", m_ctl[channel / 4].status_reg);
        DMA_LOG(3, "mode_type:         %02x\n", x.mode_type);
        DMA_LOG(3, "address_decrement: %02x\n", x.address_decrement);
        DMA_LOG(3, "autoinit_enable:   %02x\n", x.autoinit_enable);
        DMA_LOG(3, "transfer_type:     %02x\n", x.transfer_type);
        DMA_LOG(3, ".base_address:     %04x\n", x.base_address);
        DMA_LOG(3, ".current_address:  %04x\n", x.current_address);
        DMA_LOG(3, ".base_count:       %04x\n", x.base_count);
        DMA_LOG(3, ".current_count:    %04x\n", x.current_count);
        DMA_LOG(3, ".page_reg:         %02x\n", x.page_reg);
        // HRQ is refreshed before the checks, so the checks do not delay the request.
        update_requests();
        if (x.mode_type == 3)
            m_dbg->panic("CDma::DRQ: mode_type(%02x) not handled\n", x.mode_type);
        // The page register does not count: a transfer that runs past a 64 KiB
        // boundary (128 KiB for word channels) wraps inside its page.
        const bool word = channel > 4;
        // Uses the base, not the current address, so the check covers the whole programmed
        // transfer.
        uint32_t base = word ? ((x.page_reg & 0xFEu) << 16) | (static_cast<uint32_t>(x.base_address) << 1)
                             : (static_cast<uint32_t>(x.page_reg) << 16) | x.base_address;
        // The count register holds units minus one. For example, base_count 01FFh on a byte
        // channel gives a span of 200h bytes.
        uint32_t span = (static_cast<uint32_t>(x.base_count) + 1) << (word ? 1 : 0);
        // Address of the last unit. With page 01h and base 0FF00h, the span of 200h gives base
        // 1FF00h and roof 200FFh.
        uint32_t roof = x.address_decrement ? base - (span - 1) : base + (span - 1);
        uint32_t window = word ? ~0x1FFFFu : ~0xFFFFu;
        // In the example, 1FF00h masks to 10000h and 200FFh masks to 20000h. They differ, so the
        // debugger panics.
        if ((base & window) != (roof & window)) {
            DMA_LOG(1, "dma_base = %08x\n", base);
            DMA_LOG(1, "dma_base_count = %08x\n", static_cast<unsigned>(x.base_count));
            DMA_LOG(1, "dma_roof = %08x\n", roof);
            m_dbg->panic("dma: DMA request outside 64k boundary\n");
        }
        return;
    }
    update_requests();
}

// ---- bus cycles ---------------------------------------------------------------------

void CDma::transfer_unit(unsigned ch, uint32_t phys, bool word) {
    Channel& x = m_ch[ch];
    IDevice* dev = m_device[ch];
    const unsigned bytes = word ? 2 : 1;
    // Transfer type comes from mode register bits 3-2.
    switch (x.transfer_type) {
    case 1:  // write to memory: device -> memory
        for (unsigned i = 0; i < bytes; ++i) {
            // When no device is attached, memory receives FFh after the panic call.
            uint8_t b = 0xFF;
            if (dev)
                b = dev->dma_write();
            else
                m_dbg->panic("CDma::dma_read8: there's no device for DMA channel #%d, channel", static_cast<int>(ch));
            m_devices->write_physical_byte(phys + i, b);
        }
        break;
    case 2:  // read from memory: memory -> device
        for (unsigned i = 0; i < bytes; ++i) {
            uint8_t b = m_devices->read_physical_byte(phys + i);
            if (dev)
                dev->dma_read(b);
            else
                m_dbg->panic("CDma::dma_read8: there's no device for DMA channel #%d, channel", static_cast<int>(ch));
        }
        break;
    // The device's byte is read and discarded, so the device's cycle still advances.
    case 0:  // verify: the device runs its cycle, memory is left alone
        DMA_LOG(2, "hlda: transfer_type of type 0 (VERIFY)\n");
        for (unsigned i = 0; i < bytes; ++i)
            if (dev) dev->dma_write();
        break;
    default:
        m_dbg->panic("hlda: transfer_type of type %u not handled\n", x.transfer_type);
        break;
    }
}

// Each grant runs one cycle on the highest-priority requesting channel. If nobody is requesting
// any more, HRQ is only refreshed.
void CDma::raise_HLDA() {
    int found = next_channel();
    if (found < 0) {
        update_requests();
        return;
    }
    const unsigned ch = static_cast<unsigned>(found);
    Channel& x = m_ch[ch];
    Controller& c = m_ctl[ch / 4];
    // Channels 5-7 move words. For example, page 13h with address 8000h gives 120000h | 10000h =
    // 130000h.
    const bool word = ch > 4;
    // Word channels address words: A16 of the page is replaced by the address's A15.
    uint32_t phys = word ? ((x.page_reg & 0xFEu) << 16) | (static_cast<uint32_t>(x.current_address) << 1)
                         : (static_cast<uint32_t>(x.page_reg) << 16) | x.current_address;
    // DACK stays asserted around the whole unit and is released only after transfer_unit.
    if (m_devices) m_devices->set_DACK(ch, 1);

    // The address steps within 16 bits, so it wraps inside the page. The physical address for this
    // cycle was taken before the step.
    x.current_address = static_cast<uint16_t>(x.address_decrement ? x.current_address - 1
                                                                   : x.current_address + 1);
    // Terminal count is reached when the count was 0 before the decrement, so base_count 2 gives
    // three cycles. The count then wraps to FFFFh.
    const bool terminal = x.current_count == 0;
    x.current_count = static_cast<uint16_t>(x.current_count - 1);
    if (terminal) {
        // Sets the channel's terminal-count status bit; reading the status register clears it.
        c.status_reg |= static_cast<uint8_t>(1u << (ch & 3));
        x.soft_request = false;
        // Autoinitialisation reloads both current registers for the next block. Otherwise the
        // channel masks itself, which ends its requests at the update_requests() below.
        if (x.autoinit_enable) {
            x.current_address = x.base_address;
            x.current_count = x.base_count;
        } else {
            c.mask[ch & 3] = true;
        }
        // The device sees TC (EOP) during the last cycle.
        if (m_devices) m_devices->set_TC(1);
    }
    transfer_unit(ch, phys, word);
    // TC is dropped right after the last unit, so the device sees it only for that unit.
    if (terminal && m_devices) m_devices->set_TC(0);
    if (m_devices) m_devices->set_DACK(ch, 0);
    update_requests();
}

// ---- registers ----------------------------------------------------------------------

int CDma::page_channel(unsigned port) const { return kPageChannel[port & 0x0F]; }

// `reg` is the register number within one controller: the port for controller 1, and (port - C0h)
// / 2 for controller 2. For example, D4h gives 0Ah, the single-mask register.
void CDma::write_reg(unsigned k, unsigned reg, uint8_t v) {
    Controller& c = m_ctl[k];
    const char* name = k == 0 ? "DMA-1" : "DMA-2";
    if (reg < 8) {
        Channel& x = m_ch[k * 4 + reg / 2];
        // Even registers hold a channel's address and odd ones its count; a write sets both base
        // and current.
        uint16_t& base = (reg & 1) ? x.base_count : x.base_address;
        uint16_t& cur = (reg & 1) ? x.current_count : x.current_address;
        // The flip-flop selects which byte of the 16-bit register is written.
        if (!c.flip_flop) {
            // Writing 34h and then 12h with the flip-flop cleared gives 1234h. Only the high-byte
            // write is logged, once the value is complete.
            base = cur = static_cast<uint16_t>((base & 0xFF00) | v);
        } else {
            base = cur = static_cast<uint16_t>((base & 0x00FF) | (v << 8));
            DMA_LOG(1, (reg & 1) ? "%s::io_write: base and current count, channel %d\n"
                                 : "%s::io_write: base and current address, channel %d\n",
                    name, static_cast<int>(k * 4 + reg / 2));
            DMA_LOG(1, "    base = %04x\n", base);
            DMA_LOG(1, "    curr = %04x\n", cur);
        }
        c.flip_flop = !c.flip_flop;
        // Address and count writes do not change any request, so update_requests() is skipped.
        return;
    }
    switch (reg) {
    case 0x8:
        c.command = v;
        if (v != 0x00) DMA_LOG(1, "DMA: write to command register: value(%02xh)\n", v);
        break;
    case 0x9:
        DMA_LOG(1, "%s: write to request register (%02x)\n", name, v);
        // Bits 1-0 choose the channel and bit 2 sets or clears its software request.
        m_ch[k * 4 + (v & 3)].soft_request = (v & 0x04) != 0;
        break;
    case 0xA:
        // Bits 1-0 choose the channel and bit 2 is the new mask bit.
        c.mask[v & 3] = (v & 0x04) != 0;
        DMA_LOG(1, "DMA%u: set_mask_bit=%u, channel=%u, mask now=%02xh\n", k + 1, (v >> 2) & 1u, v & 3u,
                (c.mask[0] ? 1u : 0u) | (c.mask[1] ? 2u : 0u) | (c.mask[2] ? 4u : 0u) | (c.mask[3] ? 8u : 0u));
        break;
    case 0xB: {
        Channel& x = m_ch[k * 4 + (v & 3)];
        // For example, 46h gives single mode, no decrement, no autoinit, write to memory (type 1)
        // and channel 2.
        x.mode_type = v >> 6;
        x.address_decrement = (v >> 5) & 1;
        x.autoinit_enable = (v >> 4) & 1;
        x.transfer_type = (v >> 2) & 3;
        DMA_LOG(1, "DMA%u: mode register[%u] = %02x\n", k + 1, v & 3u, v);
        break;
    }
    case 0xC:
        c.flip_flop = false;
        DMA_LOG(1, "DMA%u: clear flip/flop\n", k + 1);
        break;
    case 0xD:
        // Master clear: same as a hardware reset (datasheet, "Software Commands").
        for (bool& m : c.mask) m = true;
        c.command = 0;
        c.status_reg = 0;
        c.flip_flop = false;
        for (unsigned i = 0; i < 4; ++i) m_ch[k * 4 + i].soft_request = false;
        if (m_options.dbg.emulator) m_dbg->clogf(m_options.dbg.emulator, 1, "dma: master disable\n");
        break;
    case 0xE:
        for (bool& m : c.mask) m = false;
        DMA_LOG(1, "dma-%u: clear mask register\n", k + 1);
        break;
    case 0xF:
        // Bits 3-0 give channels 0-3 of this controller.
        for (unsigned i = 0; i < 4; ++i) c.mask[i] = (v >> i) & 1;
        DMA_LOG(1, "dma-%u: write all mask bits\n", k + 1);
        break;
    default:
        break;
    }
    update_requests();
}

uint8_t CDma::read_reg(unsigned k, unsigned reg) {
    Controller& c = m_ctl[k];
    if (reg < 8) {
        const Channel& x = m_ch[k * 4 + reg / 2];
        // Reads the current, not the base, register. The flip-flop toggles exactly as it does for
        // writes, so reads and writes share one byte sequence.
        uint16_t cur = (reg & 1) ? x.current_count : x.current_address;
        uint8_t v = c.flip_flop ? static_cast<uint8_t>(cur >> 8) : static_cast<uint8_t>(cur);
        c.flip_flop = !c.flip_flop;
        return v;
    }
    switch (reg) {
    case 0x8: {
        uint8_t v = c.status_reg;
        // Bits 7-4 are rebuilt on the next update_requests(), so only bits 3-0 are lost.
        c.status_reg &= 0xF0;  // reading clears the terminal-count bits
        return v;
    }
    case 0xD:
        // The temporary register holds data of memory-to-memory transfers only.
        return 0;
    case 0xF:
        // The unused upper four bits read back as ones.
        return static_cast<uint8_t>(0xF0 | (c.mask[0] ? 1 : 0) | (c.mask[1] ? 2 : 0) |
                                    (c.mask[2] ? 4 : 0) | (c.mask[3] ? 8 : 0));
    default:
        m_dbg->panic("dma: read: unsupported address=%04x\n", k == 0 ? reg : 0xC0 + 2 * reg);
        return 0;
    }
}

unsigned CDma::io_read(unsigned port, unsigned len) {
    DMA_LOG(4, "DMA::io_read[%X]: ???\n", port);
    // Only byte reads are served; any other width returns 0 after a log line.
    if (len != 1) {
        DMA_LOG(1, "DMA::io_read[%X], len = %u > 1\n", port, len);
        return 0;
    }
    if (port <= 0x0F) return read_reg(0, port);
    // Controller 2's registers sit on even ports, and each odd port maps to the register below it.
    if (port >= 0xC0 && port <= 0xDF) return read_reg(1, (port - 0xC0) >> 1);
    if (is_page_port(port)) {
        int ch = page_channel(port);
        // For example, 87h is channel 0 and 8Fh is channel 4. Spare page ports keep their last
        // value in m_extra_page.
        return ch >= 0 ? m_ch[ch].page_reg : m_extra_page[port & 0x0F];
    }
    // Unclaimed ports read FFh.
    return 0xFF;
}

void CDma::io_write(unsigned port, unsigned value, unsigned len) {
    DMA_LOG(4, "DMA::io_write[%X]: value = %02X\n", port, value);
    // A word write to 0Bh is split: the low byte goes to the mode register and the high byte goes
    // to 0Ch, which clears the flip-flop.
    if (len == 2 && port == 0x0B) {
        io_write(0x0B, value & 0xFF, 1);
        io_write(0x0C, (value >> 8) & 0xFF, 1);
        return;
    }
    // Other widths are logged, and only their low byte is written.
    if (len != 1) DMA_LOG(1, "DMA::io_write[%X]: io write len = %u > 2\n", port, len);
    uint8_t v = static_cast<uint8_t>(value);
    if (port <= 0x0F) {
        write_reg(0, port, v);
    } else if (port >= 0xC0 && port <= 0xDF) {
        write_reg(1, (port - 0xC0) >> 1, v);
    } else if (is_page_port(port)) {
        int ch = page_channel(port);
        if (ch >= 0) {
            m_ch[ch].page_reg = v;
            DMA_LOG(1, ch < 4 ? "DMA1: page register %d = %02x\n" : "DMA2: page register %d = %02x\n", ch, v);
        } else {
            m_extra_page[port & 0x0F] = v;
        }
    }
}
