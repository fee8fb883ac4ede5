/*
 * Tests how CVMSessionOptions loads a machine file through CIniFile and saves back only what
 * changed. kSavedDefaults lists every key a save may write, in order, with its default, and
 * distinct_values() derives from it a file in which every key has its own value. A load either
 * fills the fields or leaves them all at defaults and reports why; save_vm_configuration writes
 * only keys whose fields differ from what the last load or save recorded, into the file as it
 * currently stands, and names the keys it could not write. The last test covers
 * GetCommaSeparatedDecimalInt.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <sstream>
#include <string>

#include "config/ini_file.h"
#include "support/temp_dir.h"
#include "config/vm_options.h"

namespace {

// Every saved key, in order, with its default.
const char kSavedDefaults[] = R"([general]
name=

[cpu]
apic_enabled=1

[sysboard]
chipset=devices\chipset\generic\generic.dll
rom=
flash=
cmos=
cmosimg=0
cmostype=0

[floppya]
path=
type=0
initial_status=0

[floppyb]
path=
type=0
initial_status=0

[ide.primary.master]
present=0
path=

[ide.primary.slave]
present=0
path=
is_cdrom=0
dev=
raw=1
inserted=0

[vga]
rom=
is_pci=0
pci_bus=0
pci_dev=0
pci_fun=0
vesa_enabled=0

[kbd]
controller_type=0
serial_delay=2000
mouse_enabled=0

[memory]
megs=4

[boot]
bootdrive=c

[misc]
vga_update_interval=30000
floppy_command_delay=4000
hdd_command_delay=500
ips=1000000
logfilename=./zel.log

[dbg]
message=0
floppy=0
keyboard=0
video=0
disk=0
pit=0
pic=0
bios=0
cmos=0
a20=0
interrupts=0
exceptions=0
unsupported=0
temp=0
reset=0
debugger=0
mouse=0
io=0
smi=0
xms=0
v8086=0
paging=0
creg=0
dreg=0
dma=0
unsupported_io=0
serial=0
cdrom=0
thread=0
pci=0
flash=0
sm_bus=0
super_io=0
emulator=0
)";

// kSavedDefaults with a different value on every key line, so that a key read into or
// written from the wrong field shows. Any text fits a text field except the one-letter
// boot drive.
std::string distinct_values() {
    std::istringstream in(kSavedDefaults);
    std::string out, line;
    // Numbering starts at 100 and rises per key line: name= becomes name=100 and apic_enabled=1
    // becomes apic_enabled=101. Headers and blank lines have no '=' and pass through unchanged.
    int n = 100;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            line = line.substr(0, eq + 1) +
                   (line.starts_with("bootdrive=") ? std::string("a") : std::to_string(n++));
        }
        // Each line is re-terminated with LF; kSavedDefaults ends in a newline, so the output
        // keeps the same layout.
        out += line + "\n";
    }
    return out;
}

class VmOptionsTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ini.open_storage(path("m.vm").c_str());
    }
    CIniFile ini;
    CVMSessionOptions options;
};

void expect_defaults(const CVMSessionOptions& o) {
    EXPECT_EQ(o.megs, 4u);
    EXPECT_EQ(o.ips, 1000000u);
    EXPECT_EQ(o.kbd_controller_type, 0u);
    EXPECT_STREQ(o.bootdrive, "c");
    for (const floppy_options_t& f : o.floppy) EXPECT_EQ(f.type, 0u);
    for (const ide_options_t& d : o.ide) {
        EXPECT_EQ(d.present, 0u);
        EXPECT_EQ(d.raw, 1u);
        EXPECT_STREQ(d.path, "");
    }
    EXPECT_EQ(o.apic_enabled, 1u);
    EXPECT_STREQ(o.logfilename, "./zel.log");
    EXPECT_EQ(o.kbd_serial_delay, 2000u);
    EXPECT_EQ(o.vga_update_interval, 30000u);
    EXPECT_EQ(o.floppy_command_delay, 4000u);
    EXPECT_EQ(o.hdd_command_delay, 500u);
    // newHardDriveSupport and the ne2k and e9_log fields are not among the saved keys but still
    // have load defaults.
    EXPECT_EQ(o.newHardDriveSupport, 1u);
    EXPECT_STREQ(o.chipset, "devices\\chipset\\generic\\generic.dll");
    EXPECT_STREQ(o.name, "");
    EXPECT_STREQ(o.e9_log, "");
    EXPECT_EQ(o.ne2k_valid, 0u);
    EXPECT_EQ(o.ne2k_macaddr[5], 0);
    EXPECT_EQ(o.dbg.message, 0);
    EXPECT_EQ(o.dbg.emulator, 0);
}

TEST_F(VmOptionsTest, EmptyOrMissingConfigurationLoadsDefaults) {
    expect_defaults(CVMSessionOptions());
    // The missing case must run first: the later cases create m.vm and nothing removes it.
    const char* files[] = {nullptr, "", "; only a comment\r\n\r\n[memory]\r\n"};
    for (const char* file : files) {
        SCOPED_TRACE(file ? file : "(missing)");
        if (file) write_file("m.vm", file);
        // Leftovers of an earlier session must not survive the load.
        options.megs = 99;
        options.ide[0].raw = 0;
        std::strcpy(options.name, "old");
        ASSERT_TRUE(options.load_vm_configuration(&ini));
        // A successful load keeps the storage pointer for later saves.
        EXPECT_EQ(options.storage, &ini);
        expect_defaults(options);
    }
}

// Section names match case-insensitively and values are trimmed; [floppyb] fills floppy[1] and
// [ide.secondary.slave] fills ide[3].
TEST_F(VmOptionsTest, ReadsValuesIntoTheirFields) {
    write_file("m.vm",
               "[General]\nName = Test board\n[boot]\nbootdrive=a\n[floppyb]\ntype=4\n"
               "[ide.secondary.slave]\npath=cd.iso\nraw=0\n[ne2k]\nmacaddr5=511\n"
               "ethdev=eth0\n[dbg]\npci=-1\n[misc]\nips=12\ne9_log=e9.txt\n");
    ASSERT_TRUE(options.load_vm_configuration(&ini));
    EXPECT_STREQ(options.name, "Test board");
    EXPECT_STREQ(options.bootdrive, "a");
    EXPECT_EQ(options.floppy[1].type, 4u);
    EXPECT_STREQ(options.ide[3].path, "cd.iso");
    EXPECT_EQ(options.ide[3].raw, 0u);
    // macaddr5 is not a saved key, so it is read leniently and 511 is cut to its low byte, 0xff.
    EXPECT_EQ(options.ne2k_macaddr[5], 0xff);
    EXPECT_STREQ(options.ne2k_ethdev, "eth0");
    EXPECT_EQ(options.dbg.pci, -1);
    EXPECT_EQ(options.ips, 12u);
    EXPECT_STREQ(options.e9_log, "e9.txt");
}

// A value the record cannot hold as written is refused at load with its key and the
// reason, never wrapped or cut; keys the machine does not use keep the lenient reading.
TEST_F(VmOptionsTest, ValuesThatCannotBeHeldAreRefusedWithKeyAndReason) {
    // The 300-character name is echoed in its error as its first 80 characters and '...'.
    // 4294967360 is 2^32 + 64, so wrapping would quietly give megs=64; 2147483648 is one past the
    // largest signed 32-bit value, for the dbg field.
    const std::string long_name(300, 'x');
    struct Case {
        std::string file, error;
    } cases[] = {
        {"[memory]\nmegs=0x40\n", "[memory] megs=0x40: characters after the number"},
        {"[memory]\nmegs=64 ; MiB\n", "[memory] megs=64 ; MiB: characters after the number"},
        {"[memory]\nmegs=-1\n", "[memory] megs=-1: a negative number where only 0 and above fit"},
        {"[memory]\nmegs=4294967360\n", "[memory] megs=4294967360: too large for this setting"},
        {"[misc]\nips=fast\n", "[misc] ips=fast: not a decimal number"},
        {"[dbg]\npci=2147483648\n", "[dbg] pci=2147483648: too large for this setting"},
        {"[boot]\nbootdrive=cdrom\n", "[boot] bootdrive=cdrom: longer than the setting holds"},
        {"[general]\nname=" + long_name + "\n",
         "[general] name=" + long_name.substr(0, 80) + "...: longer than the setting holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        write_file("m.vm", c.file);
        std::string error;
        EXPECT_FALSE(options.load_vm_configuration(&ini, &error));
        EXPECT_EQ(error, c.error);
        // A refused load drops the storage pointer and leaves the fields at their defaults.
        EXPECT_EQ(options.storage, nullptr);
        expect_defaults(options);
    }
    // Unused keys read as they always have; an empty value reads as the default.
    write_file("m.vm", "[ne2k]\nethmod=" + long_name + "\nirq=5x\n[misc]\nips=\n[memory]\nmegs=\n");
    ASSERT_TRUE(options.load_vm_configuration(&ini));
    // ethmod is not a saved key, so its 300 characters are cut to 63 rather than refused.
    EXPECT_EQ(std::string(options.ne2k_ethmod), long_name.substr(0, 63));
    EXPECT_EQ(options.ne2k_irq, 5u);
    // Empty values for saved keys fall back to the defaults, 1000000 and 4.
    EXPECT_EQ(options.ips, 1000000u);
    EXPECT_EQ(options.megs, 4u);
}

TEST_F(VmOptionsTest, SavingWithoutChangesLeavesTheFileAsTyped) {
    const std::string typed = "[memory]\nmegs = 064\n[misc]\nips=1000000\n; mine\n[boot]\nbootdrive=a\n";
    // Both an empty file and a hand-typed one must come back byte for byte: nothing unchanged is
    // added, and megs = 064 equals the loaded 64, so that line is kept as typed.
    for (const std::string& file : {std::string(), typed}) {
        write_file("m.vm", file);
        ASSERT_TRUE(options.load_vm_configuration(&ini));
        ASSERT_TRUE(options.save_vm_configuration());
        EXPECT_EQ(read_file("m.vm"), file);
    }
    EXPECT_EQ(options.megs, 64u);
}

// Only what the program changed is written, into the file as it is at that moment:
// an edit made by hand during the session survives.
TEST_F(VmOptionsTest, SavingWritesOnlyChangedKeysIntoTheCurrentFile) {
    write_file("m.vm", "[memory]\r\nmegs=064\r\n[misc]\r\nips=2000000\r\n");
    ASSERT_TRUE(options.load_vm_configuration(&ini));
    // The file is edited on disk between load and save; the save must write into this new content.
    write_file("m.vm", "[memory]\r\nmegs=064\r\n[misc]\r\nips=3000000\r\n[general]\r\nname=Edited\r\n");
    options.kbd_serial_delay = 1500;
    // Only serial_delay differs from the loaded values, so it alone is written, as a new [kbd]
    // section with the file's CRLF endings; ips stays 3000000 although the field still holds
    // 2000000.
    ASSERT_TRUE(options.save_vm_configuration());
    EXPECT_EQ(read_file("m.vm"),
              "[memory]\r\nmegs=064\r\n[misc]\r\nips=3000000\r\n[general]\r\nname=Edited\r\n\r\n[kbd]\r\nserial_delay=1500\r\n");
    // Saved once, the key is no longer a change.
    write_file("m.vm", "[kbd]\r\nserial_delay=7\r\n");
    // The saved 1500 became the recorded value, so a second save finds nothing changed and leaves
    // serial_delay=7 alone.
    ASSERT_TRUE(options.save_vm_configuration());
    EXPECT_EQ(read_file("m.vm"), "[kbd]\r\nserial_delay=7\r\n");
}

TEST_F(VmOptionsTest, ReadOnlyFileIsNotWrittenAndTheUnsavedChangesAreNamed) {
    const std::string file = "[memory]\nmegs=8\n";
    write_file("m.vm", file);
    ASSERT_TRUE(options.load_vm_configuration(&ini));
    chmod(path("m.vm").c_str(), 0444);
    options.megs = 16;
    options.ips = 5;
    std::vector<std::string> unsaved;
    EXPECT_FALSE(options.save_vm_configuration(&unsaved));
    // Unsaved keys are named as section/key, here memory/megs before misc/ips.
    EXPECT_EQ(unsaved, (std::vector<std::string>{"memory/megs", "misc/ips"}));
    EXPECT_EQ(read_file("m.vm"), file);
    chmod(path("m.vm").c_str(), 0644);
}

TEST_F(VmOptionsTest, ChangedKeysAreWrittenFromTheirOwnFields) {
    const std::string values = distinct_values();
    write_file("source.vm", values);
    CIniFile source;
    source.open_storage(path("source.vm").c_str());
    CVMSessionOptions from_source;
    ASSERT_TRUE(from_source.load_vm_configuration(&source));
    ASSERT_TRUE(options.load_vm_configuration(&ini));
    // Every field changed (as by the options dialog) to the source's distinct value.
    const std::vector<std::string> loaded = options.loaded_values;
    // Copy assignment also replaces loaded_values and storage, so both are set back from this
    // object's own load; against that empty file every field now counts as changed.
    options = from_source;
    options.loaded_values = loaded;
    options.storage = &ini;
    ASSERT_TRUE(options.save_vm_configuration());
    // Writing into the empty m.vm must reproduce values exactly, which checks each key's field,
    // the key order and the blank line before each section.
    EXPECT_EQ(read_file("m.vm"), values);
}

TEST_F(VmOptionsTest, UnsavedKeysAreNeitherAddedNorChanged) {
    // Unsaved keys with odd values, and an ide section holding only a comment; all of it must
    // survive as the file's first bytes.
    const std::string kept =
        "[ne2k]\r\nvalid = 7 ;odd\r\nmacaddr0=zz\r\n\r\n"
        "[ide.secondary.master]\r\npresent=banana\r\n"
        "[ide.secondary.slave]\r\n; nothing here\r\n"
        "[misc]\r\nnewHardDriveSupport=0x5 \r\n";
    write_file("m.vm", kept);
    ASSERT_TRUE(options.load_vm_configuration(&ini));
    options.ne2k_valid = 1;
    options.ide[2].present = 1;
    options.ide[3].present = 1;
    options.newHardDriveSupport = 0;
    options.megs = 32;
    ASSERT_TRUE(options.save_vm_configuration());
    std::string after = read_file("m.vm");
    EXPECT_EQ(after.substr(0, kept.size()), kept);
    EXPECT_EQ(after.find("newHardDriveSupport", kept.size()), std::string::npos);
    EXPECT_EQ(after.find("[ne2k]", kept.size()), std::string::npos);
    EXPECT_EQ(after.find("[ide.secondary", kept.size()), std::string::npos);
    // Only megs, a saved key, is appended; the changes to ne2k_valid, the ide present flags and
    // newHardDriveSupport write nothing.
    EXPECT_EQ(after.substr(kept.size()), "\r\n[memory]\r\nmegs=32\r\n");
}

TEST_F(VmOptionsTest, DebugConsoleFileIsSavedOnlyWhenSet) {
    ASSERT_TRUE(options.load_vm_configuration(&ini));
    std::strcpy(options.e9_log, "e9.txt");
    ASSERT_TRUE(options.save_vm_configuration());
    // Only e9_log differs from the loaded empty file, so this is the whole result.
    EXPECT_EQ(read_file("m.vm"), "[misc]\ne9_log=e9.txt\n");
    CVMSessionOptions reloaded;
    ASSERT_TRUE(reloaded.load_vm_configuration(&ini));
    EXPECT_STREQ(reloaded.e9_log, "e9.txt");
}

TEST_F(VmOptionsTest, WithoutStorageNothingHappens) {
    CVMSessionOptions fresh;
    EXPECT_FALSE(fresh.save_vm_configuration());
    fresh.megs = 77;
    // Loading from nullptr fails without resetting the fields, unlike a refused load from a file,
    // which leaves defaults.
    EXPECT_FALSE(fresh.load_vm_configuration(nullptr));
    EXPECT_EQ(fresh.megs, 77u);
    EXPECT_EQ(fresh.storage, nullptr);
}

TEST_F(VmOptionsTest, FailedOrOddWritesAreReportedNotFatal) {
    write_file("file", "x");
    CIniFile nowhere;
    nowhere.open_storage((path("file") + "/m.vm").c_str());
    // Loading from a path below a regular file still succeeds with defaults; only the save fails.
    ASSERT_TRUE(options.load_vm_configuration(&nowhere));
    options.megs = 2;
    EXPECT_FALSE(options.save_vm_configuration());

    // A line break cannot be written; the other changed keys still are. A text field
    // filled to its last byte (no terminator) is written whole, and refused when read
    // back rather than cut.
    ASSERT_TRUE(options.load_vm_configuration(&ini));
    std::memset(options.name, 'n', sizeof options.name);
    std::strcpy(options.rom, "two\nlines");
    options.megs = 8;
    std::vector<std::string> unsaved;
    EXPECT_FALSE(options.save_vm_configuration(&unsaved));
    // rom is refused for its line break and reported, while name and megs are still written.
    EXPECT_EQ(unsaved, std::vector<std::string>{"sysboard/rom"});
    EXPECT_NE(read_file("m.vm").find("megs=8"), std::string::npos);
    CVMSessionOptions reloaded;
    std::string error;
    EXPECT_FALSE(reloaded.load_vm_configuration(&ini, &error));
    // The reload refuses the over-long name, and the error starts with its section, key and the
    // written n's.
    EXPECT_EQ(error.rfind("[general] name=nnn", 0), 0u) << error;
}

TEST(CommaSeparatedDecimal, GroupsOfThree) {
    struct Case {
        uint64_t value;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {100000, "100,000"},
        {1234567, "1,234,567"},
        {4294967295u, "4,294,967,295"},
        {18446744073709551615u, "18,446,744,073,709,551,615"},
    };
    for (const Case& c : cases) {
        // 27 bytes: the largest 64-bit value has 20 digits and 6 commas, plus the terminator.
        char buffer[27];
        // The function returns the buffer it was given.
        EXPECT_EQ(GetCommaSeparatedDecimalInt(c.value, buffer), buffer);
        EXPECT_STREQ(buffer, c.text);
    }
}

}  // namespace
