/*
 * Emulates the primary IDE channel: a master disk and a slave that is a disk or CD-ROM, on ports
 * 1F0h-1F7h and 3F6h with IRQ 14. Task-file writes go to both drive records, while m_selected
 * picks which one answers reads, takes commands and moves data. Command outcomes go through
 * finish, which holds BSY and lets the drive's timer publish the final status and interrupt after
 * hdd_command_delay. Data-port traffic fills or drains d.buffer. data_in_done and data_out_done
 * then step to the next sector, or hand a finished 12-byte packet to packet_command. init must run
 * before any I/O, and destroy unregisters the handlers and deletes the object.
 */
#include "devices/ide/ide.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/vm_options.h"
#include "devices/storage/hdd_image.h"
#include "vm/vdbg.h"

// The same nine ports are registered for read and write in init and released together in destroy.
static const unsigned kPorts[] = {0x1F0, 0x1F1, 0x1F2, 0x1F3, 0x1F4, 0x1F5, 0x1F6, 0x1F7, 0x3F6};

CHardDrive::CHardDrive(IVDbgManager* dbg, const CVMSessionOptions& options) : CPortDevice(dbg), m_options(options) {}

// The geometry file names the data file. The data file's size must equal cylinders × heads ×
// sectors × 512 exactly: for example, 1024/16/63 needs 1032192 sectors, which is 528482304 bytes.
bool CHardDrive::open_disk(Drive& d, const std::string& info_path, std::string* error) {
    HddGeometry g;
    std::string data;
    if (!read_hdd_geometry(info_path, &g, &data, error)) return false;
    const uint32_t c = g.cylinders, h = g.heads, s = g.sectors;
    const std::filesystem::path p(data);
    if (!d.file.open(p.string(), error)) {
        *error = "data file " + *error;
        return false;
    }
    // The product is formed in 64 bits so large geometries cannot overflow before the size
    // comparison.
    uint64_t sectors = static_cast<uint64_t>(c) * h * s;
    if (d.file.size() != sectors * 512) {
        std::ostringstream m;
        m << "data file '" << p.string() << "' holds " << d.file.size() << " bytes, but the geometry " << c << "/"
          << h << "/" << s << " in '" << info_path << "' needs " << sectors * 512
          << (d.file.size() < sectors * 512 ? " (image too short)" : " (image larger than the geometry)");
        *error = m.str();
        d.file.close();
        return false;
    }
    d.cylinders = static_cast<uint32_t>(c);
    d.heads = d.cur_heads = static_cast<uint32_t>(h);
    d.spt = d.cur_spt = static_cast<uint32_t>(s);
    d.total = sectors;
    return true;
}

// Drive kinds come from the session options. The debugger is told about the device even when no
// drive exists.
void CHardDrive::init(IDeviceManager* manager) {
    CPortDevice::init(manager);
    const ide_options_t& master = m_options.ide[0];
    const ide_options_t& slave = m_options.ide[1];
    if (master.present) m_drive[0].kind = Kind::Disk;
    if (slave.present) m_drive[1].kind = slave.is_cdrom ? Kind::CdRom : Kind::Disk;
    // The IDE debugger's CD-ROM button acts on this device while it exists.
    m_vd_handle = m_dbg->get_vdebugger_handle(IDVD_IdeVirtualDebugger);
    m_dbg->send_event_u(m_vd_handle, 0, this);
    // With no drive, no ports, IRQ or timers are registered, and m_registered stays false so
    // destroy skips unregistering.
    if (!exists(0) && !exists(1)) return;

    manager->register_irq(14, "Hard Drive 0");
    for (unsigned p : kPorts) manager->register_io_read_handler(this, p);
    for (unsigned p : kPorts) manager->register_io_write_handler(this, p);
    m_registered = true;
    // Both records get their own timer, even one without a drive, so timer() can match completions
    // by index.
    for (Drive& d : m_drive) d.timer = manager->register_timer(this, m_options.hdd_command_delay, 0, 0);

    static const char* const names[2] = {"IDE primary master", "IDE primary slave"};
    for (unsigned n = 0; n < 2; ++n) {
        Drive& d = m_drive[n];
        if (d.kind == Kind::Disk) {
            DEVICE_LOG(m_options.dbg.disk, 1, "IDE::init: Opening image for device %u\n", n);
            std::string why;
            // A failed open leaves ready false. The reset below then shows status 0 for that disk
            // and every command aborts.
            d.ready = open_disk(d, m_options.ide[n].path, &why);
            if (!d.ready) report_medium_problem(m_dbg, names[n], why);
        } else if (d.kind == Kind::CdRom) {
            if (m_options.dbg.cdrom) m_dbg->log_printf("IDE::init: Experimental CDROM on target 1\n");
            if (slave.inserted)
                insert_cdrom(1);
            else if (m_options.dbg.cdrom)
                m_dbg->log_printf("IDE::init: Media not present in CD-ROM drive\n");
        }
    }
    // The reset runs after the images open so each drive's status reflects whether its medium is
    // usable.
    reset();
}

