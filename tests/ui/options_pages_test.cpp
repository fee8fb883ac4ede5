// The session options and the catalogue without a display: what the pages accept is
// what the configuration file holds afterwards and what the headless driver reads;
// what the configuration cannot hold is refused with the field named; untouched
// values stay as loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "config/ini_file.h"
#include "devices/storage/hdd_image.h"
#include "support/firmware_run.h"
#include "ui/catalogue.h"
#include "ui/options_pages.h"
#include "ui/shell.h"
#include "vm/session.h"

namespace fs = std::filesystem;

namespace {

// Fixes the host at 512 MiB (536,870,912 bytes), which is why the memory limit the tests expect is
// 480 MB (see max_memory_megs below and the "memory_limit" field). The flash database comes from
// the source tree, so the flash info fields can be computed.
OptionsEnv test_env(const std::string& config) {
    OptionsEnv env;
    env.config_path = config;
    env.host_memory_bytes = 512ull << 20;
    env.flash_db_path = std::string(ZEL_SOURCE_DIR) + "/flashdb.ini";
    return env;
}

// Loads `path` the way every front end does (CSession::open) and returns each key's value.
std::map<std::string, std::string> load_as_session(const std::string& path) {
    // Opens through CSession and then reads each key from the global g_vm_options, so open must
    // fill that global. A failed open is reported, but the loop still runs and returns whatever
    // the global holds. Keys use the "section/key" form of the page fields, so the two maps
    // compare directly.
    CPcSystem machine;
    CSession session(machine);
    std::string error;
    std::map<std::string, std::string> values;
    EXPECT_TRUE(session.open(path, &error)) << error;
    for (const VmOptionKey& k : vm_option_keys())
        values[k.section + "/" + k.key] = vm_option_value(g_vm_options, k.section, k.key);
    session.close();
    return values;
}

// A valid value for a field that differs from what it shows.
std::string other_value(const OptionField& f, size_t i) {
    // Fields whose generic value would not be accepted get fixed values. rtc_start must parse as a
    // date and time. The name carries Cyrillic letters and double quotes, so the round trip covers
    // them.
    static const std::map<std::string, std::string> special = {
        {"misc/rtc_start", "2001-02-03 04:05:06"},
        {"serial/output", "-"},
        {"general/name", "Стенд \"i815\" №2"},
    };
    if (auto it = special.find(f.key); it != special.end()) return it->second;
    switch (f.kind) {
    // Flips a check between "0" and "1".
    case FieldKind::Check: return f.value == "1" ? "0" : "1";
    case FieldKind::Choice:
        // Walks the choices from the last one and returns the last choice that differs. With a
        // single choice, the current value comes back unchanged.
        for (auto c = f.choices.rbegin(); c != f.choices.rend(); ++c)
            if (c->value != f.value) return c->value;
        return f.value;
    case FieldKind::Number: {
        // The span is taken in 64 bits so max - min cannot wrap. The result lies in [min+1, max].
        // Example: min 1, max 480, i 3: span 479, 23757 % 479 = 286, so 1 + 1 + 286 = 288. A span
        // of 0 returns min.
        const uint64_t span = uint64_t(f.max) - f.min;
        return std::to_string(f.min + (span == 0 ? 0 : 1 + (i * 7919) % span));
    }
    // The index makes each path distinct, and the blank in the name checks that paths with spaces
    // survive the file.
    case FieldKind::Path: return "/srv/zel/images/file " + std::to_string(i) + ".bin";
    default: return "value " + std::to_string(i);
    }
}

// Checks the page order, and that every key marked saved is reachable through some page's field.
TEST(OptionsPages, PagesInListOrderAndEveryKeptKeyIsEditable) {
    CVMSessionOptions record;
    COptionsDialogData data(record, test_env("/x/m.vm"));
    std::vector<std::string> names;
    for (auto& p : data.pages) names.push_back(p->title);
    const std::vector<std::string> expected = {"Общие настройки", "Системная плата", "Видеоадаптер",
                                               "Устройства ввода", "Дисководы", "Жесткие диски IDE",
                                               "Сетевой адаптер", "Контроллер USB", "Журнал и отладка"};
    EXPECT_EQ(names, expected);
    for (const VmOptionKey& k : vm_option_keys()) {
        if (!k.saved) continue;
        const std::string key = k.section + "/" + k.key;
        bool found = false;
        // The || short-circuits, so pages after the first match are not searched.
        for (auto& p : data.pages) found = found || p->field(key) != nullptr;
        EXPECT_TRUE(found) << key << " cannot be edited";
    }
}

// Every field changed in the dialog, written, then read back by the session code the
// headless driver uses: the file holds exactly what the fields said.
TEST(OptionsPages, EveryFieldRoundTripsThroughTheFile) {
    firmware_run::Scratch s;
    const std::string vm = s.dir + "/all.vm";
    CShell shell;
    std::string error;
    // The new session fills g_vm_options, which the dialog below edits directly.
    ASSERT_TRUE(shell.new_session(vm, &error)) << error;
    COptionsDialogData data(g_vm_options, test_env(vm));
    std::map<std::string, std::string> typed;
    size_t i = 0;
    for (auto& p : data.pages) {
        for (OptionField& f : p->fields) {
            // Info fields are display-only, so they are not set and are not counted in i.
            if (f.kind == FieldKind::Info) continue;
            ++i;
            if (f.key == "sysboard/chipset") {
                typed[f.key] = f.value;  // the one chipset, written on OK
                continue;
            }
            // The log must name a writable file, so it goes into the scratch folder. The blank in
            // its name is part of the round trip.
            const std::string value = f.key == "misc/logfilename" ? s.dir + "/round trip.log" : other_value(f, i);
            ASSERT_TRUE(p->set(f.key, value)) << f.key;
            // Records the field's value after set, not the typed text, so any normalising done by
            // the field is what the file must match.
            typed[f.key] = f.value;
        }
    }
    // Guards against the loop silently covering only a few fields.
    EXPECT_GT(typed.size(), 70u);
    // validate returns -1 when every page accepts; otherwise it returns the index of the refusing
    // page and fills the message.
    ASSERT_EQ(data.validate(g_vm_options, &error), -1) << error;
    data.apply(g_vm_options);
    std::vector<std::string> unsaved;
    ASSERT_TRUE(g_vm_options.save_vm_configuration(&unsaved));
    shell.close_session();

    // Reads back through a separate session, so the comparison goes through the file rather than
    // the in-memory options.
    const auto loaded = load_as_session(vm);
    for (const auto& [key, value] : typed) EXPECT_EQ(loaded.at(key), value) << key;
    EXPECT_EQ(loaded.at("sysboard/chipset"), "Intel:i815:Rev1");
    // The new configuration's log lies beside it.
    EXPECT_EQ(loaded.at("misc/logfilename"), typed.at("misc/logfilename"));
}

// Each case sets one bad value on a fresh dialog and expects validate to name its page and put the
// given text in the message.
TEST(OptionsPages, ValuesTheConfigurationCannotHoldAreRefusedWithTheFieldNamed) {
    CVMSessionOptions record;
    const struct {
        const char* page;
        const char* key;
        std::string value;
        const char* says;
    } cases[] = {
        {"general", "general/name", std::string(256, 'n'),
         "\"Название виртуальной машины\" (general/name): longer than the setting holds (at most 255 bytes)"},
        {"general", "general/name", "two\nlines", "(general/name): a line break cannot be kept"},
        {"general", "general/name", " padded", "(general/name): a blank at either end"},
        {"general", "memory/megs", "0", "(memory/megs): must be between 1 and 480"},
        {"general", "memory/megs", "481", "must be between 1 and 480"},
        {"general", "memory/megs", "abc", "(memory/megs): not a decimal number"},
        {"general", "memory/megs", "-5", "a negative number where only 0 and above fit"},
        {"general", "misc/ips", "12x", "(misc/ips): characters after the number"},
        {"general", "misc/ips", "4294967296", "too large for this setting"},
        {"general", "misc/ips", "", "not a decimal number"},
        {"general", "misc/logfilename", "", "(misc/logfilename): a log file must be named"},
        {"sysboard", "sysboard/rom", std::string(512, 'r'), "(sysboard/rom): longer than the setting holds (at most 511"},
        {"vga", "vga/pci_dev", "32", "\"Dev\" (vga/pci_dev): must be between 0 and 31"},
        {"vga", "vga/pci_fun", "8", "must be between 0 and 7"},
        {"vga", "misc/vga_update_interval", "0", "must be between 1 and"},
        {"input", "kbd/serial_delay", "0", "Значение параметра \"интервал обновления клавиатурного ввода\" должно быть больше ноля."},
        {"input", "kbd/serial_delay", "abc", "должно быть больше ноля"},
        {"floppy", "floppya/path", "a.img ", "(floppya/path): a blank at either end"},
        {"ide", "misc/hdd_command_delay", "0", "must be between 1 and"},
        {"debug", "misc/rtc_start", "yesterday", "(misc/rtc_start): not a date and time"},
        {"debug", "dbg/disk", "-1", "(dbg/disk): must be between 0 and 2147483647"},
    };
    // A new dialog over the untouched record for each case, so only one field is wrong at a time.
    for (const auto& c : cases) {
        COptionsDialogData data(record, test_env("/x/m.vm"));
        // set accepts bad text; the refusal only comes from validate.
        ASSERT_TRUE(data.page(c.page)->set(c.key, c.value)) << c.key;
        std::string message;
        const int refused = data.validate(record, &message);
        // refused is a page index, checked against the page's name on the next line.
        ASSERT_GE(refused, 0) << c.key << "=" << c.value;
        EXPECT_EQ(data.pages[size_t(refused)]->name, c.page);
        EXPECT_NE(message.find(c.says), std::string::npos) << c.key << "=" << c.value << ": " << message;
    }
    // The limit follows the host: 512 MB of RAM allow 480; a larger host stops at the
    // chipset's 3072.
    EXPECT_EQ(max_memory_megs(512ull << 20), 480u);
    EXPECT_EQ(max_memory_megs(64ull << 30), 3072u);
}

// A page opened and left alone, or a field not touched, keeps hand-edited values even
// outside the page's ranges; only what the user changed is written.
TEST(OptionsPages, UntouchedValuesStayExactlyAsLoaded) {
    // The hand-edited file holds values the pages would refuse or cannot show: pci_dev 40 outside
    // 0..31, serial_delay 0, and apic_enabled 5 for a check.
    firmware_run::Scratch s;
    const std::string vm = s.dir + "/hand.vm";
    std::ofstream(vm) << "[vga]\npci_dev=40\n[floppya]\ntype=7\n[kbd]\nserial_delay=0\n[cpu]\napic_enabled=5\n"
                         "[misc]\nlogfilename=" << s.dir << "/hand.log\n";
    CShell shell;
    std::string error;
    ASSERT_TRUE(shell.open_session(vm, &error)) << error;
    COptionsDialogData data(g_vm_options, test_env(vm));
    // The floppy type keeps the loaded 7, while the check field shows 1 for the stored 5.
    EXPECT_EQ(data.page("floppy")->field("floppya/type")->value, "7");
    EXPECT_EQ(data.page("sysboard")->field("cpu/apic_enabled")->value, "1");
    // Only the name is changed; every other field must be written back as loaded.
    ASSERT_TRUE(data.page("general")->set("general/name", "renamed"));
    ASSERT_EQ(data.validate(g_vm_options, &error), -1) << error;
    data.apply(g_vm_options);
    // The result of save is not checked here; the reload below shows what reached the file.
    g_vm_options.save_vm_configuration();
    shell.close_session();
    const auto loaded = load_as_session(vm);
    EXPECT_EQ(loaded.at("general/name"), "renamed");
    // 40 is outside the page's 0..31 range, yet it survives because the field was never touched.
    EXPECT_EQ(loaded.at("vga/pci_dev"), "40");
    EXPECT_EQ(loaded.at("floppya/type"), "7");
    EXPECT_EQ(loaded.at("kbd/serial_delay"), "0");
    // The check showed 1, but the untouched key keeps 5 in the file.
    EXPECT_EQ(loaded.at("cpu/apic_enabled"), "5");
}

TEST(OptionsPages, InfoTextsDescribeMemoryImagesAndFlashChips) {
    // 512 << 20 = 536,870,912 bytes, shown with thousands separators.
    EXPECT_EQ(format_memory_text(512ull << 20), "512 MBytes (536,870,912 bytes)");
    firmware_run::Scratch s;
    std::string error;
    // The geometry {1, 16, 63} gives 1 × 16 × 63 = 1008 sectors of 512 bytes = 516,096 bytes. The
    // creator also writes hd.img.dsk beside the image.
    ASSERT_TRUE(create_hdd_image(s.dir + "/hd.img", {1, 16, 63}, false, nullptr, &error)) << error;
    // 516,096 / 1,048,576 rounds down to 0 MBytes.
    EXPECT_EQ(format_geometry_text(s.dir + "/hd.img.dsk"), "Size: 0 MBytes (516,096 bytes)\nCylinders: 1, Heads: 16, Sectors: 63");
    // A missing file yields all zeros rather than an error.
    EXPECT_EQ(format_geometry_text(s.dir + "/missing.dsk"), "Size: 0 MBytes (0 bytes)\nCylinders: 0, Heads: 0, Sectors: 0");
    // 516,096 / 1024 = 504 KBytes.
    EXPECT_EQ(format_file_size_text(s.dir + "/hd.img"), "Size: 504 KBytes (516,096 Bytes)");
    EXPECT_EQ(format_file_size_text(s.dir + "/missing"), "Size: 0 KBytes (0 Bytes)");
    const std::string db = std::string(ZEL_SOURCE_DIR) + "/flashdb.ini";
    EXPECT_EQ(format_flash_text(db, "SST49LF002A"), "Size: 256 KBytes (262,144 Bytes), ID = BF:57\nType: SECTOR_FIXED | BLOCK_FIXED");
    // An empty chip name gives zero sizes, a zero ID and "Unknown".
    EXPECT_EQ(format_flash_text(db, ""), "Size: 0 KBytes (0 Bytes), ID = 00:00\nType: Unknown");

    // The pages recompute them as the fields change.
    CVMSessionOptions record;
    COptionsDialogData data(record, test_env("/x/m.vm"));
    COptionsPage* ide = data.page("ide");
    // Setting the path recomputes the info field "master_geometry" from that file.
    ASSERT_TRUE(ide->set("ide.primary.master/path", s.dir + "/hd.img.dsk"));
    EXPECT_EQ(ide->field("master_geometry")->value, format_geometry_text(s.dir + "/hd.img.dsk"));
    COptionsPage* board = data.page("sysboard");
    ASSERT_TRUE(board->set("sysboard/flash", "SST49LF002A"));
    EXPECT_EQ(board->field("flash_info")->value, format_flash_text(db, "SST49LF002A"));
    // The limit comes from test_env's 512 MiB host.
    EXPECT_EQ(data.page("general")->field("memory_limit")->value, "(480 MBytes MAX)");
    // The path field is editable only while its drive is present.
    EXPECT_FALSE(ide->editable(*ide->field("ide.primary.master/path")));
    // The return of set is not checked; the drive being present is what makes the path editable.
    ide->set("ide.primary.master/present", "1");
    EXPECT_TRUE(ide->editable(*ide->field("ide.primary.master/path")));
}

TEST(Catalogue, ListsVmFilesWithTheirNames) {
    // An empty folder lists nothing.
    firmware_run::Scratch s;
    EXPECT_TRUE(list_catalogue(s.dir).empty());
    std::ofstream(s.dir + "/b.vm") << "[misc]\nips=5\n";
    std::ofstream(s.dir + "/a.vm") << "[general]\nname=" << std::string(200, 'x') << "\n";
    // C.VM, notes.txt and the directory folder.vm are all left out of the list, which has only two
    // entries, sorted by file name.
    std::ofstream(s.dir + "/C.VM") << "[general]\nname=capitals\n";
    std::ofstream(s.dir + "/notes.txt") << "x";
    fs::create_directory(s.dir + "/folder.vm");
    const auto list = list_catalogue(s.dir);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].file, "a.vm");
    EXPECT_EQ(list[0].name, std::string(127, 'x'));
    EXPECT_EQ(list[0].path, s.dir + "/a.vm");
    EXPECT_EQ(list[1].file, "b.vm");
    EXPECT_EQ(list[1].name, "<none>");
    // A missing folder gives an empty list, not a failure.
    EXPECT_TRUE(list_catalogue(s.dir + "/no-such-folder").empty());

    const struct {
        const char* typed;
        const char* path;
    } names[] = {{"  disk  ", "/f/disk.vm"}, {"x.vm", "/f/x.vm"}, {"x.VM", "/f/x.VM.vm"}, {"a.b", "/f/a.b.vm"}};
    for (const auto& n : names) {
        std::string path, error;
        EXPECT_TRUE(new_config_path("/f", n.typed, &path, &error)) << n.typed;
        EXPECT_EQ(path, n.path);
    }
    std::string path, error;
    // A name of only blanks is refused with the message below, and a name containing a slash is
    // refused too.
    EXPECT_FALSE(new_config_path("/f", "   ", &path, &error));
    EXPECT_EQ(error, "Пожалуйста, заполните поле \"Имя файла\"");
    EXPECT_FALSE(new_config_path("/f", "a/b", &path, &error));
}

