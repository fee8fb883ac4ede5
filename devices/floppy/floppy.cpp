/*
 * Emulates a floppy controller on ports 3F2h-3F7h with two drives, each backed by an image file.
 * Bytes written to 3F5h collect in m_command until command_size of them arrive, and then execute
 * runs the command. Seek, recalibrate, read ID, delayed abnormal ends and DOR resets finish in
 * timer after the configured delay, which posts results and raises IRQ 6. Read and write data move
 * 512-byte sectors through m_buffer over DMA channel 2 via dma_write and dma_read, and the DMA
 * terminal count ends the transfer. m_msr tracks the phase: RQM alone accepts commands,
 * RQM|DIO|BUSY offers results, and BUSY (with DIO on reads) means executing.
 */
#include "devices/floppy/floppy.h"

#include <cstring>
#include <string>

#include "config/vm_options.h"
#include "vm/vdbg.h"

namespace {
// The registered ports are DOR (3F2h), 3F3h (reads 0), main status and data rate (3F4h), data FIFO
// (3F5h), and disk change and data rate (3F7h).
const unsigned kPorts[] = {0x3F2, 0x3F3, 0x3F4, 0x3F5, 0x3F7};
// Status register bits (82077AA datasheet, status registers 0-3).
constexpr uint8_t ST0_ABNORMAL = 0x40, ST0_INVALID = 0x80, ST0_SEEK_END = 0x20, ST0_NOT_READY = 0x08;
constexpr uint8_t ST1_NOT_WRITABLE = 0x02, ST1_NO_DATA = 0x04;
constexpr uint8_t MSR_RQM = 0x80, MSR_DIO = 0x40, MSR_BUSY = 0x10;

// Gives the total byte count including the opcode. Masking with 1Fh drops the MT, MFM and SK bits,
// so E6h counts as read data (9 bytes). Parameterless commands such as sense interrupt status,
// version and lock take the default 1.
unsigned command_size(uint8_t op) {
    switch (op & 0x1F) {
    case 0x03: return 3;  // specify
    case 0x0F: return 3;  // seek
    case 0x04: return 2;  // sense drive status
    case 0x07: return 2;  // recalibrate
    case 0x12: return 2;  // perpendicular mode
    case 0x0A: return 2;  // read ID
    case 0x13: return 4;  // configure
    case 0x05:            // write data
    case 0x06: return 9;  // read data
    default: return 1;
    }
}
}  // namespace

// An image that already has a type is left unchanged. Types 1-4 give 18, 36, 9 and 15 sectors per
// track on 80 tracks and 2 heads. Example: type 1 is 80*2*18 = 2880 sectors, which is 1,474,560
// bytes.
bool floppy_image_t::initialize(uint32_t media_type) {
    if (type) return true;
    static const uint32_t spt[5] = {0, 18, 36, 9, 15};
    if (media_type < 1 || media_type > 4) return false;
    type = media_type;
    tracks = 80;
    heads = 2;
    sectors_per_track = spt[media_type];
    total_sectors = tracks * heads * sectors_per_track;
    return true;
}

CFloppy::CFloppy(IVDbgManager* dbg, CVMSessionOptions& options) : CPortDevice(dbg), m_options(options) {}

void CFloppy::init(IDeviceManager* manager) {
    CPortDevice::init(manager);
    DEVICE_LOG(m_options.dbg.floppy, 1, "FLOPPY: CFloppy::init()\n");
    manager->register_irq(6, "Floppy Drive");
    for (unsigned p : kPorts) manager->register_io_read_handler(this, p);
    for (unsigned p : kPorts) manager->register_io_write_handler(this, p);
    for (unsigned d = 0; d < 2; ++d) {
        const floppy_options_t& o = m_options.floppy[d];
        if (!o.type) continue;
        // An unknown type is reported, and the drive stays unset and is not counted in m_drives.
        if (!m_media[d].initialize(o.type)) {
            report_medium_problem(m_dbg, d ? "floppy B" : "floppy A",
                                  "unknown media type " + std::to_string(o.type) + " (1-4 are known)");
            continue;
        }
        ++m_drives;
        // initial_status 1 inserts the medium now, which opens and size-checks the image.
        if (o.initial_status == 1) set_media_status(d, true);
    }
    // If the handle is negative, start_delay calls timer directly and completes the command with
    // no delay.
    m_timer = manager->register_timer(this, m_options.floppy_command_delay, 0, 0);
    DEVICE_LOG(m_options.dbg.floppy, 1, "theApp.g_options.floppy_command_delay = %u\n", m_options.floppy_command_delay);
    // The floppy debugger's media buttons act on this device while it exists.
    m_vd_handle = m_dbg->get_vdebugger_handle(IDVD_FloppyVirtualDebugger);
    m_dbg->send_event_u(m_vd_handle, 0, this);
}