// Pending delayed completions are cancelled so they cannot land after the reset. Error 1 is the
// "no error" diagnostic code, and multiple count 128 is the power-on value.
void CHardDrive::reset() {
    for (Drive& d : m_drive) {
        if (d.kind == Kind::None) continue;
        if (d.timer >= 0 && m_devices) m_devices->deactivate_timer(static_cast<unsigned>(d.timer));
        d.delayed = false;
        d.command = 0;
        d.index = d.buffer_len = 0;
        d.multiple = 128;
        d.lba = false;
        d.nien = false;
        d.cur_heads = d.heads;
        d.cur_spt = d.spt;
        d.error = 1;  // diagnostic code: no error
        set_signature(d);
        d.status = (d.kind == Kind::Disk && !d.ready) ? 0 : DRDY | DSC;
    }
    m_selected = 0;
    m_reset_asserted = false;
}

// The object deletes itself, so nothing may use it after this call.
void CHardDrive::destroy() {
    m_dbg->send_event_u(m_vd_handle, 1, nullptr);
    close_harddrive();
    if (m_registered && m_devices) {
        for (unsigned p : kPorts) m_devices->unregister_io_read_handler(this, p);
        for (unsigned p : kPorts) m_devices->unregister_io_write_handler(this, p);
        m_devices->unregister_irq(14, "Hard Drive 0");
    }
    for (Drive& d : m_drive)
        if (d.timer >= 0 && m_devices) m_devices->deactivate_timer(static_cast<unsigned>(d.timer));
    delete this;
}

void CHardDrive::close_harddrive() {
    for (Drive& d : m_drive) d.file.close();
}

// Also sets sector count and sector to 1, the values left after a reset or diagnostic.
void CHardDrive::set_signature(Drive& d) {
    // ATA-4 9.1: after a reset or EXECUTE DEVICE DIAGNOSTIC a packet device leaves
    // 14h/EBh in the cylinder registers, a disk 0.
    d.head = 0;
    d.nsector = 1;
    d.sector = 1;
    d.cylinder = d.kind == Kind::CdRom ? 0xEB14 : 0;
}

// ---- completion, interrupts --------------------------------------------------------

void CHardDrive::raise_irq(Drive& d) {
    // NIEN, set from the device-control register, suppresses the interrupt for that drive.
    if (!d.nien && m_devices) m_devices->trigger_irq(14);
}

// The command's outcome becomes visible after the command delay: BSY until then.
void CHardDrive::finish(Drive& d, uint8_t status, bool irq) {
    // A zero delay, or a drive without a timer, publishes the status at once.
    unsigned delay = m_options.hdd_command_delay;
    if (delay == 0 || d.timer < 0 || !m_devices) {
        d.status = status;
        if (irq) raise_irq(d);
        return;
    }
    // Only DSC shows early. DRQ and ERR stay hidden behind BSY until timer() applies status_after.
    d.status = BSY | (status & DSC);
    d.status_after = status;
    d.irq_after = irq;
    d.delayed = true;
    m_devices->activate_timer(static_cast<unsigned>(d.timer), delay, 0);
}

// Each drive owns its own timer index, so only the drive whose delay expired is updated.
void CHardDrive::timer(int index) {
    for (Drive& d : m_drive) {
        if (d.timer != index || !d.delayed) continue;
        d.delayed = false;
        d.status = d.status_after;
        if (d.irq_after) raise_irq(d);
    }
}

void CHardDrive::abort_command(Drive& d, uint8_t error) {
    d.command = 0;
    d.error = error;
    d.index = d.buffer_len = 0;
    d.bytes_left = d.drq_left = 0;
    // An unready disk reports ERR without DRDY.
    uint8_t base = (d.kind == Kind::Disk && !d.ready) ? 0 : DRDY | DSC;
    finish(d, base | ERR, true);
}

