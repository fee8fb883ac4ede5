/*
 * Emulates a flash chip built from a database description: the constructor reads and checks the
 * description, picks the JEDEC or Intel state table, allocates the array and right-aligns the
 * image into it. Each guest read or write goes to the current state's handler pair, and the
 * handler's return value becomes the next state. The erase helpers set sectors or blocks to FFh,
 * clipped to the chip. destroy calls program_page, writes the array to a side file when the guest
 * changed it, then deletes the object. An m_busy flag, set while a panic is shown, makes reads and
 * writes do nothing so they cannot reenter the state machine.
 */
#include "devices/flash/flash_chip.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "config/file_io.h"
#include "devices/flash/flash_error.h"
#include "vm/vdbg.h"

namespace {

// Sets the referenced flag to true on construction and to false on destruction, also when an
// exception unwinds the scope; copying is deleted so only one object resets the flag.
class BusyScope {
public:
    explicit BusyScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~BusyScope() { m_flag = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    // Held by reference, so the scope must not outlive the flag it guards.
    bool& m_flag;
};

}  // namespace

// Rows are indexed by the FS_JEDEC_* numbers, row 0 being FS_JEDEC_PART_CMD, and each handler
// returns the next row number, so the rows must stay in enum order.
const CFlash::StateTblElem CFlash::state_table_jedec[4] = {
    {&CFlash::jedec_read_part_cmd, &CFlash::jedec_write_part_cmd},
    {&CFlash::jedec_read_array, &CFlash::jedec_write_read},
    {&CFlash::jedec_read_autoselect, &CFlash::jedec_write_autoselect},
    {&CFlash::jedec_read_byte_program, &CFlash::jedec_write_byte_program},
};

// Indexed by the FS_INTEL_* numbers in the same way; every row but FS_INTEL_BLOCK_ERASE and
// FS_INTEL_PROGRAM_STATE shares intel_write_command for writes.
const CFlash::StateTblElem CFlash::state_table_intel[5] = {
    {&CFlash::intel_read_array, &CFlash::intel_write_command},
    {&CFlash::intel_read_id, &CFlash::intel_write_command},
    {&CFlash::intel_read_status, &CFlash::intel_write_command},
    {&CFlash::intel_read_erase, &CFlash::intel_write_erase},
    {&CFlash::intel_read_program, &CFlash::intel_write_program},
};

// state_name indexes these with the same state number as the table, so each name list must follow
// its table's rows.
const char* const CFlash::dbg_jedec_state_names[4] = {
    "FS_JEDEC_PART_CMD", "FS_JEDEC_READ", "FS_JEDEC_AUTOSELECT", "FS_JEDEC_BYTE_PROGRAM"};

const char* const CFlash::dbg_intel_state_names[5] = {
    "FS_INTEL_READ", "FS_INTEL_READ_ID", "FS_INTEL_READ_STATUS_REG", "FS_INTEL_BLOCK_ERASE",
    "FS_INTEL_PROGRAM_STATE"};

CFlash::CFlash(IVDbgManager* dbg, const char* image_path, IFlashDB* db, const char* chip_name)
    : m_dbg(dbg) {
    // Without a debug manager the level is 0, which silences every log call guarded by a level
    // test.
    m_log_level = m_dbg ? m_dbg->get_log_level("flash") : 0;
    // The description must be read and checked before its automation type and chip size are used
    // below.
    read_description(db, chip_name);
    check_description();

    // Any automation type other than AUTOMAT_INTEL takes the JEDEC table.
    if (m_desc.automation_type == AUTOMAT_INTEL) {
        m_table = state_table_intel;
        m_state_names = dbg_intel_state_names;
        // The size must equal the table's length, since reads and writes compare m_state with it
        // before indexing.
        m_table_size = 5;
        m_initial_state = FS_INTEL_READ;
    } else {
        m_table = state_table_jedec;
        m_state_names = dbg_jedec_state_names;
        m_table_size = 4;
        m_initial_state = FS_JEDEC_READ;
    }

    // The nothrow form lets a failed allocation be reported through chip_panic with the size
    // before the exception.
    m_array = new (std::nothrow) uint8_t[m_desc.chip_size];
    if (!m_array) {
        chip_panic("flash::ctor: can't allocate %u bytes memory for FLASH", m_desc.chip_size);
        // Continuing leaves a chip that cannot hold anything; the text stops the build.
        throw flash_error_text("ERROR::flash::ctor: no memory for the %u bytes of FLASH `%s'",
                               m_desc.chip_size, m_desc.name);
    }
    // The part of the array that the image does not cover reads as erased flash.
    std::memset(m_array, 0xFF, m_desc.chip_size);

    // A null path becomes empty, which load_image reports as no configured image; longer paths are
    // cut to the buffer.
    std::snprintf(m_image_path, sizeof m_image_path, "%s", image_path ? image_path : "");
    // The side file is the image path plus ".modified"; its buffer is 16 bytes larger than the
    // image path's, enough for the 9-character suffix and terminator.
    std::snprintf(m_modified_path, sizeof m_modified_path, "%s.modified", m_image_path);
    const std::string why = load_image();
    // m_loaded keeps a copy of the array as loaded so store_image can tell whether the guest
    // changed it; with no image nothing is copied.
    m_image_loaded = why.empty();
    if (m_image_loaded) {
        m_loaded.assign(m_array, m_array + m_desc.chip_size);
    } else {
        // A partial read may have left image bytes behind, so the array is erased again and a
        // failed load always gives a fully erased chip.
        std::memset(m_array, 0xFF, m_desc.chip_size);
        try {
            chip_panic("flash::ctor: can't load FLASH image `%s': %s", m_image_path, why.c_str());
        } catch (...) {
            delete[] m_array;
            throw;
        }
    }

    // The chip starts ready, with no command sequence entered and no page open, in its table's
    // read state.
    m_status = kStatusReady;
    latch_address = 0;
    m_page_bytes = 0;
    m_command_length = 0;
    m_state = m_initial_state;
    if (m_log_level >= 3) m_dbg->clogf(m_log_level, 3, "FLASH::reset_cmd: state = %d\n", m_state);
}

// Private, so an object is ended only through destroy.
CFlash::~CFlash() { delete[] m_array; }

// The open page reaches the array before store_image compares and saves it; after delete this
// nothing may touch the object.
void CFlash::destroy() {
    program_page();
    store_image();
    delete this;
}

// Throws a string literal, while check_description throws a flash_error_text.
void CFlash::read_description(IFlashDB* db, const char* chip_name) {
    if (!read_flash_descriptor(db, chip_name, &m_desc)) {
        throw "ERROR::flash::ctor: can't find flash description!";
    }
}

void CFlash::check_description() {
    // flash_descriptor_problem gives null for a usable description, otherwise the reason.
    if (const char* why = flash_descriptor_problem(m_desc)) {
        throw flash_error_text("ERROR::flash::ctor: flash description `%s' is unusable: %s", m_desc.name, why);
    }
}

// The image is right-aligned: its last byte is the chip's last byte, as the top of the
// chip is what the processor's reset vector reaches.
std::string CFlash::load_image() {
    if (!m_image_path[0]) {
        m_dbg->log_printf("CFlash::load_image: no BIOS image configured (sysboard/rom)\n");
        return "no BIOS image is configured (sysboard/rom)";
    }
    // Only a regular file is opened, without blocking: a FIFO or device named by
    // mistake must not hang or flood the machine's creation.
    int fd = ::open(m_image_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    // fstat on the open descriptor tests the file actually opened, not a path that may have
    // changed since.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return "not a regular file";
    }
    const long long file_size = static_cast<long long>(st.st_size);
    std::string why;
    if (file_size <= 0) {
        why = "the file is empty";
    } else if (static_cast<unsigned long long>(file_size) > m_desc.chip_size) {
        why = std::to_string(file_size) + " bytes, more than the " + std::to_string(m_desc.chip_size) +
              " of chip `" + m_desc.name + "'";
    } else {
        // A shorter file is allowed but logged at level 1; the array below it stays FFh.
        if (static_cast<unsigned long long>(file_size) != m_desc.chip_size) {
            if (m_log_level >= 1) m_dbg->clogf(m_log_level, 1, "CFlash::load_image: file_size != size!\n");
        }
        const size_t n = static_cast<size_t>(file_size);
        size_t done = 0;
        while (done < n) {
            // Writes start at chip_size - n: a 131072-byte file on a 262144-byte chip fills
            // 0x20000 to 0x3FFFF.
            ssize_t got = ::read(fd, m_array + (m_desc.chip_size - n) + done, n - done);
            // A read interrupted by a signal is retried; a zero return before n bytes means the
            // file shrank after fstat.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                why = got < 0 ? std::strerror(errno) : "the file became shorter while it was read";
                break;
            }
            done += static_cast<size_t>(got);
        }
    }
    ::close(fd);
    if (!why.empty()) m_dbg->log_printf("CFlash::load_image: `%s': %s\n", m_image_path, why.c_str());
    return why;
}