// Ends with delete this, so the object must not be used after the call. Port and IRQ
// unregistration happens only when a device manager was attached.
void CFloppy::destroy() {
    m_dbg->send_event_u(m_vd_handle, 1, nullptr);
    // No bus activity here: the DMA controller may already be gone.
    for (floppy_image_t& m : m_media) m.file.close();
    if (m_devices) {
        for (unsigned p : kPorts) m_devices->unregister_io_read_handler(this, p);
        for (unsigned p : kPorts) m_devices->unregister_io_write_handler(this, p);
        m_devices->unregister_irq(6, "Floppy Drive");
    }
    if (m_devices && m_timer >= 0) m_devices->deactivate_timer(static_cast<unsigned>(m_timer));
    delete this;
}

// Returns whether a medium is present afterwards. A request matching the current state returns at
// once, without setting disk change. Insertion needs an initialized type and an image of exactly
// total_sectors*512 bytes. Example: type 3 needs 80*2*9*512 = 737,280 bytes. A failed insertion
// leaves the drive empty, with disk change unset.
bool CFloppy::set_media_status(unsigned drive, bool inserted) {
    if (drive > 1) return false;
    floppy_image_t& m = m_media[drive];
    if (inserted == m.present) return m.present;
    if (inserted) {
        const floppy_options_t& o = m_options.floppy[drive];
        DEVICE_LOG(m_options.dbg.floppy, 1, "FLOPPY::evaluate_media: drive %u, type %u, path \"%s\"\n", drive, o.type, o.path);
        if (!m.type) return false;
        const char* name = drive ? "floppy B" : "floppy A";
        std::string why;
        if (!m.file.open(o.path, &why)) {
            report_medium_problem(m_dbg, name, why);
            return false;
        }
        uint64_t want = static_cast<uint64_t>(m.total_sectors) * 512;
        if (m.file.size() != want) {
            report_medium_problem(m_dbg, name,
                                  "'" + std::string(o.path) + "' holds " + std::to_string(m.file.size()) +
                                      " bytes, but media type " + std::to_string(m.type) + " needs " +
                                      std::to_string(want));
            m.file.close();
            return false;
        }
        m.present = true;
    } else {
        m.file.close();
        m.present = false;
    }
    m_dir |= 0x80;  // disk changed
    // The session keeps the drive's state: the configuration is written back at close.
    m_options.floppy[drive].initial_status = m.present ? 1 : 0;
    return m.present;
}

// A hardware reset also sets DOR to 0Ch (out of reset, IRQ/DMA gate on, drive 0, motors off) and
// flags disk change. The soft reset that ends a DOR reset passes false and keeps DOR. DRQ on
// channel 2 is dropped either way.
void CFloppy::reset_controller(bool hardware) {
    DEVICE_LOG(m_options.dbg.floppy, 1, "FLOPPY: CFloppy::reset()\n");
    m_data_rate = 0;
    m_command_complete = true;
    m_command_index = m_command_size = 0;
    m_pending = 0;
    m_result_index = m_result_size = 0;
    m_msr = MSR_RQM;
    if (hardware) {
        m_dor = 0x0C;
        m_dir |= 0x80;
    }
    memset(m_cylinder, 0, sizeof m_cylinder);
    memset(m_head, 0, sizeof m_head);
    memset(m_sector, 0, sizeof m_sector);
    m_buffer_index = 0;
    m_sense_count = 0;
    if (m_devices) m_devices->drq(2, 0);
}

// ---- ports -------------------------------------------------------------------------