// ---- registers ---------------------------------------------------------------------

unsigned CHardDrive::io_read(unsigned port, unsigned len) {
    // Every register read goes to the drive chosen by the last DEV bit written to 1F6h.
    Drive& d = sel();
    unsigned value = 0;
    const bool absent = !exists(m_selected);
    if (port == 0x1F0) {
        // The data port delivers bytes only in a data phase: DRQ set and BSY clear. Other reads
        // return 0.
        if (!absent && (d.status & DRQ) && !(d.status & BSY))
            value = data_in(d, len);
        else
            DEVICE_LOG(m_options.dbg.disk, 1, "IDE::io_read[1F0]: ???????? I/O read with drq == 0, last command was %02Xh\n", d.command);
    } else if (len != 1) {
        m_dbg->log_printf("IDE::io_read: %u-bit read from %04x, only the data port is wider than 8 bits\n", len * 8,
                          port);
        // Any 16- or 32-bit access to an 8-bit register reads as all ones.
        value = 0xFFFFFFFFu;
    } else if (absent) {
        // With the other device answering, a read of an absent device's registers
        // returns 0 (ATA-4 9.16.1: the master answers for an absent slave's status).
        value = 0;
    } else {
        switch (port) {
        case 0x1F1: value = d.error; break;
        case 0x1F2: value = d.nsector; break;
        case 0x1F3: value = d.sector; break;
        case 0x1F4: value = d.cylinder & 0xFF; break;
        case 0x1F5: value = d.cylinder >> 8; break;
        // Rebuilds the register from its parts. For example, slave, LBA mode, head 3 gives
        // A0h|40h|10h|3 = F3h.
        case 0x1F6: value = 0xA0u | (d.lba ? 0x40u : 0u) | (m_selected << 4) | d.head; break;
        case 0x1F7:
        case 0x3F6:
            value = d.status;
            // Only the primary status port acknowledges the interrupt. The alternate status at
            // 3F6h leaves it pending.
            if (port == 0x1F7 && m_devices) m_devices->untrigger_irq(14);  // reading status clears INTRQ
            d.status &= static_cast<uint8_t>(~IDX);
            // A ready disk shows the index bit on every tenth status read (the 10th, the 20th, and
            // so on), and the next read clears it.
            if (d.kind == Kind::Disk && ++d.status_reads % 10 == 0 && d.ready) d.status |= IDX;
            break;
        default: break;
        }
    }
    DEVICE_LOG(m_options.dbg.disk, 4, "IDE::io_read: %u-bit read from %04x = %08x {%s}\n", len * 8, port, value,
            d.kind == Kind::CdRom ? "CD-ROM" : "DISK");
    return value;
}

void CHardDrive::io_write(unsigned port, unsigned value, unsigned len) {
    DEVICE_LOG(m_options.dbg.disk, 4, "IDE::io_write: %u-bit write to %04x = %08x {%s}\n", len * 8, port, value,
            sel().kind == Kind::CdRom ? "CD-ROM" : "DISK");
    // Data written outside DRQ, while BSY, or to an absent device is dropped.
    if (port == 0x1F0) {
        Drive& d = sel();
        if (exists(m_selected) && (d.status & DRQ) && !(d.status & BSY)) data_out(d, value, len);
        return;
    }
    const uint8_t v = static_cast<uint8_t>(value);
    switch (port) {
    // Task-file registers are latched by both devices alike, so a later DEV change keeps the
    // values already written.
    case 0x1F1: for (Drive& d : m_drive) d.features = v; break;
    case 0x1F2: for (Drive& d : m_drive) d.nsector = v; break;
    case 0x1F3: for (Drive& d : m_drive) d.sector = v; break;
    case 0x1F4: for (Drive& d : m_drive) d.cylinder = static_cast<uint16_t>((d.cylinder & 0xFF00) | v); break;
    case 0x1F5: for (Drive& d : m_drive) d.cylinder = static_cast<uint16_t>((d.cylinder & 0x00FF) | (v << 8)); break;
    case 0x1F6:
        if ((v & 0xA0) != 0xA0) DEVICE_LOG(m_options.dbg.disk, 1, "IDE::io_write[1F6]: val = %02X not 1x1xxxxxb\n", v);
        for (Drive& d : m_drive) {
            d.head = v & 0x0F;
            d.lba = (v & 0x40) != 0;
        }
        m_selected = (v >> 4) & 1;
        break;
    case 0x1F7:
        // Commands to an absent device are ignored, except EXECUTE DEVICE DIAGNOSTIC, which the
        // master answers.
        if (exists(m_selected) || v == 0x90) command(v);
        break;
    case 0x3F6: {
        bool srst = (v & 0x04) != 0;
        sel().nien = (v & 0x02) != 0;
        // SRST acts on its edges. Setting it starts the reset and clearing it completes it, so
        // rewriting the same value does nothing.
        if (srst != m_reset_asserted) soft_reset(srst);
        break;
    }
    default: break;
    }
}

