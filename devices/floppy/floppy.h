// The floppy-disk controller (the µPD765 / 82077AA command set PC BIOSes use) with
// drives A and B backed by flat image files: ports 3F2h (digital output), 3F4h (main
// status), 3F5h (data FIFO), 3F7h (digital input / configuration control), IRQ 6, and
// sector data through DMA channel 2. Seek, recalibrate, read ID and the reset pulse
// complete after misc/floppy_command_delay microseconds of virtual time.
#pragma once

#include <cstdint>

#include "devices/storage/image_file.h"
#include "vm/device.h"

class CVMSessionOptions;

struct floppy_image_t {
    uint32_t sectors_per_track = 0;
    uint32_t total_sectors = 0;
    uint32_t tracks = 0;
    uint32_t heads = 0;
    uint32_t type = 0;  // 0 = no drive
    bool present = false;
    CImageFile file;

    // Media geometry of a type (1 1.44 MB, 2 2.88 MB, 3 720 KB, 4 1.2 MB); false for
    // an unknown type, which leaves the record without a drive.
    bool initialize(uint32_t media_type);
};

class CFloppy final : public CPortDevice {
public:
    // The drives are the configuration's; a medium inserted or ejected is written back
    // to `options` for the session to keep.
    CFloppy(IVDbgManager* dbg, CVMSessionOptions& options);

    // IDevice
    void init(IDeviceManager* manager) override;
    void reset() override { reset_controller(true); }
    void destroy() override;
    unsigned io_read(unsigned port, unsigned len) override;
    void io_write(unsigned port, unsigned value, unsigned len) override;
    void timer(int index) override;
    unsigned char dma_write() override;
    void dma_read(unsigned char value) override;
    const char* get_name() const override { return "Floppy Disk Drive"; }

    // Inserts (opens the configured image) or ejects the medium of drive 0 or 1.
    bool set_media_status(unsigned drive, bool inserted);
    bool get_media_status(unsigned drive) const { return drive < 2 && m_media[drive].present; }
    uint32_t get_media_type(unsigned drive) const { return drive < 2 ? m_media[drive].type : 0; }

    uint8_t main_status() const { return m_msr; }
    uint8_t dor() const { return m_dor; }
    unsigned cylinder(unsigned drive) const { return m_cylinder[drive & 3]; }

private:
    CVMSessionOptions& m_options;
    void reset_controller(bool hardware);
    void command_byte(uint8_t value);
    void execute();
    void read_write();
    void result_phase(const uint8_t* bytes, unsigned n);
    void start_delay(uint8_t pending);
    void raise_interrupt();
    void end_transfer();
    void advance_sector(unsigned drive);
    uint64_t offset_of(unsigned drive) const;
    bool read_buffer(unsigned drive);
    void abnormal(unsigned drive, uint8_t st1, uint8_t st2, bool delayed);

    uint8_t m_data_rate = 0;
    uint8_t m_command[10] = {};
    unsigned m_command_index = 0, m_command_size = 0;
    bool m_command_complete = true;
    uint8_t m_pending = 0;  // awaited completion: opcode, FEh reset, 0 none
    uint8_t m_result[10] = {};
    unsigned m_result_index = 0, m_result_size = 0;
    uint8_t m_dor = 0x0C;
    uint8_t m_msr = 0x80;
    uint8_t m_st0 = 0, m_st1 = 0, m_st2 = 0, m_st3 = 0;
    uint8_t m_cylinder[4] = {}, m_head[4] = {}, m_sector[4] = {};
    // Interrupt-status reports waiting for SENSE INTERRUPT STATUS: after a reset one
    // per drive (ST0 C0h-C3h), after a seek or recalibrate the drive's.
    uint8_t m_sense_st0[4] = {};
    unsigned m_sense_count = 0;
    unsigned m_drives = 0;
    uint8_t m_buffer[512] = {};
    unsigned m_buffer_index = 0;
    bool m_writing = false;
    unsigned m_xfer_drive = 0;
    int m_timer = -1;
    uint8_t m_dir = 0x80;
    floppy_image_t m_media[2];
    int m_vd_handle = -1;
};
