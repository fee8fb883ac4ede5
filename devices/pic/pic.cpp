// Two cascaded 8259A interrupt controllers (Intel 8259A datasheet, order no. 231468).
//
// Requests are edge-latched into IRR: a raised line is remembered until the processor
// acknowledges it, whatever the line does meanwhile, except that a masked input whose
// line falls forgets it. The output of each controller is recomputed from IRR, IMR,
// ISR and the priority logic after every change, so INTR always tells whether an
// acknowledge would deliver a real vector.
#include "devices/pic/pic.h"

#include "config/vm_options.h"
#include "vm/pc_system.h"
#include "vm/vdbg.h"

#define PIC_LOG(min, ...) DEVICE_LOG(m_options.dbg.pic, (min), __VA_ARGS__)

namespace {
constexpr int MASTER = 0;
constexpr int SLAVE = 1;
constexpr unsigned MASTER_CMD = 0x20, MASTER_DATA = 0x21, SLAVE_CMD = 0xA0, SLAVE_DATA = 0xA1;
constexpr uint8_t CASCADE_IR = 2;  // the slave's INT drives the master's IR2 on a PC/AT
const char* const kName[2] = {"master", "slave"};
const unsigned kCmdPort[2] = {MASTER_CMD, SLAVE_CMD};
const unsigned kDataPort[2] = {MASTER_DATA, SLAVE_DATA};
}  // namespace

CPic::CPic(IVDbgManager* dbg, const CVMSessionOptions& options) : CPortDevice(dbg), m_options(options) {}

void CPic::init(IDeviceManager* manager) {
    CBaseDevice::init(manager);
    for (unsigned port : {MASTER_CMD, MASTER_DATA, SLAVE_CMD, SLAVE_DATA}) {
        m_devices->register_io_read_handler(this, port);
        m_devices->register_io_write_handler(this, port);
    }
    m_ctl[MASTER] = Controller{};
    m_ctl[MASTER].interrupt_offset = 0x08;
    m_ctl[MASTER].cascade = 0x04;
    m_ctl[SLAVE] = Controller{};
    m_ctl[SLAVE].interrupt_offset = 0x70;
    m_ctl[SLAVE].cascade = 0x02;
    m_intr = false;
}

void CPic::destroy() {
    if (m_devices) {
        for (unsigned port : {MASTER_CMD, MASTER_DATA, SLAVE_CMD, SLAVE_DATA}) {
            m_devices->unregister_io_read_handler(this, port);
            m_devices->unregister_io_write_handler(this, port);
        }
    }
    delete this;
}

// ---- priority logic -----------------------------------------------------------------

uint8_t CPic::effective_irr(int which) const {
    const Controller& c = m_ctl[which];
    if (which == SLAVE || c.single_mode) return c.irr;
    // The slave's INT pin is a level on IR2: it asks for service while the slave does.
    uint8_t irr = c.irr;
    if (m_ctl[SLAVE].INT) irr |= 1u << CASCADE_IR;
    return irr;
}

// The input the controller would deliver now, or NONE. Priority runs from the input
// after `lowest_priority` round to it (fixed priority: IR0 highest). In fully nested
// mode an in-service level blocks itself and every lower level; special fully nested
// mode lets a cascade input in service through again for its slave's higher requests;
// special mask mode lets every unmasked level through except those in service.
int CPic::highest_request(const Controller& c) const {
    int which = (&c == &m_ctl[MASTER]) ? MASTER : SLAVE;
    uint8_t pending = effective_irr(which) & static_cast<uint8_t>(~c.imr);
    if (!pending) return NONE;
    for (int k = 0; k < 8; ++k) {
        int irq = (c.lowest_priority + 1 + k) & 7;
        uint8_t bit = static_cast<uint8_t>(1u << irq);
        if (c.isr & bit) {
            if (c.special_mask) continue;
            bool cascade_in = which == MASTER && c.special_fully_nested && !c.single_mode &&
                              (c.cascade & bit);
            if (cascade_in && (pending & bit)) return irq;
            return NONE;
        }
        if (pending & bit) return irq;
    }
    return NONE;
}

