// A flash chip built from its description: the array loaded from the BIOS image, and
// the JEDEC or Intel command state machine. Programming and erasing complete within the
// write that starts them (no busy period, no toggle bit).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/flash/flash.h"
#include "vm/device.h"
#include "vm/vdbg.h"

class CFlash final : public IFlash {
public:
    // State numbers; JEDEC and Intel chips each use their own table.
    enum State : unsigned {
        FS_JEDEC_PART_CMD = 0,
        FS_JEDEC_READ = 1,
        FS_JEDEC_AUTOSELECT = 2,
        FS_JEDEC_BYTE_PROGRAM = 3,
        FS_INTEL_READ = 0,
        FS_INTEL_READ_ID = 1,
        FS_INTEL_READ_STATUS_REG = 2,
        FS_INTEL_BLOCK_ERASE = 3,
        FS_INTEL_PROGRAM_STATE = 4,
    };

    // Throws a text (const char*) when the chip is not described or its description
    // is unusable. An image that cannot be loaded raises a panic; the chip then exists
    // with an erased array and is never written back to the side file.
    CFlash(IVDbgManager* dbg, const char* image_path, IFlashDB* db, const char* chip_name);
    CFlash(const CFlash&) = delete;
    CFlash& operator=(const CFlash&) = delete;

    uint32_t get_vendor_id() override { return m_desc.vendor_id; }
    uint32_t get_device_id() override { return m_desc.device_id; }
    uint32_t get_chip_size() override { return m_desc.chip_size; }
    uint32_t get_4GB_base() override { return 0u - m_desc.chip_size; }
    void write_flash_byte(uint32_t offset, uint8_t value) override;
    uint8_t read_flash_byte(uint32_t offset) override;
    uint8_t* get_flash_fetch_ptr(uint32_t offset) override;
    void destroy() override;

    // Without a clock a page write ends only when its page is full.
    void set_clock(IDeviceManager* clock) override { m_clock = clock; }
    // W29C020 datasheet, page write: the page is programmed when no further byte
    // is loaded within the byte-load cycle time (TBLCO, 200 us at most).
    static constexpr uint64_t kByteLoadWindowUsec = 200;

    // Inspection (tests, debugger): no side effects.
    unsigned state() const { return m_state; }
    unsigned command_length() const { return m_command_length; }
    uint8_t status_register() const { return m_status; }
    bool image_loaded() const { return m_image_loaded; }
    const FlashDescriptor& descriptor() const { return m_desc; }
    // Path of the side file the array goes to at destruction.
    const char* modified_path() const { return m_modified_path; }

private:
    using ReadHandler = unsigned (CFlash::*)(uint32_t offset, uint8_t& result);
    using WriteHandler = unsigned (CFlash::*)(uint32_t offset, uint8_t value);
    struct StateTblElem {
        ReadHandler read;
        WriteHandler write;
    };
    static const StateTblElem state_table_jedec[4];
    static const StateTblElem state_table_intel[5];
    static const char* const dbg_jedec_state_names[4];
    static const char* const dbg_intel_state_names[5];

    // Intel firmware-hub status register (82802AB/AC datasheet, Status Register
    // Definitions): bit 7 WSMS is 1 while the write state machine is ready; bits 5, 4,
    // 3 and 1 are the error flags that Clear Status Register (50h) clears.
    static constexpr uint8_t kStatusReady = 0x80;
    static constexpr uint8_t kStatusErrorBits = 0x3A;

    ~CFlash();

    void read_description(IFlashDB* db, const char* chip_name);
    void check_description();
    // Empty on success, otherwise why the image could not be loaded.
    std::string load_image();
    void store_image();
    unsigned reset_cmd();
    bool matches(uint32_t offset, uint32_t command_address) const;
    const char* state_name(unsigned state) const;
    // Panics with the chip marked busy, so that memory peeks made while the dialog is
    // open read 0xFF instead of running the state machine.
    void chip_panic(const char* format, ...) ZEL_PRINTF(2, 3);

    // Page-write chips: whether the byte-load window of an open page has passed, and
    // programming the page (erased first: bytes not loaded become FFh).
    bool page_window_over();
    void program_page();

    unsigned sector_erase(uint32_t offset);
    unsigned block_erase(uint32_t offset);
    void erase_range(uint32_t start, uint32_t end);

    // JEDEC handlers.
    unsigned jedec_read_array(uint32_t offset, uint8_t& result);
    unsigned jedec_read_autoselect(uint32_t offset, uint8_t& result);
    unsigned jedec_read_part_cmd(uint32_t offset, uint8_t& result);
    unsigned jedec_read_byte_program(uint32_t offset, uint8_t& result);
    unsigned jedec_write_read(uint32_t offset, uint8_t value);
    unsigned jedec_write_autoselect(uint32_t offset, uint8_t value);
    unsigned jedec_write_part_cmd(uint32_t offset, uint8_t value);
    unsigned jedec_write_byte_program(uint32_t offset, uint8_t value);
    unsigned jedec_command_start(uint32_t offset, uint8_t value);

    // Intel handlers.
    unsigned intel_read_array(uint32_t offset, uint8_t& result);
    unsigned intel_read_id(uint32_t offset, uint8_t& result);
    unsigned intel_read_status(uint32_t offset, uint8_t& result);
    unsigned intel_read_erase(uint32_t offset, uint8_t& result);
    unsigned intel_read_program(uint32_t offset, uint8_t& result);
    unsigned intel_write_command(uint32_t offset, uint8_t value);
    unsigned intel_write_erase(uint32_t offset, uint8_t value);
    unsigned intel_write_program(uint32_t offset, uint8_t value);

    IVDbgManager* m_dbg;
    FlashDescriptor m_desc;
    uint8_t* m_array = nullptr;
    char m_image_path[512] = {};
    char m_modified_path[528] = {};
    bool m_image_loaded = false;
    // The array as loaded: the side file is written only when the guest changed it.
    std::vector<uint8_t> m_loaded;
    unsigned m_state = 0;
    unsigned m_command_length = 0;
    const StateTblElem* m_table = nullptr;
    const char* const* m_state_names = nullptr;
    unsigned m_table_size = 0;
    unsigned m_initial_state = 0;
    uint8_t m_status = 0;
    uint32_t latch_address = 0;
    uint32_t m_page_bytes = 0;
    uint32_t m_page_base = 0;
    uint64_t m_page_last_load = 0;
    std::vector<uint8_t> m_page_data;
    std::vector<bool> m_page_loaded;
    IDeviceManager* m_clock = nullptr;
    bool m_busy = false;
    int m_log_level = 0;
};
