// The flash database: an INI file with one section per chip (the section name is the
// chip name a machine configuration refers to). Integer keys are decimal or hex with a
// 0x prefix; `automat` and `type` hold the protocol and organisation words; `slist` and
// `blist` hold erase-unit lists "start:end,start:end" in hex.
#pragma once

#include <string>
#include <vector>

#include "config/ini_text.h"
#include "devices/flash/flash.h"

class CFlashDB final : public IFlashDB {
public:
    // Keeps the path; the file is parsed once and again whenever it changed on disk,
    // so it is always current.
    explicit CFlashDB(const char* path);
    CFlashDB(const CFlashDB&) = delete;
    CFlashDB& operator=(const CFlashDB&) = delete;

    IFlash* create_BIOS_flash(IVDbgManager* dbg, const char* chip, const char* image) override;
    bool open_flash_description(const char* name) override;
    void close_flash_description() override;
    int get_automation_type() override;
    uint32_t get_vendor_id() override;
    uint32_t get_device_id() override;
    uint32_t get_chip_size() override;
    uint32_t get_dontcare_mask() override;
    int get_flash_type() override;
    int get_sector_size() override;
    int get_block_size() override;
    int get_page_size() override;
    part_list_t* get_sector_list() override;
    part_list_t* get_block_list() override;
    void free_part_list(part_list_t* list) override;

    const char* path() const { return m_path.c_str(); }
    const char* open_name() const { return m_open.c_str(); }
    // Whether the database file can be read at all.
    bool readable() const;
    // Every described chip (sections with a non-zero `vid`), in file order.
    std::vector<std::string> chip_names() const;
    // Checks a description the way chip creation will, plus the syntax of its lists;
    // false with the reason when the chip would be refused.
    bool check_description(const char* name, std::string* why);

private:
    bool read_value(const char* key, std::string& value) const;
    uint32_t read_number(const char* key, uint32_t def) const;
    // -1: malformed or too long; 0: no list (absent, empty); 1: list built.
    int parse_list(const char* key, part_list_t** out) const;

    std::string m_path;
    std::string m_open;  // empty when no description is open
    mutable ini::ParsedFile m_file;
};

// Integer text of the database: "0x" + hex digits, or decimal digits; anything after
// the digits is ignored. False when no digit starts the text.
bool flashdb_parse_number(const std::string& text, uint32_t* value);
