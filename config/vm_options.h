// The machine record: every setting of the open configuration, read once when the
// session opens and consulted directly by the machine, the devices and the debuggers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IOptionsStorage;

struct floppy_options_t {
    char path[512];
    uint32_t type;            // 0 none, 1 1.44M, 2 2.88M, 3 720K, 4 1.2M
    uint32_t initial_status;  // 1: image inserted at start
};

struct ide_options_t {
    uint32_t present;
    char path[512];
    uint32_t is_cdrom;
    char dev[512];
    uint32_t raw;
    uint32_t inserted;
};

// Log switches of section "dbg", one per area.
struct dbg_options_t {
    int32_t message, floppy, keyboard, video, disk, pit, pic, bios, cmos, a20, interrupts,
        exceptions, unsupported, temp, reset, debugger, mouse, io, smi, xms, v8086, paging, creg,
        dreg, dma, unsupported_io, serial, cdrom, thread, pci, flash, sm_bus, super_io, emulator;
};

class CVMSessionOptions {
public:
    // general
    char name[256];
    // cpu
    uint32_t apic_enabled;
    // sysboard
    char chipset[512];
    char rom[512];
    char flash[512];
    char cmos[512];
    uint32_t cmosimg;
    uint32_t cmostype;
    // floppya, floppyb
    floppy_options_t floppy[2];
    // ide.primary.master, ide.primary.slave, ide.secondary.master, ide.secondary.slave
    ide_options_t ide[4];
    // vga
    char vga_rom[512];
    uint32_t vga_is_pci, vga_pci_bus, vga_pci_dev, vga_pci_fun, vga_vesa_enabled;
    // kbd
    uint32_t kbd_controller_type, kbd_serial_delay, kbd_mouse_enabled;
    // memory
    uint32_t megs;
    // ne2k (read, not used)
    uint32_t ne2k_valid, ne2k_ioaddr, ne2k_irq;
    uint8_t ne2k_macaddr[6];
    char ne2k_ethmod[64];
    char ne2k_ethdev[64];
    // dbg
    dbg_options_t dbg;
    // misc (and boot/bootdrive)
    char logfilename[512];
    char bootdrive[2];
    uint32_t newHardDriveSupport;
    uint32_t vga_update_interval;
    uint32_t floppy_command_delay;
    uint32_t hdd_command_delay;
    uint32_t ips;
    // Debug console: when not empty, port E9h/402h output is appended to this file.
    char e9_log[512];
    // When not empty ("YYYY-MM-DD HH:MM:SS"), the machine's notion of the host's local
    // time at creation: the real-time clock starts there, so runs are reproducible.
    char rtc_start[32];
    // COM1's output: empty (not connected), "-" (the host program) or a file appended to.
    char serial_output[512];

    IOptionsStorage* storage;
    // Each key's value as loaded, in the text save would write: what save compares
    // against to find the keys the program changed.
    std::vector<std::string> loaded_values;

    CVMSessionOptions();
    // Reads every key into the record; false when `storage` is null or when a value
    // the machine uses cannot be held as written: not a decimal number, trailing
    // characters, a negative or too large number, a text longer than its field. Then
    // `error` (when given) names the section, the key, the value and the reason, and
    // the storage is not remembered. A key with an empty value reads as its default.
    bool load_vm_configuration(IOptionsStorage* storage, std::string* error = nullptr);
    // Writes back the keys whose value the program changed since the load (a dialog,
    // a breakpoint, media inserted); what the user typed for the others stays exactly
    // as typed, and edits made to the file meanwhile survive (each write re-reads the
    // file). False when no storage is remembered or when some key could not be
    // written (the others are still written); `unsaved` then lists "section/key".
    bool save_vm_configuration(std::vector<std::string>* unsaved = nullptr);
    // Sets every field to its documented default (what an empty file loads as).
    void set_defaults();
};

// The one record of the application: the open session's values, or the last one's.
extern CVMSessionOptions g_vm_options;

// 1234567 -> "1,234,567"; returns buffer (at least 27 bytes).
char* GetCommaSeparatedDecimalInt(uint64_t value, char* buffer);

// One key of the configuration as the options dialog sees it.
struct VmOptionKey {
    std::string section;
    std::string key;
    bool saved;     // save_vm_configuration writes it back (else it is only carried)
    bool is_text;   // a text field (else a number)
    size_t room;    // text fields: the longest value the field holds, in bytes
};

// Every key of the record, in file order.
std::vector<VmOptionKey> vm_option_keys();
// The key's value as save_vm_configuration would write it; empty for an unknown key.
std::string vm_option_value(const CVMSessionOptions& options, const std::string& section, const std::string& key);
// Sets the key from `text` when the configuration can hold it exactly as the loader
// would read it back: a number in decimal that fits the field, a text that fits and
// that the file format keeps as written (no line break, no blank at either end).
// Returns why not (nothing is changed then), or empty when set.
std::string set_vm_option_value(CVMSessionOptions& options, const std::string& section, const std::string& key,
                                const std::string& text);