namespace {

// The user's data folder, where flash contents go when the image's folder cannot take
// them: $XDG_DATA_HOME/zel, else ~/.local/share/zel (freedesktop.org XDG base directories).
std::string data_folder() {
    std::string base;
    // XDG_DATA_HOME counts only when it is an absolute path; with neither variable set the empty
    // result tells store_image there is no fallback.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') {
        base = x;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/share";
    } else {
        return "";
    }
    std::string dir = base + "/zel";
    // Creates each component in turn: for /home/u/.local/share/zel it calls mkdir on /home,
    // /home/u and so on up to the full path, ignoring each result, so only the later write shows
    // whether the folder exists.
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0700);
    }
    return dir;
}

}  // namespace

// Only an array that started from the user's image, and that the guest changed, is
// worth keeping: otherwise the side file from an earlier run is left alone. When the
// image's folder cannot take the side file, the user's data folder does; either way
// the operator is told, as an error, because the contents are not where expected.
void CFlash::store_image() {
    // The size test keeps the memcmp below from reading past a copy shorter than the array.
    if (!m_image_loaded || m_loaded.size() != m_desc.chip_size) return;
    if (std::memcmp(m_loaded.data(), m_array, m_desc.chip_size) == 0) return;
    std::string content(reinterpret_cast<const char*>(m_array), m_desc.chip_size);
    // errno is cleared so a failure that sets none is told apart from an earlier value.
    errno = 0;
    // The data folder is tried only after writing beside the image fails.
    if (config_io::replace_file(m_modified_path, content)) return;
    const std::string why = errno ? std::strerror(errno) : "the file cannot be replaced";
    m_dbg->log_printf("CFlash::store_image: can't write `%s': %s\n", m_modified_path, why.c_str());
    std::string base = m_modified_path;
    // Only the side file's own name is kept: /roms/bios.bin.modified becomes bios.bin.modified in
    // the data folder.
    if (size_t slash = base.rfind('/'); slash != std::string::npos) base = base.substr(slash + 1);
    const std::string folder = data_folder();
    const std::string fallback = folder.empty() ? "" : folder + "/" + base;
    std::string text = std::string("The flash contents the firmware programmed cannot be written to '") +
                       m_modified_path + "': " + why + ".\n";
    if (!fallback.empty() && config_io::replace_file(fallback.c_str(), content)) {
        text += "They were saved to '" + fallback + "' instead.";
    } else {
        text += "They could not be saved to '" + (fallback.empty() ? std::string("the user's data folder") : fallback) +
                "' either and are lost.";
    }
    m_dbg->log_printf("CFlash::store_image: %s\n", text.c_str());
    m_dbg->tell_operator(text.c_str(), MSG_ERROR);
}

