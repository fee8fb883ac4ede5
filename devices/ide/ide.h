// The primary IDE channel: the ATA task file at 1F0h-1F7h, device control and
// alternate status at 3F6h, IRQ 14, and two devices. Device 0 is a hard disk; device 1
// is a hard disk or an ATAPI CD-ROM reading an ISO image or a host CD-ROM drive.
// Transfers are PIO through a per-device buffer. A command is accepted with BSY set
// and completes after misc/hdd_command_delay microseconds of virtual time (at once
// when the delay is 0), so it progresses while the processor is halted.
#pragma once

#include <cstdint>
#include <string>

#include "devices/storage/image_file.h"
#include "vm/device.h"

class CVMSessionOptions;

class CHardDrive final : public CPortDevice {
public:
    // Status register bits (ATA-4, 7.15.6).
    enum : uint8_t { BSY = 0x80, DRDY = 0x40, DF = 0x20, DSC = 0x10, DRQ = 0x08, CORR = 0x04, IDX = 0x02, ERR = 0x01 };
    // Error register bits.
    enum : uint8_t { ERR_AMNF = 0x01, ERR_ABRT = 0x04, ERR_IDNF = 0x10, ERR_UNC = 0x40 };
    // ATAPI interrupt reason (sector count register).
    enum : uint8_t { REASON_COD = 0x01, REASON_IO = 0x02 };

    enum class Kind : uint8_t { None, Disk, CdRom };

    struct Drive {
        Kind kind = Kind::None;
        bool ready = false;  // a disk whose image opened
        CImageFile file;
        // Geometry of the image, and the translation last set by INITIALIZE DEVICE
        // PARAMETERS (the one CHS addresses use).
        uint32_t cylinders = 0, heads = 0, spt = 0;
        uint32_t cur_heads = 0, cur_spt = 0;
        uint64_t total = 0;  // sectors

        uint8_t error = 1, features = 0, nsector = 1, sector = 1, head = 0;
        uint16_t cylinder = 0;
        bool lba = false;
        uint8_t status = 0;
        uint8_t command = 0;
        bool nien = false;
        uint8_t buffer[2048] = {};
        unsigned index = 0;
        unsigned buffer_len = 0;
        unsigned multiple = 128;
        unsigned block_done = 0;  // sectors moved by READ/WRITE MULTIPLE
        unsigned status_reads = 0;
        // What the command-delay timer completes with.
        bool delayed = false;
        uint8_t status_after = 0;
        bool irq_after = false;
        int timer = -1;

        // ATAPI
        uint8_t packet[12] = {};
        uint32_t packet_limit = 0;  // byte count limit of the packet command
        uint32_t bytes_left = 0;  // of the whole command's data
        uint32_t drq_left = 0;    // of the current DRQ block
        uint32_t blocks_left = 0;
        uint32_t next_lba = 0;
        bool block_transfer = false;
        uint8_t sense_key = 0, asc = 0;
        bool media = false;
        bool prevent = false;
        // The operator changed the medium: the next command other than INQUIRY and
        // REQUEST SENSE ends in CHECK CONDITION with UNIT ATTENTION.
        bool unit_attention = false;
    };

    CHardDrive(IVDbgManager* dbg, const CVMSessionOptions& options);

    // IDevice
    void init(IDeviceManager* manager) override;
    void reset() override;
    void destroy() override;
    unsigned io_read(unsigned port, unsigned len) override;
    void io_write(unsigned port, unsigned value, unsigned len) override;
    void timer(int index) override;
    const char* get_name() const override { return "HDD"; }

    // The CD-ROM's medium (device 1 only), for the IDE debugger and START STOP UNIT.
    bool insert_cdrom(unsigned device);
    void eject_cdrom(unsigned device);
    // The operator inserted a medium into the CD-ROM (the IDE debugger): the
    // initiator is told with UNIT ATTENTION, NOT READY TO READY CHANGE / MEDIUM MAY
    // HAVE CHANGED (sense 6, ASC 28h; SCSI Primary Commands, unit attention condition).
    void cdrom_medium_changed(unsigned device);
    // Flushes and closes both images.
    void close_harddrive();

    const Drive& drive(unsigned n) const { return m_drive[n & 1]; }
    // A hard disk that answers ATA commands, with its geometry.
    bool disk_answers(unsigned n) const { return m_drive[n & 1].kind == Kind::Disk && m_drive[n & 1].ready; }
    // Opens a hard disk from its geometry info file: first line "C H S", second line the
    // data file (relative to the info file's folder). False with `error` set when the
    // file, the geometry or the data file cannot be used.
    static bool open_disk(Drive& d, const std::string& info_path, std::string* error);

private:
    const CVMSessionOptions& m_options;
    Drive& sel() { return m_drive[m_selected]; }
    bool exists(unsigned n) const { return m_drive[n].kind != Kind::None; }
    void raise_irq(Drive& d);
    void finish(Drive& d, uint8_t status, bool irq);
    void abort_command(Drive& d, uint8_t error = ERR_ABRT);
    void command(uint8_t cmd);
    void soft_reset(bool asserted);
    void set_signature(Drive& d);

    // ATA
    bool address(Drive& d, uint64_t* lba, uint8_t* err);
    void advance(Drive& d);
    bool block_ends(Drive& d);
    bool read_sector(Drive& d);
    void identify_disk(Drive& d);
    void identify_packet(Drive& d);
    uint32_t data_in(Drive& d, unsigned len);
    void data_out(Drive& d, uint32_t value, unsigned len);
    void data_in_done(Drive& d);
    void data_out_done(Drive& d);

    // ATAPI
    void packet_command(Drive& d);
    void atapi_error(Drive& d, uint8_t key, uint8_t asc);
    void atapi_reply(Drive& d, unsigned length, unsigned alloc);
    void atapi_done(Drive& d);
    void atapi_next_drq(Drive& d);
    bool atapi_load_block(Drive& d);
    uint32_t capacity_blocks(const Drive& d) const;
    void atapi_read(Drive& d, uint32_t lba, uint32_t count);
    unsigned build_toc(Drive& d, bool msf, unsigned start, unsigned format);
    unsigned build_mode_page(uint8_t* out, unsigned page);

    Drive m_drive[2];
    unsigned m_selected = 0;
    bool m_reset_asserted = false;
    bool m_registered = false;
    int m_vd_handle = -1;
};