// A configuration made entirely through the pages (and an image made by the image
// dialog's code) runs under the headless driver to the ROM's last POST code.
TEST(OptionsPages, ConfigurationMadeInThePagesRunsHeadless) {
    firmware_run::Scratch s;
    const std::string vm = s.dir + "/made.vm";
    CShell shell;
    std::string error;
    ASSERT_TRUE(shell.new_session(vm, &error)) << error;
    HddImageFiles disk;
    // {20, 16, 63} gives 20 × 16 × 63 = 20,160 sectors = 10,321,920 bytes. disk.geometry receives
    // the path of the .dsk file the IDE path field takes.
    ASSERT_TRUE(create_hdd_image(s.dir + "/hd.img", {20, 16, 63}, false, &disk, &error)) << error;
    COptionsDialogData data(g_vm_options, test_env(vm));
    ASSERT_TRUE(data.page("general")->set("general/name", "made in the dialogs"));
    ASSERT_TRUE(data.page("general")->set("memory/megs", "16"));
    ASSERT_TRUE(data.page("sysboard")->set("sysboard/rom", firmware_run::image("tests/kbd_echo")));
    ASSERT_TRUE(data.page("sysboard")->set("sysboard/flash", "SST49LF002A"));
    // The drive is made present first, because its path field is editable only while the drive is
    // present.
    ASSERT_TRUE(data.page("ide")->set("ide.primary.master/present", "1"));
    ASSERT_TRUE(data.page("ide")->set("ide.primary.master/path", disk.geometry));
    ASSERT_EQ(data.validate(g_vm_options, &error), -1) << error;
    data.apply(g_vm_options);
    ASSERT_TRUE(g_vm_options.save_vm_configuration());
    shell.close_session();

    HeadlessOptions o;
    o.config = vm;
    // The run ends when the ROM writes 0xAA to port 80, or after 60 seconds.
    o.until_post = 0xAA;
    o.timeout_seconds = 60;
    const auto r = firmware_run::run(o);
    // Exit code 0 means the POST code was reached. Both outputs are printed on failure.
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // The disk opened: nothing was reported about it.
    EXPECT_EQ(r.err.find("IDE"), std::string::npos) << r.err;
}

}  // namespace