// No interrupt is raised on either edge. The host polls BSY until release restores the signature
// and the ready status.
void CHardDrive::soft_reset(bool asserted) {
    m_reset_asserted = asserted;
    for (Drive& d : m_drive) {
        if (d.kind == Kind::None) continue;
        if (asserted) {
            DEVICE_LOG(m_options.dbg.disk, 1, "IDE::io_write: HARD DRIVE RESET\n");
            if (d.timer >= 0 && m_devices) m_devices->deactivate_timer(static_cast<unsigned>(d.timer));
            d.delayed = false;
            d.status = BSY | DSC;
            d.error = 1;
            d.command = 0;
            d.index = d.buffer_len = 0;
            d.bytes_left = d.drq_left = 0;
            d.lba = false;
            d.multiple = 128;
        } else {
            set_signature(d);
            d.status = (d.kind == Kind::Disk && !d.ready) ? 0 : DRDY | DSC;
            DEVICE_LOG(m_options.dbg.disk, 1, "IDE::io_write: Reset complete {%s}\n", d.kind == Kind::CdRom ? "CD-ROM" : "DISK");
        }
    }
}

// ---- ATA commands ------------------------------------------------------------------

void CHardDrive::command(uint8_t cmd) {
    Drive& d = sel();
    DEVICE_LOG(m_options.dbg.disk, 1, "IDE::io_write[1F7]: written value = %02X --> command = %02X\n", cmd, (cmd & 0xF0) == 0x10 ? 0x10 : cmd);
    // The busy check comes before any state change, so the running command's buffer and registers
    // stay intact.
    if (d.status & BSY) {
        // ATA-4 9.x: a command written while BSY is undefined; the drive ignores it.
        m_dbg->log_printf("IDE::io_write[1F7]: command sent, controller BUSY\n");
        return;
    }
    // Every 1xh opcode is folded into 10h and handled as RECALIBRATE.
    if ((cmd & 0xF0) == 0x10) cmd = 0x10;
    if (m_devices) m_devices->untrigger_irq(14);
    d.command = cmd;
    d.index = d.buffer_len = 0;
    d.block_done = 0;
    d.status &= static_cast<uint8_t>(~(ERR | DRQ));

    if (cmd == 0x90) {  // EXECUTE DEVICE DIAGNOSTIC: both devices report
        for (Drive& x : m_drive) {
            if (x.kind == Kind::None) continue;
            set_signature(x);
            x.error = 0x01;
            x.status = (x.kind == Kind::Disk && !x.ready) ? 0 : DRDY | DSC;
        }
        // The master's diagnostic code becomes 81h when a slave disk is present but unusable. Only
        // the master's completion raises the interrupt.
        m_drive[0].error = exists(1) && m_drive[1].kind == Kind::Disk && !m_drive[1].ready ? 0x81 : 0x01;
        finish(m_drive[0], m_drive[0].status, true);
        return;
    }
    if (d.kind == Kind::CdRom) {
        switch (cmd) {
        case 0xA1: identify_packet(d); return;
        case 0xA0:
            // Feature bits 0-1 request DMA or overlapped packets, neither of which is served.
            if (d.features & 0x03) {
                m_dbg->log_printf("IDE::io_write: PACKET-DMA/overlapped not supported\n");
                abort_command(d);
                return;
            }
            // COD with DRQ asks the host for the 12 packet bytes. data_out collects them and
            // data_out_done passes them to packet_command.
            d.nsector = REASON_COD;
            d.status = DRDY | DSC | DRQ;
            d.buffer_len = 12;
            d.index = 0;
            return;
        case 0x08:  // DEVICE RESET
            set_signature(d);
            d.error &= 0x7F;
            // DEVICE RESET completes with status 0 and no interrupt, leaving the signature for the
            // host to read.
            d.status = 0;
            d.command = 0;
            return;
        case 0xEC:
            // ATA-4 8.12: a packet device aborts IDENTIFY DEVICE and shows its signature.
            set_signature(d);
            abort_command(d);
            return;
        case 0xE5:
            d.nsector = 0xFF;
            finish(d, DRDY | DSC, true);
            return;
        default:
            m_dbg->log_printf("IDE::io_write[1F7]: unknown command 0x%02x\n", cmd);
            abort_command(d);
            return;
        }
    }
    // An unready disk aborts every command from here on. READ/WRITE MULTIPLE also abort while
    // multiple mode is disabled (count 0).
    if (!d.ready || ((cmd == 0xC4 || cmd == 0xC5) && d.multiple == 0)) {
        abort_command(d);
        return;
    }
    switch (cmd) {
    case 0x10:  // RECALIBRATE
        d.error = 0;
        // In LBA mode the cylinder registers hold address bits, so they are left as written.
        if (!d.lba) d.cylinder = 0;
        finish(d, DRDY | DSC, true);
        break;
    case 0xC4:  // READ MULTIPLE: an interrupt per block of the SET MULTIPLE count
    case 0x20:
    case 0x21: {  // READ SECTORS
        uint64_t lba;
        uint8_t err;
        if (!address(d, &lba, &err)) {
            abort_command(d, err);
            break;
        }
        // read_sector checks the address again and aborts on its own failure, so only success
        // reaches the DRQ below.
        if (!read_sector(d)) break;
        d.error = 0;
        // The first sector's DRQ and interrupt come through finish. Later sectors are raised from
        // data_in_done.
        finish(d, DRDY | DSC | DRQ, true);
        break;
    }
    case 0xC5:  // WRITE MULTIPLE
    case 0x30:
    case 0x31: {  // WRITE SECTORS
        uint64_t lba;
        uint8_t err;
        if (d.file.read_only()) {
            abort_command(d);
            break;
        }
        if (!address(d, &lba, &err)) {
            abort_command(d, err);
            break;
        }
        d.error = 0;
        d.buffer_len = 512;
        d.index = 0;
        d.status = DRDY | DSC | DRQ;  // ATA-4 9.8: DRQ for the first sector, no interrupt
        break;
    }
    case 0x40:
    case 0x41: {  // READ VERIFY SECTORS
        uint64_t lba;
        uint8_t err;
        if (!address(d, &lba, &err)) {
            abort_command(d, err);
            break;
        }
        unsigned count = d.nsector ? d.nsector : 256;
        // Verify reads nothing. It moves the task file count-1 times so it ends on the last sector
        // verified.
        for (unsigned i = 0; i + 1 < count; ++i) advance(d);
        d.nsector = 0;
        d.error = 0;
        finish(d, DRDY | DSC, true);
        break;
    }
    case 0x70:  // SEEK
        d.error = 0;
        finish(d, DRDY | DSC, true);
        break;
    case 0x91: {  // INITIALIZE DEVICE PARAMETERS: the CHS translation
        // The head field carries the maximum head number. For example, head 15 sets a 16-head
        // translation.
        unsigned spt = d.nsector, heads = d.head + 1u;
        if (spt == 0) {
            abort_command(d);
            break;
        }
        d.cur_spt = spt;
        d.cur_heads = heads;
        d.error = 0;
        finish(d, DRDY | DSC, true);
        break;
    }
    case 0xEC: identify_disk(d); break;
    case 0xA1:
    case 0xA0:
    case 0xA2: abort_command(d); break;
    case 0xC6: {  // SET MULTIPLE MODE
        unsigned n = d.nsector;
        // Accepts 0 or a power of two up to 128. For example, 16 passes, while 24 fails because 24
        // & 23 = 16.
        if (n > 128 || (n & (n - 1))) {  // 0 disables multiple mode
            DEVICE_LOG(m_options.dbg.disk, 1, "IDE::io_write: set multiple mode: value = 0x%x, sector_count = 0x%x\n", n, d.nsector);
            abort_command(d);
            break;
        }
        d.multiple = n;
        d.error = 0;
        finish(d, DRDY | DSC, true);
        break;
    }
    case 0xE5:  // CHECK POWER MODE: active
        d.nsector = 0xFF;
        d.error = 0;
        finish(d, DRDY | DSC, true);
        break;
    case 0xE7:  // FLUSH CACHE: writes already reached the host file
        d.error = 0;
        finish(d, DRDY | DSC, true);
        break;
    default:
        m_dbg->log_printf("IDE::io_write[1F7]: unknown command 0x%02x\n", cmd);
        abort_command(d);
        break;
    }
}

