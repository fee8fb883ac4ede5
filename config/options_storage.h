// Typed access to a machine's configuration file.
#pragma once

class IFlashDB;

class IOptionsStorage {
public:
    // The value as a decimal integer (optional minus sign, digits up to the first
    // other character), or `def` when the key or the file is missing. Also stored
    // through `out` when given.
    virtual unsigned get_int(const char* section, const char* key, unsigned def, unsigned* out) = 0;
    // The value text (at most size - 1 characters, always terminated), or `def`.
    // Returns the number of characters copied.
    virtual unsigned get_str(const char* section, const char* key, const char* def, char* buffer,
                             unsigned size) = 0;
    // Formats `value` with `format` (callers pass "%ld") and writes it as text.
    virtual bool write_int(const char* section, const char* key, long value, const char* format) = 0;
    virtual bool write_str(const char* section, const char* key, const char* text) = 0;
    // All section names, each terminated by a zero, the list ended by an empty name.
    virtual bool enum_sections(char* buffer, unsigned size) = 0;
    // All "key=value" lines of a section in the same list form.
    virtual bool enum_entries(const char* section, char* buffer, unsigned size) = 0;
    virtual IFlashDB* get_flash_db() = 0;
    virtual ~IOptionsStorage() = default;
};
