#include "config/vm_options.h"

#include <algorithm>
#include <cstring>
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

using Field = std::variant<std::span<char>, uint32_t*, int32_t*, uint8_t*>;

struct Key {
    const char* section;
    const char* key;
    Field field;
    const char* text_def;
    uint32_t int_def;
    Save save;
};

template <size_t N>
Key text(const char* section, const char* key, char (&field)[N], const char* def,
         Save save = Save::Yes) {
    return {section, key, std::span<char>(field, N), def, 0, save};
}

template <class T>
Key number(const char* section, const char* key, T& field, uint32_t def, Save save = Save::Yes) {
    return {section, key, &field, nullptr, def, save};
}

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
#define ZEL_DBG_KEY(name) keys.push_back(number("dbg", #name, o.dbg.name, 0));
    ZEL_DBG_FIELDS(ZEL_DBG_KEY)
#undef ZEL_DBG_KEY
    keys.push_back(text("misc", "e9_log", o.e9_log, "", Save::IfNotEmpty));
    keys.push_back(text("misc", "rtc_start", o.rtc_start, "", Save::IfNotEmpty));
    keys.push_back(text("serial", "output", o.serial_output, "", Save::IfNotEmpty));
    return keys;
}

void set_text(std::span<char> field, const char* value) {
    std::fill(field.begin(), field.end(), '\0');
    std::memcpy(field.data(), value, strnlen(value, field.size() - 1));
}

// The record is public and may have been filled by hand: never read past a field.
std::string text_of(std::span<const char> field) {
    return std::string(field.data(), strnlen(field.data(), field.size()));
}

}  // namespace

CVMSessionOptions::CVMSessionOptions() : storage(nullptr) {
    set_defaults();
}

void CVMSessionOptions::set_defaults() {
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

bool CVMSessionOptions::load_vm_configuration(IOptionsStorage* from) {
    if (from == nullptr) return false;
    set_defaults();
    for (const Key& k : keys_of(*this)) {
        std::visit(
            [&](auto field) {
                if constexpr (std::is_same_v<decltype(field), std::span<char>>) {
                    from->get_str(k.section, k.key, k.text_def, field.data(),
                                  static_cast<unsigned>(field.size()));
                } else {
                    unsigned v = from->get_int(k.section, k.key, k.int_def, nullptr);
                    *field = static_cast<std::remove_pointer_t<decltype(field)>>(v);
                }
            },
            k.field);
    }
    storage = from;
    return true;
}

bool CVMSessionOptions::save_vm_configuration() {
    if (storage == nullptr) return false;
    bool all_written = true;
    for (const Key& k : keys_of(*this)) {
        if (k.save == Save::No) continue;
        bool written = std::visit(
            [&](auto field) {
                if constexpr (std::is_same_v<decltype(field), std::span<char>>) {
                    std::string value = text_of(field);
                    if (k.save == Save::IfNotEmpty && value.empty()) return true;
                    return storage->write_str(k.section, k.key, value.c_str());
                } else {
                    return storage->write_int(k.section, k.key, static_cast<long>(*field), "%ld");
                }
            },
            k.field);
        // One key that cannot be written does not stop the others from being saved.
        all_written = written && all_written;
    }
    return all_written;
}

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
