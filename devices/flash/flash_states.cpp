// The command state machines. JEDEC chips take the unlock cycles AAh at 5555h and 55h
// at 2AAAh before every command (JEDEC Standard 21-C software command sequences, as in
// the SST 49LF00xA and Winbond W49F002U datasheets); Intel firmware hubs take a
// one-byte command followed by its data or confirm cycle (82802AB/AC datasheet,
// Command Bus Definitions).
#include "devices/flash/flash_chip.h"

// ---- JEDEC ---------------------------------------------------------------------------

unsigned CFlash::jedec_read_array(uint32_t offset, uint8_t& result) {
    result = m_array[offset];
    if (m_log_level >= 3) {
        m_dbg->clogf(m_log_level, 3, "FLASH::read [FS_JEDEC_READ]: address = 0x%08x, value = 0x%02x\n", offset,
                     result);
    }
    return FS_JEDEC_READ;
}

unsigned CFlash::jedec_read_autoselect(uint32_t offset, uint8_t& result) {
    switch (offset & 3) {
        case 0:
            result = static_cast<uint8_t>(m_desc.vendor_id);
            m_dbg->clogf(m_log_level, 1, "FLASH::read [FS_JEDEC_AUTOSELECT]: address = 0x%08x, Vendor ID = 0x%02x\n",
                         offset, result);
            break;
        case 1:
            result = static_cast<uint8_t>(m_desc.device_id);
            m_dbg->clogf(m_log_level, 1,
                         "FLASH::read [FS_JEDEC_AUTOSELECT]: address = 0x%08x, Device ID (Top) = 0x%02x\n", offset,
                         result);
            break;
        case 2:
            result = (offset & 0x3C000) == 0x3C000 ? 0x00 : 0xFF;
            m_dbg->clogf(m_log_level, 2, "FLASH::read [FS_JEDEC_AUTOSELECT]: address = 0x%08x, value = 0x%02x\n",
                         offset, result);
            break;
        default:
            result = 0x00;
            m_dbg->clogf(m_log_level, 2, "FLASH::read [FS_JEDEC_AUTOSELECT]: address = 0x%08x, value = 0x%02x\n",
                         offset, result);
            break;
    }
    return FS_JEDEC_AUTOSELECT;
}

// Between the cycles of a command sequence the chip is still in read mode: a read
// gives array data and the sequence goes on (only writes take part in it).
unsigned CFlash::jedec_read_part_cmd(uint32_t offset, uint8_t& result) {
    result = m_array[offset];
    m_dbg->clogf(m_log_level, 2, "FLASH::read [FS_JEDEC_PART_CMD]: address = 0x%08x, value = 0x%02x\n", offset, result);
    return FS_JEDEC_PART_CMD;
}

// Waiting for the program cycle's data (or, on a page-write chip, between the bytes
// of a page): a read gives array data. Programming completes within the write that
// starts it, so there is no busy period whose toggle or polling bits a read would show.
unsigned CFlash::jedec_read_byte_program(uint32_t offset, uint8_t& result) {
    if (page_window_over()) {
        program_page();
        reset_cmd();
        return jedec_read_array(offset, result);
    }
    result = m_array[offset];
    m_dbg->clogf(m_log_level, 2, "FLASH::read [FS_JEDEC_BYTE_PROGRAM]: address = 0x%08x, value = 0x%02x\n", offset,
                 result);
    return FS_JEDEC_BYTE_PROGRAM;
}

// Any write in the read states either opens a command (AAh at 5555h) or returns to
// array reads.
unsigned CFlash::jedec_command_start(uint32_t offset, uint8_t value) {
    if (value == 0xAA && matches(offset, 0x5555)) {
        ++m_command_length;
        return FS_JEDEC_PART_CMD;
    }
    return reset_cmd();
}

unsigned CFlash::jedec_write_read(uint32_t offset, uint8_t value) {
    m_dbg->clogf(m_log_level, 2, "FLASH::write[FS_JEDEC_READ]: address = 0x%08x, value = 0x%02x\n", offset, value);
    return jedec_command_start(offset, value);
}

unsigned CFlash::jedec_write_autoselect(uint32_t offset, uint8_t value) {
    m_dbg->clogf(m_log_level, 2, "FLASH::write[FS_JEDEC_AUTOSELECT]: address = 0x%08x, value = 0x%02x\n", offset,
                 value);
    return jedec_command_start(offset, value);
}