unsigned CFloppy::io_read(unsigned port, unsigned len) {
    if (len > 1) m_dbg->log_printf("floppy: io read from address %08x, len=%u\n", port, len);
    unsigned v = 0;
    switch (port) {
    case 0x3F2: v = m_dor; break;
    case 0x3F3: v = 0; break;
    case 0x3F4: v = m_msr; break;
    // Each read takes the next result byte. After the last one, m_result_size goes back to 0 and
    // MSR to RQM, so the next command byte is accepted.
    case 0x3F5:
        if (m_result_size == 0) {
            // Reading with no result pending returns the last byte (the 82077AA does
            // not stall the bus); log it as the guest's protocol error.
            DEVICE_LOG(m_options.dbg.floppy, 1, "floppy: diskette controller:port3f5: no results to read\n");
            v = m_result[0];
            break;
        }
        v = m_result[m_result_index++];
        if (m_result_index >= m_result_size) {
            m_result_size = m_result_index = 0;
            m_msr = MSR_RQM;
        }
        break;
    // Only bit 7, disk change, is live; the other bits read as 1, giving FFh after a change and
    // 7Fh otherwise.
    case 0x3F7: v = (m_dir & 0x80) | 0x7F; break;
    default: break;
    }
    DEVICE_LOG(m_options.dbg.floppy, 1, "floppy: [%04x] --> 0x%02x\n", port, v);
    return v;
}

void CFloppy::io_write(unsigned port, unsigned value, unsigned len) {
    if (len > 1) m_dbg->log_printf("floppy: io write to address %08x, len=%u\n", port, len);
    const uint8_t v = static_cast<uint8_t>(value);
    DEVICE_LOG(m_options.dbg.floppy, 1, "floppy: [%04x] <== %02x\n", port, v);
    switch (port) {
    case 0x3F2: {
        if (!(v & 0x08)) DEVICE_LOG(m_options.dbg.floppy, 1, "floppy: DMA and interrupt capabilities disabled\n");
        // Reset starts only when DOR bit 2 goes from 1 to 0. Until the timer runs with pending
        // FEh, command_byte refuses bytes. That timer run also queues the four sense-interrupt
        // results.
        bool entering_reset = (m_dor & 0x04) && !(v & 0x04);
        m_dor = v;
        if (entering_reset) {
            if (m_devices) m_devices->drq(2, 0);
            m_msr = MSR_BUSY;
            m_result_size = m_result_index = 0;
            m_command_complete = true;
            m_pending = 0xFE;
            if (m_devices && m_timer >= 0)
                m_devices->activate_timer(static_cast<unsigned>(m_timer), m_options.floppy_command_delay, 0);
        }
        break;
    }
    case 0x3F4:  // data rate select
        m_data_rate = v & 3;
        break;
    case 0x3F5: command_byte(v); break;
    // Both 3F4h and 3F7h writes set the data rate from the low two bits only.
    case 0x3F7: m_data_rate = v & 3; break;
    default: break;
    }
}

// The first byte after a finished command sets the expected length, and execute runs when the
// count reaches it. Example: a seek is 0Fh, then the drive/head byte, then the cylinder; execute
// runs on the third write.
void CFloppy::command_byte(uint8_t value) {
    DEVICE_LOG(m_options.dbg.floppy, 2, "floppy: command = %02x\n", value);
    if (m_pending == 0xFE || !(m_msr & MSR_RQM) || (m_msr & MSR_DIO)) {
        // Not ready for a command byte (reset, execution or result phase): the
        // controller does not take it (82077AA, main status RQM/DIO).
        DEVICE_LOG(m_options.dbg.floppy, 1, "floppy: io: 3f5: byte %02x written while not accepting commands\n", value);
        return;
    }
    if (m_command_complete) {
        m_command[0] = value;
        m_command_complete = false;
        m_command_index = 1;
        m_msr = MSR_RQM | MSR_BUSY;
        m_command_size = command_size(value);
    } else {
        m_command[m_command_index++] = value;
    }
    if (m_command_index >= m_command_size) {
        m_command_complete = true;
        execute();
    }
}