void CFlash::chip_panic(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Messages longer than 1023 bytes are cut by vsnprintf.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The flag is set only around the panic call, so reads and writes made while it runs return at
    // once.
    BusyScope busy(m_busy);
    m_dbg->panic("%s", text);
}

unsigned CFlash::reset_cmd() {
    // A page still loading when the chip leaves the program state is programmed.
    if ((m_desc.flash_type & 0x0F) == FLASH_PAGE_FIXED) program_page();
    // Discards any partly entered command sequence.
    m_command_length = 0;
    m_state = m_initial_state;
    if (m_log_level >= 3) m_dbg->clogf(m_log_level, 3, "FLASH::reset_cmd: state = %d\n", m_state);
    return m_state;
}

bool CFlash::matches(uint32_t offset, uint32_t command_address) const {
    // Only bits set in dontcare_mask are compared, so command addresses repeat across the chip:
    // with mask 0x7FFF, offsets 0x5555 and 0x35555 both match 0x5555.
    return (offset & m_desc.dontcare_mask) == (command_address & m_desc.dontcare_mask);
}

const char* CFlash::state_name(unsigned state) const {
    // Gives "?" for an unknown state so log lines never index past the names.
    return state < m_table_size ? m_state_names[state] : "?";
}

uint8_t CFlash::read_flash_byte(uint32_t offset) {
    // While a panic is shown, reads give FFh without running a handler, so a peek cannot change
    // the state.
    if (m_busy) return 0xFF;
    if (offset >= m_desc.chip_size) {
        chip_panic("CFlash::read_flash_byte: address 0x%08x is outside the chip", offset);
        // After a refused access the command sequence is abandoned and the chip returns to its
        // initial state.
        reset_cmd();
        return 0xFF;
    }
    if (m_state >= m_table_size) {
        chip_panic("CFlash::read_flash_byte: internal error: no such state (m_state >= the state table's size), "
                   "address = 0x%08x, m_state = %u",
                   offset, m_state);
        reset_cmd();
        return 0xFF;
    }
    uint8_t result = 0xFF;
    const unsigned old_state = m_state;
    // The handler fills result and returns the next state; result stays FFh when the handler
    // leaves it alone.
    m_state = (this->*m_table[old_state].read)(offset, result);
    if (m_log_level >= 4) {
        m_dbg->clogf(m_log_level, 4,
                     "FLASH::read_flash_byte:  address = 0x%08X, value = 0x%02X, old state = %s, new state = %s\n",
                     offset, result, state_name(old_state), state_name(m_state));
    }
    return result;
}