unsigned CFlash::jedec_write_part_cmd(uint32_t offset, uint8_t value) {
    m_dbg->clogf(m_log_level, 2, "FLASH::write[FS_JEDEC_PART_CMD]: address = 0x%08x, value = 0x%02x\n", offset,
                 value);
    switch (m_command_length) {
        case 1:
            if (value == 0x55 && matches(offset, 0xAAAA)) {
                m_command_length = 2;
                return FS_JEDEC_PART_CMD;
            }
            return reset_cmd();
        case 2:
            if (!matches(offset, 0x5555)) return reset_cmd();
            switch (value) {
                case 0x80:
                    m_command_length = 3;
                    return FS_JEDEC_PART_CMD;
                case 0x90:
                    m_command_length = 0;
                    m_dbg->clogf(m_log_level, 3, "FLASH::goto_autoselect_state: m_state = FS_JEDEC_AUTOSELECT\n");
                    return FS_JEDEC_AUTOSELECT;
                case 0xA0:
                    m_command_length = 0;
                    m_dbg->clogf(m_log_level, 3,
                                 "FLASH::goto_byte_program_state: m_state = FS_JEDEC_BYTE_PROGRAM\n");
                    return FS_JEDEC_BYTE_PROGRAM;
                case 0xF0:
                    m_command_length = 0;
                    m_dbg->clogf(m_log_level, 3, "FLASH::goto_read_state: m_state = FS_JEDEC_READ\n");
                    return FS_JEDEC_READ;
                default:
                    return reset_cmd();
            }
        case 3:
            if (value == 0xAA && matches(offset, 0x5555)) {
                m_command_length = 4;
                return FS_JEDEC_PART_CMD;
            }
            return reset_cmd();
        case 4:
            if (value == 0x55 && matches(offset, 0xAAAA)) {
                m_command_length = 5;
                return FS_JEDEC_PART_CMD;
            }
            return reset_cmd();
        case 5:
            if (value == 0x10 && matches(offset, 0x5555)) {
                erase_range(0, m_desc.chip_size - 1);
                m_dbg->clogf(m_log_level, 1, "FLASH::chip_erase: ENTIRE CHIP of size 0x%08X ERASED!\n",
                             m_desc.chip_size);
                m_command_length = 0;
                return FS_JEDEC_READ;
            }
            if (value == 0x30) {
                if ((m_desc.flash_type & 0x0F) == FLASH_PAGE_FIXED) return reset_cmd();
                return sector_erase(offset);
            }
            if (value == 0x50) {
                if ((m_desc.flash_type & 0x30) == 0) return reset_cmd();
                return block_erase(offset);
            }
            return reset_cmd();
        default:
            chip_panic("FLASH::write[FS_JEDEC_PART_CMD]: internal error 2, m_state = %d, m_command_length = %d, "
                       "address = 0x%08X, value = 0x%02X",
                       m_state, m_command_length, offset, value);
            return reset_cmd();
    }
}

// Programming only clears bits: an erased byte is FFh and a program cycle ANDs the data
// into it. A page-write chip (W29C020) instead loads bytes into its page buffer: the
// page is erased and programmed with them once the page is full or the byte-load
// window passes without another byte; a write after that window is a new command.
unsigned CFlash::jedec_write_byte_program(uint32_t offset, uint8_t value) {
    m_command_length = 0;
    if ((m_desc.flash_type & 0x0F) != FLASH_PAGE_FIXED) {
        m_array[offset] &= value;
        m_dbg->clogf(m_log_level, 1, "FLASH::write[FS_JEDEC_BYTE_PROGRAM]: address = 0x%08X, value = 0x%02X\n",
                     offset, value);
        return reset_cmd();
    }
    if (page_window_over()) {
        program_page();
        reset_cmd();
        return jedec_command_start(offset, value);
    }
    const uint32_t size = m_desc.page_size;
    if (m_page_bytes == 0) {
        m_page_base = offset - offset % size;
        m_page_data.assign(size, 0xFF);
        m_page_loaded.assign(size, false);
    }
    // The page is the one of the first byte (A17-A7 latched then); later bytes give
    // only their place within it.
    m_page_data[offset % size] = value;
    m_page_loaded[offset % size] = true;
    ++m_page_bytes;
    m_page_last_load = m_clock ? m_clock->time_usec() : 0;
    m_dbg->clogf(m_log_level, 2, "FLASH::write[FS_JEDEC_BYTE_PROGRAM]: page %08X loads %02X at %08X\n", m_page_base,
                 value, offset);
    if (m_page_bytes < size) return FS_JEDEC_BYTE_PROGRAM;
    program_page();
    return reset_cmd();
}

bool CFlash::page_window_over() {
    if ((m_desc.flash_type & 0x0F) != FLASH_PAGE_FIXED || m_page_bytes == 0 || !m_clock) return false;
    return m_clock->time_usec() - m_page_last_load > kByteLoadWindowUsec;
}

void CFlash::program_page() {
    if (m_page_bytes == 0) return;
    const uint32_t size = m_desc.page_size;
    for (uint32_t i = 0; i < size && m_page_base + i < m_desc.chip_size; ++i)
        m_array[m_page_base + i] = m_page_loaded[i] ? m_page_data[i] : 0xFF;
    m_dbg->clogf(m_log_level, 1, "FLASH::page_write: page at 0x%08X programmed with %u bytes\n", m_page_base,
                 m_page_bytes);
    m_page_bytes = 0;
}

// ---- Intel ---------------------------------------------------------------------------

