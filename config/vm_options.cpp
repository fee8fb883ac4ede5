/*
 * Binds each configuration key to a field of CVMSessionOptions through one table, keys_of, which
 * also gives each key's default and whether it may be written. set_defaults,
 * load_vm_configuration, save_vm_configuration and the single-key accessors all walk that table. A
 * successful load records the text of every field, by table position, in loaded_values and
 * attaches the storage. A later save writes only the keys whose text differs from that record. A
 * failed load resets the record to defaults and detaches the storage.
 */
#include "config/vm_options.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "config/options_storage.h"

CVMSessionOptions g_vm_options;

namespace {

enum class Save {
    Yes,
    No,       // read for the record only: writing would invent keys the user never had
    IfNotEmpty,  // an extension; files that do not use it stay as they were
};

// get_str's answer for a key that is not in the file: no file holds this byte.
constexpr char kAbsent[] = "\x7F";

using Field = std::variant<std::span<char>, uint32_t*, int32_t*, uint8_t*>;

struct Key {
    const char* section;
    const char* key;
    Field field;
    const char* text_def;
    uint32_t int_def;
    Save save;
};

// N is the array size, so a char[N] field holds at most N - 1 characters.
template <size_t N>
Key text(const char* section, const char* key, char (&field)[N], const char* def,
         Save save = Save::Yes) {
    return {section, key, std::span<char>(field, N), def, 0, save};
}

template <class T>
Key number(const char* section, const char* key, T& field, uint32_t def, Save save = Save::Yes) {
    return {section, key, &field, nullptr, def, save};
}

// Each name is both a key in section "dbg" and a member of o.dbg. The static_assert below checks
// the number of names against the int32_t slots of dbg_options_t.
#define ZEL_DBG_FIELDS(X)                                                                       \
    X(message) X(floppy) X(keyboard) X(video) X(disk) X(pit) X(pic) X(bios) X(cmos) X(a20)      \
    X(interrupts) X(exceptions) X(unsupported) X(temp) X(reset) X(debugger) X(mouse) X(io)     \
    X(smi) X(xms) X(v8086) X(paging) X(creg) X(dreg) X(dma) X(unsupported_io) X(serial)        \
    X(cdrom) X(thread) X(pci) X(flash) X(sm_bus) X(super_io) X(emulator)

#define ZEL_COUNT_FIELD(name) +1
static_assert(0 ZEL_DBG_FIELDS(ZEL_COUNT_FIELD) == sizeof(dbg_options_t) / sizeof(int32_t),
              "every log switch has its key");
#undef ZEL_COUNT_FIELD

// Every key of a configuration, in the order the file is read and written: load,
// save and the defaults all walk this one list, so they cannot disagree.
std::vector<Key> keys_of(CVMSessionOptions& o) {
    // Positions matter: loaded_values[i] belongs to the i-th key, so the list must come out in the
    // same order on every call. The views it holds point into `o`.
    std::vector<Key> keys = {
        text("general", "name", o.name, ""),
        number("cpu", "apic_enabled", o.apic_enabled, 1),
        text("sysboard", "chipset", o.chipset, "devices\\chipset\\generic\\generic.dll"),
        text("sysboard", "rom", o.rom, ""),
        text("sysboard", "flash", o.flash, ""),
        text("sysboard", "cmos", o.cmos, ""),
        number("sysboard", "cmosimg", o.cmosimg, 0),
        number("sysboard", "cmostype", o.cmostype, 0),
    };
    const char* const floppy_sections[2] = {"floppya", "floppyb"};
    for (int i = 0; i < 2; ++i) {
        keys.push_back(text(floppy_sections[i], "path", o.floppy[i].path, ""));
        keys.push_back(number(floppy_sections[i], "type", o.floppy[i].type, 0));
        keys.push_back(number(floppy_sections[i], "initial_status", o.floppy[i].initial_status, 0));
    }
    // The primary master is always a hard disk: only these two of its keys exist.
    keys.push_back(number("ide.primary.master", "present", o.ide[0].present, 0));
    keys.push_back(text("ide.primary.master", "path", o.ide[0].path, ""));
    const char* const ide_sections[4] = {nullptr, "ide.primary.slave", "ide.secondary.master",
                                         "ide.secondary.slave"};
    for (int i = 1; i < 4; ++i) {
        // The secondary channel is not emulated; its keys are only carried in the record.
        Save save = i == 1 ? Save::Yes : Save::No;
        ide_options_t& d = o.ide[i];
        keys.push_back(number(ide_sections[i], "present", d.present, 0, save));
        keys.push_back(text(ide_sections[i], "path", d.path, "", save));
        keys.push_back(number(ide_sections[i], "is_cdrom", d.is_cdrom, 0, save));
        keys.push_back(text(ide_sections[i], "dev", d.dev, "", save));
        keys.push_back(number(ide_sections[i], "raw", d.raw, 1, save));
        keys.push_back(number(ide_sections[i], "inserted", d.inserted, 0, save));
    }
    std::vector<Key> rest = {
        text("vga", "rom", o.vga_rom, ""),
        number("vga", "is_pci", o.vga_is_pci, 0),
        number("vga", "pci_bus", o.vga_pci_bus, 0),
        number("vga", "pci_dev", o.vga_pci_dev, 0),
        number("vga", "pci_fun", o.vga_pci_fun, 0),
        number("vga", "vesa_enabled", o.vga_vesa_enabled, 0),
        number("kbd", "controller_type", o.kbd_controller_type, 0),
        number("kbd", "serial_delay", o.kbd_serial_delay, 2000),
        number("kbd", "mouse_enabled", o.kbd_mouse_enabled, 0),
        number("memory", "megs", o.megs, 4),
        text("boot", "bootdrive", o.bootdrive, "c"),
        number("misc", "vga_update_interval", o.vga_update_interval, 30000),
        number("misc", "floppy_command_delay", o.floppy_command_delay, 4000),
        number("misc", "hdd_command_delay", o.hdd_command_delay, 500),
        number("misc", "ips", o.ips, 1000000),
        text("misc", "logfilename", o.logfilename, "./zel.log"),
        number("misc", "newHardDriveSupport", o.newHardDriveSupport, 1, Save::No),
        number("ne2k", "valid", o.ne2k_valid, 0, Save::No),
        number("ne2k", "ioaddr", o.ne2k_ioaddr, 0, Save::No),
        number("ne2k", "irq", o.ne2k_irq, 0, Save::No),
    };
    keys.insert(keys.end(), rest.begin(), rest.end());
    static const char* const mac_keys[6] = {"macaddr0", "macaddr1", "macaddr2",
                                            "macaddr3", "macaddr4", "macaddr5"};
    for (int i = 0; i < 6; ++i) {
        keys.push_back(number("ne2k", mac_keys[i], o.ne2k_macaddr[i], 0, Save::No));
    }
    keys.push_back(text("ne2k", "ethmod", o.ne2k_ethmod, "", Save::No));
    keys.push_back(text("ne2k", "ethdev", o.ne2k_ethdev, "", Save::No));
// This expands once per log switch, giving keys such as dbg/floppy bound to o.dbg.floppy.
#define ZEL_DBG_KEY(name) keys.push_back(number("dbg", #name, o.dbg.name, 0));
    ZEL_DBG_FIELDS(ZEL_DBG_KEY)
#undef ZEL_DBG_KEY
    keys.push_back(text("misc", "e9_log", o.e9_log, "", Save::IfNotEmpty));
    keys.push_back(text("misc", "rtc_start", o.rtc_start, "", Save::IfNotEmpty));
    keys.push_back(text("serial", "output", o.serial_output, "", Save::IfNotEmpty));
    return keys;
}

void set_text(std::span<char> field, const char* value) {
    // The whole field is zero-filled, then at most size - 1 bytes are copied, so the result is
    // always terminated: "hello" into char[4] leaves "hel".
    std::fill(field.begin(), field.end(), '\0');
    std::memcpy(field.data(), value, strnlen(value, field.size() - 1));
}

// The record is public and may have been filled by hand: never read past a field.
std::string text_of(std::span<const char> field) {
    return std::string(field.data(), strnlen(field.data(), field.size()));
}

// A field's value in the text that save writes.
std::string value_text(const Field& field) {
    // Numbers go through long, so an int32_t -5 gives "-5" and a uint8_t 200 gives "200". Text
    // fields give their bytes up to the first zero.
    return std::visit(
        [](auto f) -> std::string {
            if constexpr (std::is_same_v<decltype(f), std::span<char>>) {
                return text_of(f);
            } else {
                return std::to_string(static_cast<long>(*f));
            }
        },
        field);
}

// A decimal number that fits the field exactly as written, or a reason why not.
template <class T>
const char* parse_number(const std::string& text, T* out) {
    using Limits = std::numeric_limits<T>;
    size_t i = 0;
    bool negative = false;
    // An empty std::string holds '\0' at [0], so empty text fails the digit check below.
    if (text[0] == '-') {
        if (!Limits::is_signed) return "a negative number where only 0 and above fit";
        negative = true;
        i = 1;
    }
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return "not a decimal number";
    int64_t v = 0;
    // limit is the magnitude allowed. For int32_t it is 2147483647 when positive and 2147483648
    // when negative, so "-2147483648" fits; for uint8_t it is 255.
    const int64_t limit = negative ? -static_cast<int64_t>(Limits::min()) : static_cast<int64_t>(Limits::max());
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return "characters after the number";
        v = v * 10 + (c - '0');
        // The check runs after each digit, so v stays far inside int64_t. "256" for a uint8_t
        // stops at its third digit.
        if (v > limit) return "too large for this setting";
    }
    *out = static_cast<T>(negative ? -v : v);
    return nullptr;
}