// Callers pass at most 7 bytes. Setting DIO with RQM lets io_read hand them out.
void CFloppy::result_phase(const uint8_t* bytes, unsigned n) {
    memcpy(m_result, bytes, n);
    m_result_index = 0;
    m_result_size = n;
    m_msr = MSR_RQM | MSR_DIO | MSR_BUSY;
}

// Without a timer the completion runs synchronously, so results and the interrupt are ready before
// this returns.
void CFloppy::start_delay(uint8_t pending) {
    m_pending = pending;
    m_msr = MSR_BUSY | MSR_DIO;
    if (m_devices && m_timer >= 0)
        m_devices->activate_timer(static_cast<unsigned>(m_timer), m_options.floppy_command_delay, 0);
    else
        timer(m_timer);
}

void CFloppy::raise_interrupt() {
    if (m_options.dbg.emulator) m_dbg->log_printf("floppy: trigger_irq()\n");
    // DOR bit 3 gates the IRQ and DRQ lines onto the bus.
    if ((m_dor & 0x08) && m_devices) m_devices->trigger_irq(6);
}

void CFloppy::execute() {
    const uint8_t op = m_command[0];
    // For commands with parameters, the low two bits of the second byte select the drive (0-3);
    // only drives 0 and 1 can hold media.
    const unsigned d = m_command[1] & 3;
    switch (op & 0x1F) {
    case 0x03:  // specify
        DEVICE_LOG(m_options.dbg.floppy, 1, "floppy_command(): specify\n");
        m_msr = MSR_RQM;
        break;
    case 0x04: {  // sense drive status
        uint8_t st3 = static_cast<uint8_t>((m_command[1] & 7) | 0x28);  // two-sided, ready
        if (m_cylinder[d] == 0) st3 |= 0x10;                           // track 0
        if (d < 2 && m_media[d].present && m_media[d].file.read_only()) st3 |= 0x40;
        m_st3 = st3;
        result_phase(&st3, 1);
        break;
    }
    case 0x07:  // recalibrate
        DEVICE_LOG(m_options.dbg.floppy, 1, "floppy_command(): recalibrate drive %u\n", d);
        m_dor = static_cast<uint8_t>((m_dor & ~3) | d);
        m_cylinder[d] = 0;
        start_delay(0x07);
        break;
    // Pops the oldest ST0 from a queue of up to four. Seek or recalibrate completion fills one
    // entry and a reset fills four. Each answer pairs the ST0 with the current cylinder of the
    // drive in its low bits. An empty queue answers 80h, invalid command. IRQ 6 is lowered in both
    // cases.
    case 0x08:  // sense interrupt status
        if (m_sense_count == 0) {
            uint8_t r = ST0_INVALID;
            result_phase(&r, 1);
        } else {
            uint8_t st0 = m_sense_st0[0];
            memmove(m_sense_st0, m_sense_st0 + 1, 3);
            --m_sense_count;
            uint8_t r[2] = {st0, m_cylinder[st0 & 3]};
            DEVICE_LOG(m_options.dbg.floppy, 1, "floppy_command(): sense interrupt status ST0=0x%02x, PCN=0x%02x\n", r[0], r[1]);
            result_phase(r, 2);
        }
        if (m_devices) m_devices->untrigger_irq(6);
        break;
    // The new cylinder and head are stored at once; only the completion interrupt waits for the
    // delay.
    case 0x0F:  // seek
        DEVICE_LOG(m_options.dbg.floppy, 1, "floppy_command(): seek\n");
        m_dor = static_cast<uint8_t>((m_dor & ~3) | d);
        m_head[d] = (m_command[1] >> 2) & 1;
        m_cylinder[d] = m_command[2];
        start_delay(0x0F);
        break;
    case 0x12:  // perpendicular mode
    case 0x13:  // configure
        m_pending = 0;
        m_msr = MSR_RQM;
        break;
    // The result's bit 4 copies the opcode's lock bit: 94h answers 10h and 14h answers 00h.
    case 0x14: {  // lock (94h) / unlock (14h)
        uint8_t r = (op & 0x80) ? 0x10 : 0x00;
        result_phase(&r, 1);
        break;
    }
    case 0x10: {  // version: an enhanced controller (82077AA)
        uint8_t r = 0x90;
        result_phase(&r, 1);
        break;
    }
    case 0x0A:  // read ID
        DEVICE_LOG(m_options.dbg.floppy, 1, "floppy_command(): read ID\n");
        m_dor = static_cast<uint8_t>((m_dor & ~3) | d);
        // With no medium, read ID ends after the delay with ST1 05h (no data plus missing address
        // mark).
        if (d > 1 || !m_media[d].present) {
            abnormal(d, ST1_NO_DATA | 0x01, 0, true);  // missing address mark
            break;
        }
        m_result[0] = 0;
        // 4Ah is an internal pending code, kept apart from opcode 0Ah, that tells timer to post a
        // read ID result.
        start_delay(0x4A);
        break;
    case 0x05:
    case 0x06: read_write(); break;
    default: {
        DEVICE_LOG(m_options.dbg.floppy, 1, "floppy_command(): unknown function [0x%02x]\n", op);
        m_st0 = ST0_INVALID;
        uint8_t r = ST0_INVALID;
        result_phase(&r, 1);
        break;
    }
    }
}

