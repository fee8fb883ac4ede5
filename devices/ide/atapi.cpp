// The CD-ROM's packet commands (ATAPI; SCSI Multimedia Commands for the opcodes and
// sense codes).
#include <algorithm>
#include <cstring>
#include <string>

#include "config/vm_options.h"
#include "devices/ide/ide.h"
#include "vm/vdbg.h"

namespace {
// Sense keys and additional sense codes (SPC, table of sense keys; MMC).
constexpr uint8_t SENSE_NONE = 0x00, SENSE_NOT_READY = 0x02, SENSE_MEDIUM_ERROR = 0x03,
                  SENSE_ILLEGAL_REQUEST = 0x05, SENSE_UNIT_ATTENTION = 0x06;
// These codes reach the host through atapi_error. REQUEST SENSE later returns the stored code in
// byte 12 of its sense data, paired with the key in byte 2.
constexpr uint8_t ASC_INVALID_OPCODE = 0x20, ASC_LBA_OUT_OF_RANGE = 0x21, ASC_INVALID_FIELD = 0x24,
                  ASC_SAVING_NOT_SUPPORTED = 0x39, ASC_MEDIUM_NOT_PRESENT = 0x3A,
                  ASC_REMOVAL_PREVENTED = 0x53, ASC_MEDIUM_MAY_HAVE_CHANGED = 0x28;

// Reads four bytes most-significant first, as CDB fields are laid out. For example, 00 00 01 00
// gives 256.
uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
// Stores v most-significant byte first. This is the inverse of be32 and is used for capacity, LBA
// and length fields in replies.
void put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
void put_be16(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
}  // namespace

// Only the slave position can hold the CD-ROM. A drive that already has media reports success
// without reopening. The source is the raw host drive or an image file, chosen by the session's
// ide[1] options.
bool CHardDrive::insert_cdrom(unsigned device) {
    if (device != 1 || m_drive[1].kind != Kind::CdRom) return false;
    Drive& d = m_drive[1];
    if (d.media) return true;
    const ide_options_t& o = m_options.ide[1];
    std::string why;
    bool ok = o.raw ? d.file.open_cdrom_drive(o.dev, &why) : d.file.open(o.dev, &why);
    // Images below one block are refused, so an inserted medium always has at least one block.
    // READ CD-ROM CAPACITY relies on this when it subtracts 1.
    if (ok && d.file.size() < 2048) {
        why = "'" + d.file.path() + "': shorter than one 2048-byte block";
        d.file.close();
        ok = false;
    }
    // Block counts must fit 32 bits so capacity_blocks can narrow the size to uint32_t without
    // loss.
    if (ok && d.file.size() / 2048 > 0xFFFFFFFFull) {
        why = "'" + d.file.path() + "': larger than 2^32 blocks of 2048 bytes";
        d.file.close();
        ok = false;
    }
    // A failed open leaves the drive empty. Later media commands then answer NOT READY with MEDIUM
    // NOT PRESENT.
    if (!ok) {
        DEVICE_LOG(m_options.dbg.cdrom, 1, "IDE::insert_cdrom: Could not locate CD-ROM, continuing with media not present\n");
        report_medium_problem(m_dbg, o.raw ? "CD-ROM drive" : "CD-ROM image", why);
        d.media = false;
        return false;
    }
    DEVICE_LOG(m_options.dbg.cdrom, 1, "IDE::insert_cdrom: Media present in CD-ROM drive\n");
    d.media = true;
    return true;
}

// Closes the medium whatever the PREVENT state. START STOP UNIT checks that flag before calling
// here.
void CHardDrive::eject_cdrom(unsigned device) {
    if (device != 1 || m_drive[1].kind != Kind::CdRom) return;
    Drive& d = m_drive[1];
    d.file.close();
    d.media = false;
    DEVICE_LOG(m_options.dbg.cdrom, 1, "CDROM::eject_cdrom: CD-ROM logically ejected\n");
}

// Sets only the flag. packet_command turns it into a UNIT ATTENTION on the next qualifying
// command.
void CHardDrive::cdrom_medium_changed(unsigned device) {
    if (device != 1 || m_drive[1].kind != Kind::CdRom) return;
    m_drive[1].unit_attention = true;
    DEVICE_LOG(m_options.dbg.cdrom, 1, "CDROM::medium_changed: unit attention pending\n");
}

// Counts whole 2048-byte blocks and drops any trailing partial block. For example, a 5000-byte
// image gives 2 blocks, and an empty drive gives 0.
uint32_t CHardDrive::capacity_blocks(const Drive& d) const {
    return d.media ? static_cast<uint32_t>(d.file.size() / 2048) : 0;
}

// Command with an error: CHECK CONDITION, the sense key in the error register's high nibble.
void CHardDrive::atapi_error(Drive& d, uint8_t key, uint8_t asc) {
    d.sense_key = key;
    d.asc = asc;
    // The key lands in bits 7-4. For example, ILLEGAL REQUEST (05h) reads back as 50h.
    d.error = static_cast<uint8_t>(key << 4);
    // IO and COD together mark the status phase, so the host reads status rather than data.
    d.nsector = REASON_IO | REASON_COD;
    d.bytes_left = d.drq_left = 0;
    d.block_transfer = false;
    d.command = 0;
    finish(d, DRDY | DSC | ERR, true);
}

// Successful completion with no data. The status phase is shown after the command delay, with an
// interrupt.
void CHardDrive::atapi_done(Drive& d) {
    d.error = 0;
    d.nsector = REASON_IO | REASON_COD;
    d.bytes_left = d.drq_left = 0;
    d.block_transfer = false;
    d.command = 0;
    finish(d, DRDY | DSC, true);
}

// Starts the next DRQ block of a data-in command, or ends the command after the last.
void CHardDrive::atapi_next_drq(Drive& d) {
    // The final DRQ block has been drained. Completion is shown at once with an interrupt, without
    // going through finish's delay.
    if (d.bytes_left == 0) {
        d.command = 0;
        d.block_transfer = false;
        d.nsector = REASON_IO | REASON_COD;
        d.error = 0;
        d.status = DRDY | DSC;
        raise_irq(d);
        return;
    }
    // The host's byte count limit (cylinder registers, even; 0 is taken as FFFEh).
    uint32_t limit = d.packet_limit ? d.packet_limit : 0xFFFE;
    // Each DRQ block is the smaller of what remains and the host's limit. For example, 6144 bytes
    // left with a limit of 2048 gives three blocks of 2048.
    uint32_t n = std::min(d.bytes_left, limit);
    // A block read that drained the 2048-byte buffer refills it before offering more. A failed
    // load has already reported the error through atapi_error.
    if (d.block_transfer && d.index >= d.buffer_len && !atapi_load_block(d)) return;
    d.drq_left = n;
    // The host reads this block's byte count from the cylinder registers.
    d.cylinder = static_cast<uint16_t>(n);
    d.nsector = REASON_IO;
    d.status = DRDY | DSC | DRQ;
    raise_irq(d);
}

// Fills the buffer with the next 2048-byte block and advances next_lba and blocks_left. It returns
// false when no blocks remain or the read fails.
bool CHardDrive::atapi_load_block(Drive& d) {
    if (d.blocks_left == 0) return false;
    if (!d.media || !d.file.read(static_cast<uint64_t>(d.next_lba) * 2048, d.buffer, 2048)) {
        m_dbg->log_printf("CDROM::read_block: read of block %u failed\n", d.next_lba);
        atapi_error(d, d.media ? SENSE_MEDIUM_ERROR : SENSE_NOT_READY, d.media ? 0x11 : ASC_MEDIUM_NOT_PRESENT);  // 11h: unrecovered read error
        return false;
    }
    ++d.next_lba;
    --d.blocks_left;
    d.buffer_len = 2048;
    d.index = 0;
    return true;
}

// A reply already in the buffer: as much as the host asked for.
void CHardDrive::atapi_reply(Drive& d, unsigned length, unsigned alloc) {
    // The transfer is clipped to the allocation length. For example, INQUIRY's 36 bytes with an
    // allocation of 8 sends 8, and an allocation of 0 completes without a data phase.
    d.buffer_len = length;
    d.index = 0;
    d.block_transfer = false;
    d.bytes_left = std::min(length, alloc);
    if (d.bytes_left == 0) {
        atapi_done(d);
        return;
    }
    uint32_t limit = d.packet_limit ? d.packet_limit : 0xFFFE;
    d.drq_left = std::min(d.bytes_left, limit);
    d.cylinder = static_cast<uint16_t>(d.drq_left);
    d.nsector = REASON_IO;
    d.error = 0;
    finish(d, DRDY | DSC | DRQ, true);
}

// Counts reach at most FFFFh, so count * 2048 fits 32 bits. The end block is summed in 64 bits so
// lba + count cannot wrap past the capacity check.
void CHardDrive::atapi_read(Drive& d, uint32_t lba, uint32_t count) {
    if (count == 0) {
        DEVICE_LOG(m_options.dbg.cdrom, 1, "IDE::io_write: READ(10) with transfer length 0, ok\n");
        atapi_done(d);
        return;
    }
    if (!d.media) {
        atapi_error(d, SENSE_NOT_READY, ASC_MEDIUM_NOT_PRESENT);
        return;
    }
    uint64_t end = static_cast<uint64_t>(lba) + count;
    if (end > capacity_blocks(d)) {
        atapi_error(d, SENSE_ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE);
        return;
    }
    d.next_lba = lba;
    d.blocks_left = count;
    d.block_transfer = true;
    d.bytes_left = count * 2048u;
    // The first block is loaded before DRQ is shown. On failure atapi_load_block has already ended
    // the command with an error.
    if (!atapi_load_block(d)) return;
    uint32_t limit = d.packet_limit ? d.packet_limit : 0xFFFE;
    d.drq_left = std::min(d.bytes_left, limit);
    d.cylinder = static_cast<uint16_t>(d.drq_left);
    d.nsector = REASON_IO;
    d.error = 0;
    finish(d, DRDY | DSC | DRQ, true);
}

// Builds the reply in d.buffer and returns its length. Format 1 gives a fixed 12-byte session
// reply. Format 0 gives a 4-byte header plus 8-byte descriptors: 20 bytes for start 0 or 1 (track
// 1 and lead-out), or 12 bytes when only the lead-out (AAh) is asked for.
unsigned CHardDrive::build_toc(Drive& d, bool msf, unsigned start, unsigned format) {
    uint8_t* b = d.buffer;
    memset(b, 0, 64);
    if (format == 1) {  // session information: one session starting at track 1, LBA 0
        b[1] = 0x0A;
        b[2] = 1;
        b[3] = 1;
        b[5] = 0x14;
        b[6] = 1;
        return 12;
    }
    // Format 0 for an image: one data track and the lead-out (MMC, READ TOC format 0000b).
    auto address = [&](uint8_t* p, uint32_t lba) {
        if (msf) {
            // Frames count from 150, with 75 frames per second. For example, LBA 1000 gives frame
            // 1150, which is M 0, S 15, F 25.
            uint32_t f = lba + 150;  // MSF counts the 2-second pre-gap
            p[0] = 0;
            p[1] = static_cast<uint8_t>(f / 4500);
            p[2] = static_cast<uint8_t>((f / 75) % 60);
            p[3] = static_cast<uint8_t>(f % 75);
        } else {
            put_be32(p, lba);
        }
    };
    unsigned n = 4;
    b[2] = 1;
    b[3] = 1;
    if (start <= 1) {
        b[n + 1] = 0x14;  // ADR 1, data track
        b[n + 2] = 1;
        address(b + n + 4, 0);
        n += 8;
    }
    b[n + 1] = 0x14;
    b[n + 2] = 0xAA;
    address(b + n + 4, capacity_blocks(d));
    n += 8;
    // The TOC data length excludes its own two bytes. For example, a 20-byte reply carries 18.
    put_be16(b, n - 2);
    return n;
}

// Writes one page at out and returns its size. That size is the page length in out[1] plus the two
// header bytes, so 06h gives 8. An unsupported page returns 0.
unsigned CHardDrive::build_mode_page(uint8_t* out, unsigned page) {
    switch (page) {
    case 0x01:  // read error recovery
        memset(out, 0, 8);
        out[0] = 0x01;
        out[1] = 0x06;
        out[3] = 3;  // read retry count
        return 8;
    case 0x0D:  // CD-ROM device parameters
        memset(out, 0, 8);
        out[0] = 0x0D;
        out[1] = 0x06;
        out[3] = 0x02;  // inactivity timer
        out[5] = 60;    // S units per M
        out[7] = 75;    // F units per S
        return 8;
    case 0x0E:  // CD audio control
        memset(out, 0, 16);
        out[0] = 0x0E;
        out[1] = 0x0E;
        out[2] = 0x04;
        out[8] = 0x01;
        out[9] = 0xFF;
        out[10] = 0x02;
        out[11] = 0xFF;
        return 16;
    case 0x2A:  // capabilities and mechanical status
        memset(out, 0, 20);
        out[0] = 0x2A;
        out[1] = 0x12;
        out[2] = 0x01;        // reads CD-R
        out[4] = 0x71;        // audio play, composite audio/video, digital ports 1 and 2
        out[6] = 0x29;        // tray loading, eject, lock
        put_be16(out + 8, 706);   // 4x in kB/s
        put_be16(out + 10, 256);
        put_be16(out + 12, 128);  // buffer size, KiB
        put_be16(out + 14, 706);
        return 20;
    default: return 0;
    }
}

// The 12 packet bytes arrive in d.buffer and are copied to d.packet before any reply reuses the
// buffer. Every path ends the command through atapi_error, atapi_done, atapi_reply or atapi_read.
void CHardDrive::packet_command(Drive& d) {
    const uint8_t* p = d.buffer;
    memcpy(d.packet, p, 12);
    // Bit 0 is cleared so DRQ blocks stay even. For example, a host count of 0801h gives 0800h,
    // and 0 later means FFFEh.
    d.packet_limit = d.cylinder & 0xFFFE;
    const uint8_t op = d.packet[0];
    DEVICE_LOG(m_options.dbg.cdrom, 1, "CDROM::write_packet_data[%X]: ATAPI command %X started\n", op, op);
    d.index = d.buffer_len = 0;
    d.nsector = 0;
    d.status = BSY;
    const uint8_t* c = d.packet;

    // A pending unit attention is reported to the first command that is neither
    // INQUIRY nor REQUEST SENSE; REQUEST SENSE reports and clears it.
    if (d.unit_attention && op != 0x12) {
        d.unit_attention = false;
        if (op != 0x03) {
            atapi_error(d, SENSE_UNIT_ATTENTION, ASC_MEDIUM_MAY_HAVE_CHANGED);
            return;
        }
        d.sense_key = SENSE_UNIT_ATTENTION;
        d.asc = ASC_MEDIUM_MAY_HAVE_CHANGED;
    }

    switch (op) {
    case 0x00:  // TEST UNIT READY
        if (d.media) {
            atapi_done(d);
        } else {
            atapi_error(d, SENSE_NOT_READY, ASC_MEDIUM_NOT_PRESENT);
        }
        return;
    case 0x03: {  // REQUEST SENSE
        uint8_t* b = d.buffer;
        memset(b, 0, 18);
        // F0h marks fixed-format, current sense data with the valid bit set.
        b[0] = 0xF0;
        b[2] = d.sense_key;
        // The additional length of 10 brings the sense data to 18 bytes.
        b[7] = 0x0A;
        b[12] = d.asc;
        b[13] = 0;
        // Reading the sense consumes it, so a second REQUEST SENSE reports no sense.
        d.sense_key = SENSE_NONE;
        d.asc = 0;
        atapi_reply(d, 18, c[4]);
        return;
    }
    case 0x12: {  // INQUIRY
        uint8_t* b = d.buffer;
        memset(b, 0, 36);
        // Byte 0 gives peripheral type 05h (CD/DVD). Byte 1 sets the removable-medium bit. Byte 4
        // gives 31 more bytes, for 36 in all.
        b[0] = 0x05;
        b[1] = 0x80;
        b[3] = 0x21;
        b[4] = 0x1F;
        memcpy(b + 8, "KESL", 4);
        memcpy(b + 16, "ZEL ATAPI CD-ROM", 16);
        memcpy(b + 32, "3.8", 3);
        DEVICE_LOG(m_options.dbg.cdrom, 1, "CDROM::write_packet_data[INQUIRY]: Returning: Vendor ID = %s, Product ID = %s, Product Revision level = %s\n",
               "KESL", "ZEL ATAPI CD-ROM", "3.8");
        atapi_reply(d, 36, c[4]);
        return;
    }
    case 0x1B: {  // START STOP UNIT
        // LoEj with Start clear ejects unless removal is prevented. LoEj with Start set loads when
        // empty, and the command succeeds even if no image opens.
        bool loej = (c[4] & 0x02) != 0, start = (c[4] & 0x01) != 0;
        if (loej && !start) {
            if (d.prevent) {
                atapi_error(d, SENSE_ILLEGAL_REQUEST, ASC_REMOVAL_PREVENTED);
                return;
            }
            eject_cdrom(1);
        } else if (loej && start && !d.media) {
            insert_cdrom(1);
        }
        atapi_done(d);
        return;
    }
    case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
        if (!d.media) {
            atapi_error(d, SENSE_NOT_READY, ASC_MEDIUM_NOT_PRESENT);
            return;
        }
        d.prevent = (c[4] & 1) != 0;
        atapi_done(d);
        return;
    case 0x25:  // READ CD-ROM CAPACITY: the last block's address, block length
        if (!d.media) {
            atapi_error(d, SENSE_NOT_READY, ASC_MEDIUM_NOT_PRESENT);
            return;
        }
        // Capacity is at least one block here, so subtracting 1 cannot wrap.
        put_be32(d.buffer, capacity_blocks(d) - 1);
        put_be32(d.buffer + 4, 2048);
        atapi_reply(d, 8, 8);
        return;
    case 0x28:  // READ(10)
        atapi_read(d, be32(c + 2), be16(c + 7));
        return;
    case 0xA8:  // READ(12)
        // READ(12) counts are clamped to FFFFh blocks, the same ceiling READ(10)'s 16-bit field
        // allows.
        atapi_read(d, be32(c + 2), be32(c + 6) > 0xFFFF ? 0xFFFF : be32(c + 6));
        return;
    case 0xBE: {  // READ CD: user data of data sectors only
        // The transfer length in bytes 6-8 is 24 bits wide.
        uint32_t count = (static_cast<uint32_t>(c[6]) << 16) | (c[7] << 8) | c[8];
        // In byte 9, only the user-data selection (10h) is served among the top five bits. A zero
        // count skips this check and completes as an empty read.
        if ((c[9] & 0xF8) != 0x10 && count != 0) {
            atapi_error(d, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD);
            return;
        }
        atapi_read(d, be32(c + 2), count > 0xFFFF ? 0xFFFF : count);
        return;
    }
    case 0x2B:  // SEEK
        if (!d.media) {
            atapi_error(d, SENSE_NOT_READY, ASC_MEDIUM_NOT_PRESENT);
        } else if (be32(c + 2) >= capacity_blocks(d)) {
            atapi_error(d, SENSE_ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE);
        } else {
            atapi_done(d);
        }
        return;
    case 0x42:  // READ SUB-CHANNEL: header only, audio status "not supported"
        memset(d.buffer, 0, 4);
        atapi_reply(d, 4, be16(c + 7));
        return;
    case 0x43: {  // READ TOC
        if (!d.media) {
            atapi_error(d, SENSE_NOT_READY, ASC_MEDIUM_NOT_PRESENT);
            return;
        }
        // Format may arrive in byte 9's top two bits or in byte 2's low nibble. The two sources
        // are ORed together.
        unsigned format = (c[9] >> 6) | (c[2] & 0x0F);
        // Only formats 0 and 1 are served. Start tracks other than 0, 1 or the lead-out (AAh) are
        // rejected.
        if (format > 1 || (c[6] > 1 && c[6] != 0xAA)) {
            atapi_error(d, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD);
            return;
        }
        unsigned n = build_toc(d, (c[1] & 0x02) != 0, c[6], format);
        atapi_reply(d, n, be16(c + 7));
        return;
    }
    case 0x55:  // MODE SELECT(10): nothing is changeable
        atapi_error(d, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD);
        return;
    case 0x5A: {  // MODE SENSE(10)
        // The top two bits are the page control. Value 3 asks for saved values, which this drive
        // keeps none of.
        unsigned control = c[2] >> 6, page = c[2] & 0x3F;
        if (control == 3) {
            atapi_error(d, SENSE_ILLEGAL_REQUEST, ASC_SAVING_NOT_SUPPORTED);
            return;
        }
        uint8_t* b = d.buffer;
        memset(b, 0, 8);
        b[2] = d.media ? 0x01 : 0x70;  // medium type: 120 mm data disc, or door closed/no disc
        unsigned n = 8;
        // Page 3Fh returns all four pages in this order: 8 + 8 + 8 + 16 + 20 = 60 bytes.
        static const unsigned pages[] = {0x01, 0x0D, 0x0E, 0x2A};
        bool any = false;
        for (unsigned pg : pages) {
            if (page != 0x3F && page != pg) continue;
            n += build_mode_page(b + n, pg);
            any = true;
        }
        if (!any) {
            atapi_error(d, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD);
            return;
        }
        // The mode data length excludes its own two bytes. For example, 60 bytes gives 58.
        put_be16(b, n - 2);
        atapi_reply(d, n, be16(c + 7));
        return;
    }
    case 0xBD: {  // MECHANISM STATUS: no changer, one slot
        uint8_t* b = d.buffer;
        memset(b, 0, 8);
        b[5] = 1;  // number of slots
        // MECHANISM STATUS carries its allocation length in bytes 8-9, not 7-8.
        atapi_reply(d, 8, be16(c + 8));
        return;
    }
    default:
        m_dbg->log_printf("IDE::io_write: Unknown ATAPI command 0x%X (%d)\n", op, op);
        atapi_error(d, SENSE_ILLEGAL_REQUEST, ASC_INVALID_OPCODE);
        return;
    }
}
