// A machine configuration file in the private-profile INI format, read and written
// by our own code so that hand-edited files behave as they always did:
//  - the file on disk is always the truth, even when another program edits it between
//    calls: its text is parsed once and read again only when it changed on disk;
//  - section and key names compare without regard to (ASCII) case, blanks around
//    names and values are ignored, and the first matching key wins, searching the
//    sections of that name in file order;
//  - lines whose first non-blank character is ';' are comments; lines before the
//    first section header belong to the section with the empty name;
//  - a missing file or key yields the caller's default.
// A write changes only the line of the key it writes (or inserts one line, or appends
// one section); every other byte of the file stays as it was, line endings included.
// The new content goes to a temporary file in the same folder that then replaces the
// configuration, so a crash never leaves a half-written file behind.
#pragma once

#include <string>
#include <vector>

#include "config/ini_text.h"
#include "config/options_storage.h"

class CIniFile : public IOptionsStorage {
public:
    // Longest path accepted, terminator included.
    static constexpr unsigned kMaxPath = 512;

    // `flash_db`, when given, names the flash database file in place of the key
    // lookup (a front end that runs outside the folder holding ./flashdb.ini).
    explicit CIniFile(const char* flash_db = nullptr);
    ~CIniFile() override;
    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    // Remembers the file; the file itself is touched by the operations only. Always
    // true. A path that does not fit kMaxPath (or null) leaves the storage detached:
    // reads give the defaults and writes fail, rather than using a cut path that would
    // name some other file.
    bool open_storage(const char* path);
    void close_storage();
    const char* path() const { return m_path; }

    // Where the flash database is described ("flash_db" in the nameless section,
    // looked up before any file is attached, so the default).
    const char* flash_db_path() const { return m_flash_db_path; }

    // A present key with a non-numeric value reads as 0, as it always has for this
    // format; a missing key or file, or an empty value, gives `def` (as the Windows
    // profile functions do). Digits beyond 32 bits wrap around.
    unsigned get_int(const char* section, const char* key, unsigned def, unsigned* out) override;
    // A null `def` is the empty text. Nothing is stored when `buffer` is null or `size`
    // is 0.
    unsigned get_str(const char* section, const char* key, const char* def, char* buffer,
                     unsigned size) override;
    // `format` must hold exactly one conversion for a long (%ld, %li, %lu, %lx, %lX,
    // %lo, with flags and width) and give at most 127 characters; anything else fails
    // without touching the file. Null means "%ld".
    bool write_int(const char* section, const char* key, long value, const char* format) override;
    // Fails without touching the file when a name could not be read back as written
    // (an empty key, a key with '=' or starting with ';' or '[', a section with ']'),
    // when a name or the text holds a line break, or when any of them is null.
    bool write_str(const char* section, const char* key, const char* text) override;
    // Lists hold whole names or "key=value" entries only: an entry that does not fit is
    // left out together with all that follow, and the list is still ended by an empty
    // name when size >= 2. The result is false when something was left out, when the
    // file is missing or unreadable (empty list) or when there is no room at all.
    // The nameless section is not listed (its empty name would end the list); each
    // section name is listed once, as first spelled; a section's entries are those of
    // every section of that name, in file order.
    bool enum_sections(char* buffer, unsigned size) override;
    bool enum_entries(const char* section, char* buffer, unsigned size) override;
    // The flash database read from flash_db_path(), attached by whoever opened the
    // storage (it outlives the storage's use); null until then.
    IFlashDB* get_flash_db() override { return m_flash_db; }
    void attach_flash_db(IFlashDB* db) { m_flash_db = db; }

    // Lines of the file that are none of a header, an entry or a comment ("line N:
    // ..."), for the session to show; empty when all is well.
    std::vector<std::string> problems();

private:
    bool write_value(const char* section, const char* key, const char* text);

    ini::ParsedFile m_file;

    char m_path[kMaxPath];
    char m_flash_db_path[kMaxPath];
    IFlashDB* m_flash_db = nullptr;
};