void CPic::update_outputs() {
    Controller& s = m_ctl[SLAVE];
    s.INT = !s.poll && highest_request(s) != NONE;
    Controller& m = m_ctl[MASTER];
    m.INT = !m.poll && highest_request(m) != NONE;
    if (m.INT != m_intr) {
        m_intr = m.INT;
        if (m_intr) PIC_LOG(3, "pic::service_master_pic: signalling IRQ(%u)\n",
                            static_cast<unsigned>(highest_request(m)));
        if (m_devices) m_devices->set_INTR(m_intr ? 1 : 0);
    }
}

void CPic::acknowledge(int which, int irq) {
    Controller& c = m_ctl[which];
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    c.irr &= static_cast<uint8_t>(~bit);
    c.irq = static_cast<uint8_t>(irq);
    if (c.auto_eoi) {
        // AEOI: the in-service bit is cleared at the end of the acknowledge at once.
        if (c.rotate_on_aeoi) c.lowest_priority = static_cast<uint8_t>(irq);
    } else {
        c.isr |= bit;
    }
}

void CPic::trigger_irq(unsigned irq) {
    if (irq > 15) {
        m_dbg->panic("pic::trigger_irq: IRQ = %u out of range\n", irq);
        return;
    }
    PIC_LOG(3, "pic::trigger_irq: IRQ = %u (decimal)\n", irq);
    if (irq <= 7)
        m_ctl[MASTER].irr |= static_cast<uint8_t>(1u << irq);
    else
        m_ctl[SLAVE].irr |= static_cast<uint8_t>(1u << (irq - 8));
    update_outputs();
}

void CPic::untrigger_irq(unsigned irq) {
    if (irq > 15) {
        m_dbg->panic("pic::untrigger_irq: IRQ = %u out of range\n", irq);
        return;
    }
    PIC_LOG(2, "pic::untrigger_irq: untriggered IRQ = %u (decimal)\n", irq);
    Controller& c = m_ctl[irq <= 7 ? MASTER : SLAVE];
    uint8_t bit = static_cast<uint8_t>(1u << (irq & 7));
    // A latched request on an unmasked input stays until it is acknowledged.
    if (c.imr & bit) c.irr &= static_cast<uint8_t>(~bit);
    update_outputs();
}

// The INTA sequence (datasheet, "Interrupt Sequence"): the master resolves its highest
// request; for its cascade input the slave supplies the vector. Nothing left to
// deliver gives the spurious IR7 vector without setting an in-service bit.
unsigned char CPic::IAC() {
    Controller& m = m_ctl[MASTER];
    Controller& s = m_ctl[SLAVE];
    if (m_devices) m_devices->set_INTR(0);
    m_intr = false;
    unsigned char vector;
    int irq = highest_request(m);
    if (irq == NONE) {
        vector = static_cast<unsigned char>(m.interrupt_offset + 7);
        PIC_LOG(1, "pic::IAC: spurious interrupt on the master\n");
    } else {
        acknowledge(MASTER, irq);
        bool cascade = !m.single_mode && (m.cascade & (1u << irq));
        if (!cascade) {
            vector = static_cast<unsigned char>(m.interrupt_offset + irq);
        } else {
            int sirq = highest_request(s);
            if (sirq == NONE) {
                vector = static_cast<unsigned char>(s.interrupt_offset + 7);
                PIC_LOG(1, "pic::IAC: spurious interrupt on the slave\n");
            } else {
                acknowledge(SLAVE, sirq);
                vector = static_cast<unsigned char>(s.interrupt_offset + sirq);
            }
        }
    }
    update_outputs();
    return vector;
}

// ---- ports --------------------------------------------------------------------------

uint8_t CPic::read_poll(int which) {
    Controller& c = m_ctl[which];
    c.poll = false;
    int irq = highest_request(c);
    uint8_t word = 0;
    if (irq != NONE) {
        acknowledge(which, irq);
        word = static_cast<uint8_t>(0x80 | irq);
    }
    update_outputs();
    return word;
}