// Keys the machine does not use keep the format's lenient reading: digits up to the
// first other character, an empty value the default.
uint32_t lenient_number(const std::string& text, uint32_t def) {
    // Digits stop at the first other byte, and nothing is range-checked: "12ab" gives 12, "abc"
    // gives 0 rather than def, and "-3" gives 4294967293.
    if (text.empty()) return def;
    bool negative = text[0] == '-';
    uint32_t v = 0;
    for (size_t i = negative ? 1 : 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        v = v * 10u + static_cast<uint32_t>(text[i] - '0');
    return negative ? 0u - v : v;
}

}  // namespace

// The record starts detached, so save fails until a load succeeds.
CVMSessionOptions::CVMSessionOptions() : storage(nullptr) {
    set_defaults();
}

void CVMSessionOptions::set_defaults() {
    // Text fields take text_def, and numbers take int_def narrowed to the field's type.
    for (const Key& k : keys_of(*this)) {
        std::visit(
            [&](auto field) {
                if constexpr (std::is_same_v<decltype(field), std::span<char>>) {
                    set_text(field, k.text_def);
                } else {
                    *field = static_cast<std::remove_pointer_t<decltype(field)>>(k.int_def);
                }
            },
            k.field);
    }
    // The primary master has no keys for these; they hold what a hard disk would.
    ide[0].is_cdrom = 0;
    set_text(ide[0].dev, "");
    ide[0].raw = 1;
    ide[0].inserted = 0;
}