// Abnormal termination with the drive's current address in the result bytes.
void CFloppy::abnormal(unsigned d, uint8_t st1, uint8_t st2, bool delayed) {
    // Builds the 7-byte result: ST0 (abnormal, head, drive, and not ready when the drive has no
    // type), ST1, ST2, then C, H, R and N=2. When delayed, m_result_size stays 0, so the bytes
    // cannot be read until the timer's ABh case posts them. If not delayed, or if there is no
    // timer, they are posted and the interrupt raised at once.
    const unsigned h = m_command[1] >> 2 & 1;
    uint8_t r[7] = {static_cast<uint8_t>(ST0_ABNORMAL | (h << 2) | d | (d > 1 || !m_media[d & 1].type ? ST0_NOT_READY : 0)),
                    st1,
                    st2,
                    m_cylinder[d],
                    static_cast<uint8_t>(h),
                    m_sector[d],
                    2};
    memcpy(m_result, r, 7);
    m_result_size = 0;
    if (delayed) {
        m_pending = 0xAB;
        m_msr = MSR_BUSY | MSR_DIO;
        if (m_devices && m_timer >= 0) {
            m_devices->activate_timer(static_cast<unsigned>(m_timer), m_options.floppy_command_delay, 0);
            return;
        }
    }
    result_phase(r, 7);
    m_pending = 0;
    raise_interrupt();
}

// Takes C, H, R and N from bytes 2-5. Byte 6, the end-of-track sector, is only logged, so a
// transfer runs on until terminal count. Only N=2 (512-byte sectors) is accepted, and sectors are
// numbered from 1, so R=0 fails.
void CFloppy::read_write() {
    const uint8_t op = m_command[0];
    const unsigned d = m_command[1] & 3;
    const unsigned c = m_command[2], h = m_command[3] & 1, s = m_command[4], n = m_command[5];
    m_writing = (op & 0x1F) == 0x05;
    DEVICE_LOG(m_options.dbg.floppy, 1, "floppy_command(): %s data drive %u C/H/S %u/%u/%u eot %u\n", m_writing ? "write" : "read", d, c, h,
            s, m_command[6]);
    m_dor = static_cast<uint8_t>((m_dor & ~3) | d);
    if (!(m_dor & (0x10 << d))) DEVICE_LOG(m_options.dbg.floppy, 1, "floppy_command(): read/write: motor not on\n");
    if (d > 1 || !m_media[d].present) {
        // No drive or no medium: the drive never becomes ready.
        abnormal(d, 0x25, 0x31, false);
        return;
    }
    floppy_image_t& m = m_media[d];
    if (n != 2 || c >= m.tracks || s == 0) {
        abnormal(d, ST1_NO_DATA, 0, true);
        return;
    }
    // A sector past the track moves the drive's address to the track's last sector, and after the
    // delay the command reports ST1 86h.
    if (s > m.sectors_per_track) {
        DEVICE_LOG(m_options.dbg.floppy, 1, "floppy_command: attempt to read/write sector %u, sectors/track=%u\n", s, m.sectors_per_track);
        m_cylinder[d] = static_cast<uint8_t>(c);
        m_head[d] = static_cast<uint8_t>(h);
        m_sector[d] = static_cast<uint8_t>(m.sectors_per_track);
        uint8_t r[7] = {static_cast<uint8_t>(ST0_ABNORMAL | (h << 2) | d), 0x86, 0x00, static_cast<uint8_t>(c),
                        static_cast<uint8_t>(h), static_cast<uint8_t>(m.sectors_per_track), 2};
        memcpy(m_result, r, 7);
        m_pending = 0xAB;
        m_msr = MSR_BUSY | MSR_DIO;
        if (m_devices && m_timer >= 0)
            m_devices->activate_timer(static_cast<unsigned>(m_timer), m_options.floppy_command_delay, 0);
        else
            timer(m_timer);
        return;
    }
    if (m_writing && m.file.read_only()) {
        abnormal(d, ST1_NOT_WRITABLE, 0, true);
        return;
    }
    if (c != m_cylinder[d]) DEVICE_LOG(m_options.dbg.floppy, 1, "floppy io: cylinder request != current cylinder\n");
    m_cylinder[d] = static_cast<uint8_t>(c);
    m_head[d] = static_cast<uint8_t>(h);
    m_sector[d] = static_cast<uint8_t>(s);
    // A read loads the first sector now, so the first DMA byte is ready. A nonzero m_pending marks
    // the transfer active for dma_write and dma_read. DRQ rises only when DOR bit 3 gates it.
    m_xfer_drive = d;
    if (!m_writing) read_buffer(d);
    m_buffer_index = 0;
    m_pending = op;
    m_msr = MSR_BUSY | (m_writing ? 0 : MSR_DIO);
    if ((m_dor & 0x08) && m_devices) m_devices->drq(2, 1);
}