unsigned CPic::io_read(unsigned port, unsigned len) {
    if (len != 1) m_dbg->panic("pic::io_read[%X]: unsupported io_len = %u\n", port, len);
    unsigned value;
    switch (port) {
    case MASTER_CMD:
    case SLAVE_CMD: {
        int which = port == MASTER_CMD ? MASTER : SLAVE;
        const Controller& c = m_ctl[which];
        if (c.poll) {
            value = read_poll(which);
        } else if (c.read_reg_select) {
            value = c.isr;
            PIC_LOG(3, "pic[%s]::io_read[%X]: read %s ISR = %02X\n", kName[which], port,
                    kName[which], value);
        } else {
            value = c.irr;
            PIC_LOG(3, "pic::[%s]io_read[%X]: read %s IRR = %02X\n", kName[which], port,
                    kName[which], value);
        }
        break;
    }
    case MASTER_DATA:
    case SLAVE_DATA: {
        int which = port == MASTER_DATA ? MASTER : SLAVE;
        if (m_ctl[which].poll) {
            value = read_poll(which);
        } else {
            value = m_ctl[which].imr;
            PIC_LOG(3, "pic[%s]::io_read[%X]: read %s IMR = %02X\n", kName[which], port,
                    kName[which], value);
        }
        break;
    }
    default:
        m_dbg->panic("pic::io_read[%X]: unsupported io read from this port\n", port);
        return 0xFFFFFFFFu;
    }
    PIC_LOG(4, "pic::io_read[%X]: value = %02X read\n", port, value);
    return value;
}

void CPic::io_write(unsigned port, unsigned value, unsigned len) {
    if (len != 1) m_dbg->panic("pic::io_write[%X]: unsupported io_len = %u\n", port, len);
    uint8_t v = static_cast<uint8_t>(value);
    PIC_LOG(3, "pic:io_write[%X]: value = %02X\n", port, v);
    switch (port) {
    case MASTER_CMD: write_command(MASTER, v); break;
    case SLAVE_CMD: write_command(SLAVE, v); break;
    case MASTER_DATA: write_data(MASTER, v); break;
    case SLAVE_DATA: write_data(SLAVE, v); break;
    default: m_dbg->panic("pic::io_write[%X]: port unsupported by PIC\n", port); break;
    }
}

void CPic::non_specific_eoi(int which, bool rotate) {
    Controller& c = m_ctl[which];
    // Clears the highest-priority in-service bit, the one being served.
    for (int k = 0; k < 8; ++k) {
        int irq = (c.lowest_priority + 1 + k) & 7;
        if (c.isr & (1u << irq)) {
            c.isr &= static_cast<uint8_t>(~(1u << irq));
            if (rotate) c.lowest_priority = static_cast<uint8_t>(irq);
            return;
        }
    }
}