bool CVMSessionOptions::load_vm_configuration(IOptionsStorage* from, std::string* error) {
    if (from == nullptr) return false;
    // Defaults come first, so keys absent from the file, and number keys with empty values, keep
    // them.
    set_defaults();
    std::vector<std::string> loaded;
    std::string problem;
    for (const Key& k : keys_of(*this)) {
        // One more byte than the longest value a field holds shows a value too long.
        const size_t room = std::visit(
            [](auto field) -> size_t {
                if constexpr (std::is_same_v<decltype(field), std::span<char>>) return field.size() + 1;
                return 64;
            },
            k.field);
        std::string raw(room, '\0');
        from->get_str(k.section, k.key, kAbsent, raw.data(), static_cast<unsigned>(room));
        // raw is shrunk to what get_str copied.
        raw.resize(std::strlen(raw.c_str()));
        const bool absent = raw == kAbsent;
        // Keys that are only carried (Save::No) are read leniently: set_text cuts a long text and
        // lenient_number reads a number, so neither fails the load.
        const bool used = k.save != Save::No;
        const char* why = nullptr;
        std::visit(
            [&](auto field) {
                if constexpr (std::is_same_v<decltype(field), std::span<char>>) {
                    if (absent) return;
                    if (raw.size() >= field.size() && used) {
                        why = "longer than the setting holds";
                        return;
                    }
                    set_text(field, raw.c_str());
                } else {
                    using T = std::remove_pointer_t<decltype(field)>;
                    // An empty value reads as the default, as with the Windows profile
                    // functions.
                    if (absent || raw.empty()) return;
                    if (!used) {
                        *field = static_cast<T>(lenient_number(raw, k.int_def));
                        return;
                    }
                    T v{};
                    why = parse_number(raw, &v);
                    if (!why) *field = v;
                }
            },
            k.field);
        // Only the first problem is reported; later keys are still read and recorded.
        if (why && problem.empty()) {
            // The value as written, not as far as the field's buffer took it.
            if (raw.size() + 1 >= room) {
                std::string whole(4096, '\0');
                from->get_str(k.section, k.key, "", whole.data(), static_cast<unsigned>(whole.size()));
                raw = whole.c_str();
            }
            // At most 80 characters are shown, followed by "..." when there were more.
            const size_t shown = std::min<size_t>(raw.size(), 80);
            problem = std::string("[") + k.section + "] " + k.key + "=" + raw.substr(0, shown) +
                      (shown < raw.size() ? "..." : "") + ": " + why;
        }
        // A value is pushed for every key, Save::No included, so loaded[i] lines up with the
        // table.
        loaded.push_back(value_text(k.field));
    }
    if (!problem.empty()) {
        if (error) *error = problem;
        // Any problem rejects the whole file: the record returns to defaults and the storage is
        // detached, so save_vm_configuration fails until a later load succeeds.
        set_defaults();
        loaded_values.clear();
        storage = nullptr;
        return false;
    }
    loaded_values = std::move(loaded);
    storage = from;
    return true;
}