// Computes ((C*2+H)*spt + R-1)*512. Example: type 1 with C=1, H=1, R=3 gives (3*18+2)*512 =
// 28,672.
uint64_t CFloppy::offset_of(unsigned d) const {
    const floppy_image_t& m = m_media[d];
    return ((static_cast<uint64_t>(m_cylinder[d]) * 2 + m_head[d]) * m.sectors_per_track + m_sector[d] - 1) * 512;
}

bool CFloppy::read_buffer(unsigned d) {
    if (!m_media[d].file.read(offset_of(d), m_buffer, 512)) {
        m_dbg->log_printf("FDD::floppy_xfer: read() on floppy image '%s' failed (partialy?) at offset %llu\n",
                          m_media[d].file.path().c_str(), static_cast<unsigned long long>(offset_of(d)));
        return false;
    }
    return true;
}

// R wraps back to 1 past the last sector and flips the head, and wrapping past head 1 steps the
// cylinder. Example with 18 sectors per track: C0/H0/R18 becomes C0/H1/R1. The cylinder stops at
// tracks (80), one past the last, which the DMA paths treat as the end of the medium.
void CFloppy::advance_sector(unsigned d) {
    const floppy_image_t& m = m_media[d];
    if (++m_sector[d] > m.sectors_per_track) {
        m_sector[d] = static_cast<uint8_t>(m_sector[d] - m.sectors_per_track);
        if (++m_head[d] > 1) {
            m_head[d] = 0;
            if (++m_cylinder[d] >= m.tracks) {
                m_cylinder[d] = static_cast<uint8_t>(m.tracks);
                DEVICE_LOG(m_options.dbg.floppy, 1, "increment_sector: clamping cylinder to max\n");
            }
        }
    }
}

// The DMA controller's terminal count ends the command (82077AA: TC terminates the
// data transfer; the sector in progress is completed internally).
void CFloppy::end_transfer() {
    const unsigned d = m_xfer_drive;
    if (m_devices) m_devices->drq(2, 0);
    m_pending = 0;
    // ST0 with bits 6-7 clear marks normal termination. C, H and R name the sector after the last
    // one finished, since advance_sector has already run.
    uint8_t r[7] = {static_cast<uint8_t>((m_head[d] << 2) | d), 0, 0, m_cylinder[d], m_head[d], m_sector[d], 2};
    result_phase(r, 7);
    DEVICE_LOG(m_options.dbg.floppy, 1, "<<%s DONE>>\n", m_writing ? "WRITE" : "READ");
    raise_interrupt();
}