// The sector the task file names. CHS sector numbers start at 1 (0 aborts), heads
// and cylinders must lie inside the current translation, and the whole transfer must
// lie inside the medium (otherwise IDNF, ATA-4 9.27 "ID not found").
bool CHardDrive::address(Drive& d, uint64_t* lba, uint8_t* err) {
    uint64_t a;
    if (d.lba) {
        a = (static_cast<uint64_t>(d.head) << 24) | (static_cast<uint64_t>(d.cylinder) << 8) | d.sector;
    } else {
        if (d.sector == 0) {
            DEVICE_LOG(m_options.dbg.disk, 1, "IDE::io_write: Read from 0/0/0, aborting command\n");
            *err = ERR_ABRT;
            return false;
        }
        if (d.sector > d.cur_spt || d.head >= d.cur_heads) {
            *err = ERR_IDNF;
            return false;
        }
        a = (static_cast<uint64_t>(d.cylinder) * d.cur_heads + d.head) * d.cur_spt + d.sector - 1;
    }
    unsigned count = d.nsector ? d.nsector : 256;
    if (a + count > d.total) {
        DEVICE_LOG(m_options.dbg.disk, 1, "IDE::calculate_logical_address: %llu out of bounds, %llu sectors\n",
                static_cast<unsigned long long>(a), static_cast<unsigned long long>(d.total));
        *err = ERR_IDNF;
        return false;
    }
    *lba = a;
    return true;
}