void CFlash::write_flash_byte(uint32_t offset, uint8_t value) {
    if (m_busy) return;
    if (offset >= m_desc.chip_size) {
        chip_panic("CFlash::write_flash_byte: address 0x%08x is outside the chip", offset);
        reset_cmd();
        return;
    }
    if (m_state >= m_table_size) {
        chip_panic("CFlash::write_flash_byte: internal error: no such state (m_state >= the state table's size), "
                   "address = 0x%08x, m_state = %u",
                   offset, m_state);
        reset_cmd();
        return;
    }
    if (m_log_level >= 4) {
        m_dbg->clogf(m_log_level, 4, "FLASH::write_flash_byte: address = 0x%08X, value = 0x%02X, old state = %s\n",
                     offset, value, state_name(m_state));
    }
    // Same dispatch as reads: the write handler's return value becomes the next state.
    m_state = (this->*m_table[m_state].write)(offset, value);
    if (m_log_level >= 4) {
        m_dbg->clogf(m_log_level, 4, "FLASH::write_flash_byte: new state = %s\n", state_name(m_state));
    }
}

uint8_t* CFlash::get_flash_fetch_ptr(uint32_t offset) {
    // A page whose byte-load window has passed is programmed before the array is exposed, because
    // the returned pointer reads the array directly, bypassing the state machine; offsets past the
    // chip give null.
    if (page_window_over()) {
        program_page();
        reset_cmd();
    }
    return offset < m_desc.chip_size ? m_array + offset : nullptr;
}

// ---- erasing -------------------------------------------------------------------------

void CFlash::erase_range(uint32_t start, uint32_t end) {
    // A start past the chip or an end before the start erases nothing; the end is clipped, so
    // 0x3F000 to 0x40FFF on a 0x40000-byte chip erases 0x3F000 to 0x3FFFF.
    if (start >= m_desc.chip_size) return;
    if (end >= m_desc.chip_size) end = m_desc.chip_size - 1;
    if (end < start) return;
    std::memset(m_array + start, 0xFF, end - start + 1);
}

unsigned CFlash::sector_erase(uint32_t offset) {
    m_command_length = 0;
    switch (m_desc.flash_type & 0x0F) {
        case FLASH_SECTOR_FIXED: {
            const uint32_t size = m_desc.sector_size;
            // Rounds down to the sector start: with size 0x1000, offset 0x12345 erases 0x12000 to
            // 0x12FFF.
            const uint32_t start = offset / size * size;
            erase_range(start, start + (size - 1));
            m_dbg->clogf(m_log_level, 1, "FLASH::sector_erase: FIXED SECTOR of size 0x%08X ERASED\n", size);
            break;
        }
        case FLASH_SECTOR_VAR:
            // The first listed sector holding the offset is erased; an offset in no listed sector
            // erases nothing.
            for (const part_t& p : m_desc.sector_list.parts) {
                if (p.start <= offset && offset <= p.end) {
                    erase_range(p.start, p.end);
                    m_dbg->clogf(m_log_level, 1,
                                 "FLASH::sector_erase: VARIABLE SECTOR from 0x%08X to 0x%08X ERASED (size = 0x%08X)\n",
                                 p.start, p.end, p.end - p.start);
                    break;
                }
            }
            break;
        // Other organisations erase nothing, but the command sequence is still cleared and the
        // read state returned.
        default:
            break;
    }
    return FS_JEDEC_READ;
}

unsigned CFlash::block_erase(uint32_t offset) {
    m_command_length = 0;
    // Bits 4 and 5 select the block organisation, apart from the sector bits that sector_erase
    // tests.
    switch (m_desc.flash_type & 0x30) {
        case FLASH_BLOCK_FIXED: {
            const uint32_t size = m_desc.block_size;
            const uint32_t start = offset / size * size;
            erase_range(start, start + (size - 1));
            m_dbg->clogf(m_log_level, 1, "FLASH::block_erase: FIXED BLOCK of size 0x%08X ERASED\n", size);
            break;
        }
        case FLASH_BLOCK_VAR:
            for (const part_t& p : m_desc.block_list.parts) {
                if (p.start <= offset && offset <= p.end) {
                    erase_range(p.start, p.end);
                    m_dbg->clogf(m_log_level, 1,
                                 "FLASH::sector_erase: VARIABLE BLOCK from 0x%08X to 0x%08X ERASED (size = 0x%08X)\n",
                                 p.start, p.end, p.end - p.start);
                    break;
                }
            }
            break;
        default:
            break;
    }
    return FS_JEDEC_READ;
}