// Feeds one byte from the image to memory. It returns FFh when no read transfer is active. TC is
// sampled after the byte is taken, so the byte that raises TC is still delivered. At a sector
// boundary the next sector is loaded only when the transfer goes on.
unsigned char CFloppy::dma_write() {
    if (m_pending == 0 || m_writing) return 0xFF;
    const unsigned d = m_xfer_drive;
    uint8_t v = m_buffer[m_buffer_index++];
    bool tc = m_devices && m_devices->get_TC();
    if (m_buffer_index >= 512) {
        advance_sector(d);
        m_buffer_index = 0;
        if (!tc) {
            if (m_cylinder[d] >= m_media[d].tracks) {
                // Reaching cylinder 80 ends the command with ST1 80h (end of cylinder), without
                // waiting for the delay.
                abnormal(d, 0x80, 0, false);  // end of cylinder: past the medium
                if (m_devices) m_devices->drq(2, 0);
                return v;
            }
            read_buffer(d);
        }
    }
    if (tc) end_transfer();
    return v;
}

// Takes one byte from memory into the sector buffer. A full buffer is written to the image before
// the address advances. A cylinder past the medium gives ST1 80h, and a failed file write gives
// not writable; both drop DRQ and end the command at once.
void CFloppy::dma_read(unsigned char value) {
    if (m_pending == 0 || !m_writing) return;
    const unsigned d = m_xfer_drive;
    m_buffer[m_buffer_index++] = value;
    bool tc = m_devices && m_devices->get_TC();
    if (m_buffer_index >= 512) {
        if (m_cylinder[d] >= m_media[d].tracks || !m_media[d].file.write(offset_of(d), m_buffer, 512)) {
            if (m_devices) m_devices->drq(2, 0);
            abnormal(d, m_cylinder[d] >= m_media[d].tracks ? 0x80 : ST1_NOT_WRITABLE, 0, false);
            return;
        }
        advance_sector(d);
        m_buffer_index = 0;
    }
    if (tc) end_transfer();
}

// Completes the command recorded in m_pending. d comes from the command that started the delay.
// Seek and recalibrate queue one ST0 with seek end (20h) plus head and drive, and add abnormal and
// not ready when the drive has no type. Read ID reports the current cylinder and head with sector
// 1.
void CFloppy::timer(int) {
    DEVICE_LOG(m_options.dbg.floppy, 1, "FLOPPY: CFloppy::timer() pending_command = 0x%02x\n", m_pending);
    const unsigned d = m_command[1] & 3;
    switch (m_pending) {
    case 0x07:
    case 0x0F: {
        m_pending = 0;
        m_msr = MSR_RQM;
        uint8_t st0 = static_cast<uint8_t>(ST0_SEEK_END | (m_command[1] & 7));
        if (d > 1 || !m_media[d].type) st0 |= ST0_ABNORMAL | ST0_NOT_READY;
        m_st0 = st0;
        m_sense_st0[0] = st0;
        m_sense_count = 1;
        raise_interrupt();
        if (d < 2 && m_media[d].present) m_dir &= 0x7F;  // a step with a medium clears disk change
        break;
    }
    case 0x4A: {
        m_pending = 0;
        uint8_t r[7] = {static_cast<uint8_t>(m_command[1] & 7), 0, 0, m_cylinder[d], m_head[d], 1, 2};
        result_phase(r, 7);
        raise_interrupt();
        break;
    }
    case 0xAB:  // abnormal termination prepared in m_result
        m_pending = 0;
        result_phase(m_result, 7);
        raise_interrupt();
        break;
    // Finishes a DOR reset without changing DOR, then queues one ST0 for each of drives 0-3 (C0h
    // to C3h) for the guest to collect with four sense-interrupt commands.
    case 0xFE:
        reset_controller(false);
        m_msr = MSR_RQM;
        m_st0 = 0xC0;
        for (unsigned i = 0; i < 4; ++i) m_sense_st0[i] = static_cast<uint8_t>(0xC0 | i);
        m_sense_count = 4;
        raise_interrupt();
        break;
    default: break;
    }
}