bool CVMSessionOptions::save_vm_configuration(std::vector<std::string>* unsaved) {
    // Keys are matched with loaded_values by index, which holds because keys_of yields the same
    // order on each call.
    if (storage == nullptr) return false;
    bool all_written = true;
    const std::vector<Key> keys = keys_of(*this);
    for (size_t i = 0; i < keys.size(); ++i) {
        const Key& k = keys[i];
        if (k.save == Save::No) continue;
        const std::string value = value_text(k.field);
        // Only what the program changed is written: a key the user typed keeps its
        // spelling, and an edit made to the file during the session is not reverted.
        if (i < loaded_values.size() && loaded_values[i] == value) continue;
        // When no value is recorded for it, an empty IfNotEmpty key is not written, so files that
        // never used it gain no empty line.
        if (i >= loaded_values.size() && k.save == Save::IfNotEmpty && value.empty()) continue;
        bool written = storage->write_str(k.section, k.key, value.c_str());
        // Recording the written text makes a repeated save skip this key.
        if (written && i < loaded_values.size()) loaded_values[i] = value;
        if (!written && unsaved) unsaved->push_back(std::string(k.section) + "/" + k.key);
        // One key that cannot be written does not stop the others from being saved.
        all_written = written && all_written;
    }
    return all_written;
}