unsigned CFlash::intel_read_array(uint32_t offset, uint8_t& result) {
    result = m_array[offset];
    if (m_log_level >= 3) {
        m_dbg->clogf(m_log_level, 3, "FLASH::read [FS_INTEL_READ]: address = 0x%08X, value = 0x%02X\n", offset,
                     result);
    }
    return FS_INTEL_READ;
}

unsigned CFlash::intel_read_id(uint32_t offset, uint8_t& result) {
    switch (offset & 0xFFF) {
        case 0:
            result = static_cast<uint8_t>(m_desc.vendor_id);
            m_dbg->clogf(m_log_level, 1, "FLASH::read [FS_INTEL_READ_ID]: address = 0x%08X, VENDOR ID = 0x%02X\n",
                         offset, result);
            break;
        case 1:
            result = static_cast<uint8_t>(m_desc.device_id);
            m_dbg->clogf(m_log_level, 1, "FLASH::read [FS_INTEL_READ_ID]: address = 0x%08X, DEVICE ID = 0x%02X\n",
                         offset, result);
            break;
        default:
            result = 0;
            m_dbg->clogf(m_log_level, 1, "FLASH::read [FS_INTEL_READ_ID]: address = 0x%08X, value = 0x%02X\n",
                         offset, result);
            break;
    }
    return FS_INTEL_READ_ID;
}

unsigned CFlash::intel_read_status(uint32_t offset, uint8_t& result) {
    result = m_status;
    m_dbg->clogf(m_log_level, 1, "FLASH::read [FS_INTEL_READ_STATUS_REG]: address = 0x%08X, status reg = 0x%02X\n",
                 offset, result);
    return FS_INTEL_READ_STATUS_REG;
}

unsigned CFlash::intel_read_erase(uint32_t offset, uint8_t& result) {
    result = m_status;
    m_dbg->clogf(m_log_level, 1, "FLASH::read [FS_INTEL_BLOCK_ERASE]: address = 0x%08X, status reg = 0x%02X\n",
                 offset, result);
    return FS_INTEL_BLOCK_ERASE;
}

unsigned CFlash::intel_read_program(uint32_t offset, uint8_t& result) {
    result = m_status;
    m_dbg->clogf(m_log_level, 1, "FLASH::read [FS_INTEL_PROGRAM_STATE]: address = 0x%08X, status reg  = 0x%02X\n",
                 offset, result);
    return FS_INTEL_PROGRAM_STATE;
}

unsigned CFlash::intel_write_command(uint32_t offset, uint8_t value) {
    m_dbg->clogf(m_log_level, 2, "FLASH::write[%s]: address = 0x%08X, value = 0x%02X\n", state_name(m_state), offset,
                 value);
    switch (value) {
        case 0x10:
        case 0x40:
            latch_address = offset;
            return FS_INTEL_PROGRAM_STATE;
        case 0x20:
            latch_address = offset;
            return FS_INTEL_BLOCK_ERASE;
        case 0x50:
            // Clear Status Register clears the error flags; WSMS (bit 7) keeps saying
            // "ready", since every operation here has already completed.
            m_status = static_cast<uint8_t>(m_status & ~kStatusErrorBits);
            return m_state;
        case 0x70:
            return FS_INTEL_READ_STATUS_REG;
        case 0x90:
            return FS_INTEL_READ_ID;
        case 0xFF:
            return reset_cmd();
        default:
            return m_state;
    }
}

unsigned CFlash::intel_write_erase(uint32_t offset, uint8_t value) {
    m_dbg->clogf(m_log_level, 2, "FLASH::write[FS_INTEL_BLOCK_ERASE]: address = 0x%08X, value = 0x%02X\n", offset,
                 value);
    if (value != 0xD0) {
        chip_panic("FLASH::write[FS_BLOCK_ERASE]: address = 0x%08X, value = 0x%02X. ERROR: invalid byte in ERASE state",
                   offset, value);
        return m_state;
    }
    if (offset != latch_address) {
        chip_panic("FLASH::write[FS_BLOCK_ERASE]: address = 0x%08X, value = 0x%02X. INTERNAL ERROR: address != "
                   "latch_address(0x%08X)",
                   offset, value, latch_address);
        return m_state;
    }
    sector_erase(latch_address);
    m_status |= kStatusReady;
    return FS_INTEL_READ_STATUS_REG;
}

unsigned CFlash::intel_write_program(uint32_t offset, uint8_t value) {
    m_dbg->clogf(m_log_level, 2, "FLASH::write[FS_INTEL_PROGRAM_STATE]: address = 0x%08X, value = 0x%02X\n", offset,
                 value);
    if (offset != latch_address) {
        chip_panic("FLASH::write[FS_INTEL_PROGRAM_STATE]: address = 0x%08X, value = 0x%02X. INTERNAL ERROR: address "
                   "!= latch_address(0x%08X)",
                   offset, value, latch_address);
        return m_state;
    }
    m_array[offset] &= value;
    m_status |= kStatusReady;
    return FS_INTEL_READ_STATUS_REG;
}