// Moves the task file to the next sector (ATA-4 9.27: the registers follow the
// transfer) and counts one sector off.
void CHardDrive::advance(Drive& d) {
    // The count wraps as a byte, so a 256-sector transfer starting at 0 reaches 0 after its last
    // sector.
    d.nsector = static_cast<uint8_t>(d.nsector - 1);
    if (d.lba) {
        // LBA mode increments the 28-bit address, carrying from sector into cylinder and head. For
        // example, sector FFh becomes 00h and the cylinder rises by one.
        uint32_t a = ((static_cast<uint32_t>(d.head) << 24) | (static_cast<uint32_t>(d.cylinder) << 8) | d.sector) + 1;
        d.sector = static_cast<uint8_t>(a);
        d.cylinder = static_cast<uint16_t>(a >> 8);
        d.head = static_cast<uint8_t>((a >> 24) & 0x0F);
        return;
    }
    // CHS mode wraps the sector to 1 after the current sectors per track, then the head after the
    // current head count, then steps the cylinder.
    if (++d.sector > d.cur_spt) {
        d.sector = 1;
        if (++d.head >= d.cur_heads) {
            d.head = 0;
            d.cylinder = static_cast<uint16_t>(d.cylinder + 1);
        }
    }
}

// The address is recomputed from the task file, which advance has moved to the current sector.
bool CHardDrive::read_sector(Drive& d) {
    uint64_t lba;
    uint8_t err;
    if (!address(d, &lba, &err)) {
        abort_command(d, err);
        return false;
    }
    if (!d.file.read(lba * 512, d.buffer, 512)) {
        m_dbg->log_printf("IDE::read_command_data[%X]: could not read() hard drive image file, logical sector was %llu\n",
                          d.command, static_cast<unsigned long long>(lba));
        abort_command(d, ERR_UNC);
        return false;
    }
    d.buffer_len = 512;
    d.index = 0;
    return true;
}