// Digits are produced lowest first, with a comma before each new group of three, then reversed:
// 1234567 builds "765,432,1" and yields "1,234,567". The largest uint64_t needs 20 digits and 6
// commas, so `buffer` must hold 27 bytes.
char* GetCommaSeparatedDecimalInt(uint64_t value, char* buffer) {
    char reversed[32];
    size_t n = 0;
    int digits = 0;
    do {
        if (digits > 0 && digits % 3 == 0) reversed[n++] = ',';
        reversed[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
        ++digits;
    } while (value != 0);
    for (size_t i = 0; i < n; ++i) buffer[i] = reversed[n - 1 - i];
    buffer[n] = '\0';
    return buffer;
}

namespace {

// Names are compared exactly and case-sensitively, unlike the INI lookups; the first table entry
// with that pair is returned.
const Key* find_key(const std::vector<Key>& keys, const std::string& section, const std::string& key) {
    for (const Key& k : keys)
        if (section == k.section && key == k.key) return &k;
    return nullptr;
}

}  // namespace

std::vector<VmOptionKey> vm_option_keys() {
    // The scratch record only supplies field sizes; its values are never read.
    CVMSessionOptions scratch;
    std::vector<VmOptionKey> out;
    for (const Key& k : keys_of(scratch)) {
        const auto* text = std::get_if<std::span<char>>(&k.field);
        // A text field reports its array size minus the terminator, and a number reports 0. A key
        // counts as writable unless it is Save::No.
        out.push_back({k.section, k.key, k.save != Save::No, text != nullptr, text ? text->size() - 1 : 0});
    }
    return out;
}

std::string vm_option_value(const CVMSessionOptions& options, const std::string& section, const std::string& key) {
    // Only read through: keys_of hands out mutable views of the record's fields.
    const std::vector<Key> keys = keys_of(const_cast<CVMSessionOptions&>(options));
    const Key* k = find_key(keys, section, key);
    // An unknown key and an empty text value both give the empty string.
    return k ? value_text(k->field) : std::string();
}

std::string set_vm_option_value(CVMSessionOptions& options, const std::string& section, const std::string& key,
                                const std::string& text) {
    const std::vector<Key> keys = keys_of(options);
    const Key* k = find_key(keys, section, key);
    // On success the empty string is returned; otherwise the result says why the value was
    // refused. The field changes only on success.
    if (!k) return "no such setting";
    const char* why = nullptr;
    std::visit(
        [&](auto field) {
            if constexpr (std::is_same_v<decltype(field), std::span<char>>) {
                // A text value must read back as written. A value of field.size() bytes leaves no
                // room for the terminator, a line break or NUL cannot sit on one line, and blanks
                // at either end are trimmed on reading.
                if (text.size() >= field.size())
                    why = "longer than the setting holds";
                else if (text.find_first_of("\r\n") != std::string::npos || text.find('\0') != std::string::npos)
                    why = "a line break cannot be kept in the configuration file";
                else if (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' ||
                                           text.back() == '\t'))
                    why = "a blank at either end would be lost in the configuration file";
                else
                    set_text(field, text.c_str());
            } else {
                using T = std::remove_pointer_t<decltype(field)>;
                T v{};
                // Unlike loading, an empty number is refused here rather than meaning the default.
                if (text.empty())
                    why = "not a decimal number";
                else
                    why = parse_number(text, &v);
                if (!why) *field = v;
            }
        },
        k->field);
    if (why) {
        std::string limit = why;
        // The limit is added only for an over-long text; for a char[8] field it reads "(at most 7
        // bytes)".
        if (const auto* f = std::get_if<std::span<char>>(&k->field); f && text.size() >= f->size())
            limit += " (at most " + std::to_string(f->size() - 1) + " bytes)";
        return limit;
    }
    return {};
}