void CPic::write_command(int which, uint8_t v) {
    Controller& c = m_ctl[which];
    const unsigned port = kCmdPort[which];
    if (v & 0x10) {
        // ICW1 (datasheet, "Initialization Command Words"): the edge-sense latches and
        // the mask are cleared, IR7 gets the lowest priority, special mask mode is
        // cleared and status reads select IRR; without IC4 every ICW4 function is 0.
        PIC_LOG(1,
                which == MASTER
                    ? "pic[master]::io_write[20]: init command 1 found, requires 4 = %u, cascade mode = %u (0 = cascade,1 = single)\n"
                    : "pic[slave]::io_write[A0]: init command 1 found, requires 4 = %u, cascade mode = %u (0 = cascade, 1 = single)\n",
                v & 1u, (v >> 1) & 1u);
        c.in_init = true;
        c.requires_4 = v & 1;
        c.single_mode = (v >> 1) & 1;
        c.byte_expected = 2;
        c.imr = 0;
        c.isr = 0;
        c.irr = 0;
        c.read_reg_select = 0;
        c.special_mask = false;
        c.poll = false;
        c.lowest_priority = 7;
        c.auto_eoi = 0;
        c.special_fully_nested = 0;
        c.buffered_mode = 0;
        c.master_slave = 0;
        c.rotate_on_aeoi = false;
        update_outputs();
        if (c.single_mode)
            m_dbg->panic(which == MASTER ? "pic[master]::io_write[20]: init command: single mode\n"
                                         : "pic[slave]::io_write[A0]: init command: single mode\n");
        return;
    }
    if ((v & 0x18) == 0x08) {
        // OCW3.
        if (v & 0x02) c.read_reg_select = v & 1;
        if (v & 0x40) c.special_mask = (v & 0x20) != 0;
        if (v & 0x04) c.poll = true;
        update_outputs();
        return;
    }
    // OCW2: bits 7-5 are R, SL, EOI; bits 2-0 the level when SL is set.
    const int level = v & 7;
    switch (v >> 5) {
    case 1: non_specific_eoi(which, false); break;                           // 20h
    case 3: c.isr &= static_cast<uint8_t>(~(1u << level)); break;            // 60h-67h
    case 5: non_specific_eoi(which, true); break;                            // A0h
    case 7:                                                                  // E0h-E7h
        c.isr &= static_cast<uint8_t>(~(1u << level));
        c.lowest_priority = static_cast<uint8_t>(level);
        break;
    case 6: c.lowest_priority = static_cast<uint8_t>(level); break;          // C0h-C7h
    case 4: c.rotate_on_aeoi = true; break;                                  // 80h
    case 0: c.rotate_on_aeoi = false; break;                                 // 00h
    default:                                                                 // 40h: no operation
        PIC_LOG(1, "pic[%s]::io_write[%X]: unexpected value = %02X written to port\n",
                kName[which], port, v);
        break;
    }
    update_outputs();
}

void CPic::write_data(int which, uint8_t v) {
    Controller& c = m_ctl[which];
    const unsigned port = kDataPort[which];
    if (c.in_init) {
        switch (c.byte_expected) {
        case 2:
            c.interrupt_offset = v & 0xF8;
            PIC_LOG(1, "pic[%s]::io_write[%X]: init command 2 = %02X, offset = INT %02x\n",
                    kName[which], port, v, c.interrupt_offset);
            // A single controller has no ICW3 (datasheet, ICW1 SNGL).
            if (!c.single_mode) {
                c.byte_expected = 3;
            } else if (c.requires_4) {
                c.byte_expected = 4;
            } else {
                c.in_init = false;
            }
            return;
        case 3:
            PIC_LOG(1, "pic[%s]::io_write[%X]: init command 3 = %02X\n", kName[which], port, v);
            c.cascade = v;
            if (c.requires_4)
                c.byte_expected = 4;
            else
                c.in_init = false;
            return;
        case 4:
            PIC_LOG(1, "pic[%s]::io_write[%X]: init command 4 = %02X, %s, %s\n", kName[which],
                    port, v, (v & 2) ? "auto EOI" : "normal EOI interrupt",
                    (v & 1) ? "80x86 mode" : "not 80x86 mode");
            c.in_init = false;
            c.auto_eoi = (v >> 1) & 1;
            c.master_slave = (v >> 2) & 1;
            c.buffered_mode = (v >> 3) & 1;
            c.special_fully_nested = (v >> 4) & 1;
            update_outputs();
            if (!(v & 1)) {
                if (which == MASTER)
                    m_dbg->panic("pic[master]::io_write[21]: init command 4 = %02X -- not 80x86 mode\n", v);
                else
                    m_dbg->panic("pic[slave]::io_write[A1]: not 80x86 mode\n");
            }
            return;
        default:
            c.in_init = false;
            m_dbg->panic("pic[%s]::io_write[%X]: expecting bad init command %02X\n", kName[which],
                         port, static_cast<unsigned>(c.byte_expected));
            break;
        }
    }
    // OCW1: the mask. Masking never discards requests already latched in IRR.
    c.imr = v;
    PIC_LOG(3, "pic[%s]::io_write[%X]: setting %s pic IMR to %02X\n", kName[which], port,
            kName[which], v);
    update_outputs();
}