uint32_t CHardDrive::data_in(Drive& d, unsigned len) {
    // Access widths other than 1, 2 or 4 bytes are treated as 16-bit. Bytes are packed
    // little-endian, and bytes past buffer_len read as 0.
    if (len != 1 && len != 2 && len != 4) len = 2;
    uint32_t v = 0;
    for (unsigned i = 0; i < len; ++i) {
        if (d.index < d.buffer_len) v |= static_cast<uint32_t>(d.buffer[d.index]) << (8 * i);
        ++d.index;
        // ATAPI reads are counted against the DRQ block and the whole transfer, not the buffer.
        // Each drained DRQ block calls atapi_next_drq, and a drained 2048-byte buffer loads the
        // next block mid-DRQ.
        if (d.kind == Kind::CdRom && d.command == 0xA0) {
            if (d.drq_left) --d.drq_left;
            if (d.bytes_left) --d.bytes_left;
            if (d.drq_left == 0) {
                atapi_next_drq(d);
                break;
            }
            if (d.index >= d.buffer_len && d.block_transfer) atapi_load_block(d);
            continue;
        }
        // For ATA commands the buffer end is the block boundary.
        if (d.index >= d.buffer_len) {
            data_in_done(d);
            break;
        }
    }
    return v;
}

void CHardDrive::data_in_done(Drive& d) {
    if (d.command == 0x20 || d.command == 0x21 || d.command == 0xC4) {
        advance(d);
        // With sectors remaining, the next sector is loaded at once. The interrupt is raised only
        // where a block ends, and the last sector ends the command without an interrupt.
        if (d.nsector != 0) {
            if (!read_sector(d)) return;
            d.status = DRDY | DSC | DRQ;
            if (block_ends(d)) raise_irq(d);
        } else {
            d.status = DRDY | DSC;
            d.command = 0;
        }
        return;
    }
    // IDENTIFY and the like: the single block has been read.
    d.status = static_cast<uint8_t>(d.status & ~DRQ);
    d.command = 0;
}

void CHardDrive::data_out(Drive& d, uint32_t value, unsigned len) {
    if (len != 1 && len != 2 && len != 4) len = 2;
    // Data goes out only in a data-out phase: a packet being sent, or WRITE SECTORS.
    const bool packet_phase = d.kind == Kind::CdRom && d.command == 0xA0 && d.nsector == REASON_COD;
    const bool write_phase = d.kind == Kind::Disk && (d.command == 0x30 || d.command == 0x31 || d.command == 0xC5);
    if (!packet_phase && !write_phase) return;
    for (unsigned i = 0; i < len && d.index < d.buffer_len; ++i) {
        d.buffer[d.index++] = static_cast<uint8_t>(value >> (8 * i));
        if (d.index >= d.buffer_len) {
            data_out_done(d);
            break;
        }
    }
}

// A filled packet buffer starts the packet command. A filled sector buffer is written at the
// address the task file now names.
void CHardDrive::data_out_done(Drive& d) {
    if (d.kind == Kind::CdRom && d.command == 0xA0) {
        packet_command(d);
        return;
    }
    if (d.command != 0x30 && d.command != 0x31 && d.command != 0xC5) return;
    uint64_t lba;
    uint8_t err;
    if (!address(d, &lba, &err)) {
        abort_command(d, err);
        return;
    }
    if (!d.file.write(lba * 512, d.buffer, 512)) {
        m_dbg->log_printf("IDE::write_command_data[%X]: could not write() hard drive image file '%s'\n", d.command,
                          d.file.path().c_str());
        // A read-only image reports ABRT, and any other write failure reports UNC.
        abort_command(d, d.file.read_only() ? ERR_ABRT : ERR_UNC);
        return;
    }
    advance(d);
    d.index = 0;
    // More sectors keep DRQ up for the next 512 bytes. After the last sector, completion goes
    // through finish with an interrupt.
    if (d.nsector != 0) {
        d.status = DRDY | DSC | DRQ;
        if (block_ends(d)) raise_irq(d);
    } else {
        d.command = 0;
        finish(d, DRDY | DSC, true);
    }
}

// READ/WRITE MULTIPLE move blocks of the SET MULTIPLE count between interrupts (ATA-4
// 8.20, 8.40); the single-sector commands interrupt after every sector.
bool CHardDrive::block_ends(Drive& d) {
    // With a multiple count of 4, interrupts follow blocks 4, 8 and so on. The max() keeps a count
    // of 0 from dividing by zero.
    if (d.command != 0xC4 && d.command != 0xC5) return true;
    return ++d.block_done % std::max(d.multiple, 1u) == 0;
}

// ---- IDENTIFY ----------------------------------------------------------------------

static void put_word(uint8_t* b, unsigned word, unsigned value) {
    // IDENTIFY words are stored little-endian.
    b[word * 2] = static_cast<uint8_t>(value);
    b[word * 2 + 1] = static_cast<uint8_t>(value >> 8);
}

// ATA strings: two characters per word, the first in the high byte.
static void put_string(uint8_t* b, unsigned word, const char* text, unsigned chars, char pad) {
    // Each byte index is XORed with 1, so "AB" stores 'B' then 'A' and the word reads back as 'A'
    // in the high byte. Short text is padded with pad.
    size_t n = strlen(text);
    for (unsigned i = 0; i < chars; ++i) {
        char c = i < n ? text[i] : pad;
        b[word * 2 + (i ^ 1)] = static_cast<uint8_t>(c);
    }
}

void CHardDrive::identify_disk(Drive& d) {
    uint8_t* b = d.buffer;
    memset(b, 0, 512);
    const uint32_t t = static_cast<uint32_t>(d.total);
    // The current cylinder count is the total divided by the current heads × sectors, capped at
    // 65535. For example, 1032192 / (16·63) gives 1024.
    const uint32_t cur_cyl = static_cast<uint32_t>(std::min<uint64_t>(d.total / (d.cur_heads * d.cur_spt), 65535));
    put_word(b, 0, 0x0040);
    put_word(b, 1, d.cylinders);
    put_word(b, 3, d.heads);
    put_word(b, 4, d.spt * 512);
    put_word(b, 5, 512);
    put_word(b, 6, d.spt);
    put_string(b, 10, "ZEL00000000000000001", 20, ' ');
    put_word(b, 20, 3);
    put_word(b, 21, 512);
    put_word(b, 22, 4);
    put_string(b, 23, "A35.0700", 8, ' ');
    char model[48];
    // The number in the model is the size in MiB, total / 2048. For example, 1032192 sectors gives
    // 504.
    snprintf(model, sizeof model, "ZEL THUNDERBOLT-X3 M%03u.8", t / 2048);
    put_string(b, 27, model, 40, ' ');
    put_word(b, 49, 0x0200);  // LBA supported
    put_word(b, 51, 0x0200);
    put_word(b, 52, 0x0200);
    put_word(b, 53, 0x0001);  // words 54-58 valid
    put_word(b, 54, cur_cyl);
    put_word(b, 55, d.cur_heads);
    put_word(b, 56, d.cur_spt);
    // Words 57-58 carry the capacity the current translation reaches, which can be less than words
    // 60-61's total when the division truncates.
    uint32_t cur_cap = cur_cyl * d.cur_heads * d.cur_spt;
    put_word(b, 57, cur_cap & 0xFFFF);
    put_word(b, 58, cur_cap >> 16);
    put_word(b, 60, t & 0xFFFF);
    put_word(b, 61, t >> 16);
    put_word(b, 80, 0x0006);
    put_word(b, 82, 0x4000);
    put_word(b, 83, 0x4000);
    put_word(b, 84, 0x4000);
    put_word(b, 85, 0x4000);
    put_word(b, 87, 0x4000);
    d.buffer_len = 512;
    d.index = 0;
    d.error = 0;
    finish(d, DRDY | DSC | DRQ, true);
}

void CHardDrive::identify_packet(Drive& d) {
    uint8_t* b = d.buffer;
    memset(b, 0, 512);
    put_word(b, 0, 0x85C0);  // ATAPI, CD-ROM, removable, 12-byte packets
    const char serial[] = " VT00001";
    // The serial field is padded with zero bytes, not spaces, past the eight characters given.
    for (unsigned i = 0; i < 20; ++i) b[10 * 2 + (i ^ 1)] = i < sizeof serial - 1 ? static_cast<uint8_t>(serial[i]) : 0;
    put_string(b, 23, "SP-AX3  ", 8, ' ');
    put_string(b, 27, "ZEL ATAPI CD-ROM", 40, ' ');
    put_word(b, 49, 0x0200);
    put_word(b, 53, 3);
    put_word(b, 63, 0x0103);
    put_word(b, 64, 1);
    put_word(b, 65, 180);
    put_word(b, 66, 180);
    put_word(b, 67, 300);
    put_word(b, 68, 180);
    put_word(b, 71, 30);
    put_word(b, 72, 30);
    put_word(b, 80, 30);
    d.buffer_len = 512;
    d.index = 0;
    d.error = 0;
    finish(d, DRDY | DSC | DRQ, true);
}
