/*
 * Builds the options dialog's model as a list of pages, each a list of fields keyed "section/name"
 * into a session options record, with labels, numeric limits and enabled_by dependencies. Pages
 * with special rules are subclasses that add derived Info fields, recomputed by update_info after
 * every set, and extra checks that run before the generic validate. Validation tries each changed,
 * non-Info field in a copy of the record and stops at the first refusal, naming the field. apply
 * then writes the same changed fields into the real record. A last page gives a text or number
 * field to every saved key that no other page shows.
 */
#include "ui/options_pages.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "chipset/chipset.h"
#include "chipset/host_bridge.h"
#include "devices/flash/flash_db.h"
#include "devices/storage/hdd_image.h"
#include "vm/host_clock.h"

namespace {

// Converts the formatted text to a std::string before `buffer` goes out of scope.
std::string commas(uint64_t v) {
    char buffer[32];
    return GetCommaSeparatedDecimalInt(v, buffer);
}

// Returns the part before the first slash, or the whole key when there is none; name_of returns
// the part after it, or an empty string. For "ide.primary.master/path" the section is
// "ide.primary.master" and the name is "path".
std::string section_of(const std::string& key) { return key.substr(0, key.find('/')); }
std::string name_of(const std::string& key) {
    const size_t slash = key.find('/');
    return slash == std::string::npos ? std::string() : key.substr(slash + 1);
}

// The caption without its mnemonic marker and trailing colon, for messages.
std::string plain_label(const std::string& label) {
    std::string out;
    for (size_t i = 0; i < label.size(); ++i) {
        // A '&' followed by any character other than '&' is dropped, so "&&" keeps one '&' and a
        // final '&' stays; trailing colons and blanks are then removed. Example: "&Загрузка с:"
        // becomes "Загрузка с".
        if (label[i] == '&' && i + 1 < label.size() && label[i + 1] != '&') continue;
        out += label[i];
    }
    while (!out.empty() && (out.back() == ':' || out.back() == ' ')) out.pop_back();
    return out;
}

// Produces the quoted plain caption, the key in parentheses and the reason, for example "Имя файла
// журнала" (misc/logfilename): a log file must be named.
std::string field_message(const OptionField& f, const std::string& why) {
    return "\"" + plain_label(f.label) + "\" (" + f.key + "): " + why;
}

// Pages that need more than the generic fields.

class CGeneralPage final : public COptionsPage {
public:
    CGeneralPage(const CVMSessionOptions& r, const OptionsEnv& env) : COptionsPage("Общие настройки", "general") {
        add_key(r, FieldKind::Text, "general/name", "&Название виртуальной машины:");
        OptionField path{"config_path", "Файл конфигурации:", FieldKind::Info};
        path.value = path.initial = env.config_path;
        add(path);
        // The same megabyte limit bounds the RAM field and is shown in the "MAX" info line, so the
        // two cannot disagree.
        const uint32_t max_megs = max_memory_megs(env.host_memory_bytes);
        // Each reference returned by add_key is used only before the next add, since adding to
        // fields may move earlier entries.
        OptionField& megs = add_key(r, FieldKind::Number, "memory/megs", "Объем &ОЗУ вирт. машины (МБ):");
        megs.min = 1;
        megs.max = max_megs;
        OptionField host{"host_memory", "Физическая память:", FieldKind::Info};
        host.value = host.initial = format_memory_text(env.host_memory_bytes);
        add(host);
        OptionField limit{"memory_limit", "", FieldKind::Info};
        limit.value = limit.initial = "(" + std::to_string(max_megs) + " MBytes MAX)";
        add(limit);
        add_key(r, FieldKind::Number, "misc/ips", "Одна &секунда = (операций):").min = 1;
        OptionField& log = add_key(r, FieldKind::Path, "misc/logfilename", "Имя файла &журнала:");
        log.filter = "Log Files (*.log);;All Files (*)";
        OptionField& boot = add_key(r, FieldKind::Choice, "boot/bootdrive", "&Загрузка с:");
        boot.choices = {{"c", "C: жесткий диск"}, {"a", "A: дисковод"}};
    }
    std::string validate(const CVMSessionOptions& record) const override {
        const OptionField* log = field("misc/logfilename");
        // An emptied log name is refused only when the user emptied it; an empty name already in
        // the record passes this check.
        if (log->changed() && log->value.empty()) return field_message(*log, "a log file must be named");
        return COptionsPage::validate(record);
    }
};

class CSysboardPage final : public COptionsPage {
public:
    CSysboardPage(const CVMSessionOptions& r, const OptionsEnv& env)
        : COptionsPage("Системная плата", "sysboard"), m_flash_db(env.flash_db_path) {
        // The machine has one chipset; choosing it writes its identifier.
        char id[64] = {};
        // Only one chipset identifier is offered and the value is forced to it, so the value
        // differs from the initial one read from the record whenever the record held another
        // identifier.
        GetChipsetId(id, sizeof id);
        OptionField& chipset = add_key(r, FieldKind::Choice, "sysboard/chipset", "&Набор микросхем:");
        chipset.choices = {{id, id}};
        chipset.value = id;
        OptionField& rom = add_key(r, FieldKind::Path, "sysboard/rom", "Образ &BIOS:");
        rom.filter = "BIOS ROM Image Files (*.img *.bin *.awd);;All Files (*)";
        add({"rom_size", "", FieldKind::Info});
        OptionField& flash = add_key(r, FieldKind::Choice, "sysboard/flash", "&ПЗУ:");
        // The chip names are read once here; m_flash_db keeps the path because format_flash_text
        // opens the database again on each update_info.
        CFlashDB db(env.flash_db_path.c_str());
        for (const std::string& chip : db.chip_names()) flash.choices.push_back({chip, chip});
        add({"flash_info", "", FieldKind::Info});
        add_key(r, FieldKind::Check, "sysboard/cmosimg", "Образ памяти &КМОП");
        OptionField& cmos = add_key(r, FieldKind::Path, "sysboard/cmos", "Файл образа КМОП:");
        cmos.filter = "CMOS Image Files (*.img);;All Files (*)";
        cmos.enabled_by = "sysboard/cmosimg";
        OptionField& type = add_key(r, FieldKind::Choice, "sysboard/cmostype", "&Тип КМОП:");
        type.choices = {{"0", "I&ntel"}, {"1", "&VIA"}};
        add_key(r, FieldKind::Check, "cpu/apic_enabled", "Локальный &APIC процессора");
        // Must follow every add_key: update_info looks up the ROM and flash fields and
        // dereferences the result without a null check.
        update_info();
    }
    void update_info() override {
        // Runs after every accepted set, so the size and flash lines follow the chosen ROM file
        // and chip.
        field("rom_size")->value = format_file_size_text(field("sysboard/rom")->value);
        field("flash_info")->value = format_flash_text(m_flash_db, field("sysboard/flash")->value);
    }

private:
    std::string m_flash_db;
};

class CInputPage final : public COptionsPage {
public:
    explicit CInputPage(const CVMSessionOptions& r) : COptionsPage("Устройства ввода", "input") {
        OptionField& kbc = add_key(r, FieldKind::Choice, "kbd/controller_type", "&Контроллер клавиатуры:");
        kbc.choices = {{"0", "Intel 8042"}, {"1", "AMI"}, {"2", "нет"}};
        add_key(r, FieldKind::Number, "kbd/serial_delay", "&Service keyboard buffer every (мкс):");
        add_key(r, FieldKind::Check, "kbd/mouse_enabled", "Мышь &присутствует (PS/2)");
    }
    std::string validate(const CVMSessionOptions& record) const override {
        const OptionField* delay = field("kbd/serial_delay");
        if (delay->changed()) {
            // Text that is no number counts as -1: refused the same way as 0.
            const bool digits = !delay->value.empty() && delay->value.find_first_not_of("0123456789") == std::string::npos;
            // Accepts only digits that are not all zeros: "250" passes, while "", "000", "-5" and
            // "1e3" are refused.
            if (!digits || delay->value.find_first_not_of('0') == std::string::npos)
                return "Значение параметра \"интервал обновления клавиатурного ввода\" должно быть больше ноля.";
        }
        return COptionsPage::validate(record);
    }
};

class CIdePage final : public COptionsPage {
public:
    explicit CIdePage(const CVMSessionOptions& r) : COptionsPage("Жесткие диски IDE", "ide") {
        const char* filter = "HDD Image File Description (*.dsk);;All Files (*)";
        add_key(r, FieldKind::Check, "ide.primary.master/present", "Primary IDE &Master");
        OptionField& mpath = add_key(r, FieldKind::Path, "ide.primary.master/path", "Образ диска (Master):");
        mpath.filter = filter;
        // The image, device kind, CD-ROM and raw fields are editable only while the matching
        // presence box holds "1" (see editable).
        mpath.enabled_by = "ide.primary.master/present";
        add({"master_geometry", "", FieldKind::Info});
        add_key(r, FieldKind::Check, "ide.primary.slave/present", "Primary IDE &Slave");
        OptionField& kind = add_key(r, FieldKind::Choice, "ide.primary.slave/is_cdrom", "Устройство (Slave):");
        kind.choices = {{"0", "Жесткий диск ATA-2 (PIO-2 Mode)"}, {"1", "Привод ATAPI CD-ROM"}};
        kind.enabled_by = "ide.primary.slave/present";
        OptionField& spath = add_key(r, FieldKind::Path, "ide.primary.slave/path", "Образ диска (Slave):");
        spath.filter = filter;
        spath.enabled_by = "ide.primary.slave/present";
        add({"slave_geometry", "", FieldKind::Info});
        OptionField& dev = add_key(r, FieldKind::Path, "ide.primary.slave/dev", "Привод или образ CD-ROM:");
        dev.filter = "CD-ROM Images (*.iso);;All Files (*)";
        dev.enabled_by = "ide.primary.slave/present";
        add_key(r, FieldKind::Check, "ide.primary.slave/raw", "Привод хоста (прямой доступ)").enabled_by =
            "ide.primary.slave/present";
        add_key(r, FieldKind::Check, "ide.primary.slave/inserted", "Диск вставлен при старте").enabled_by =
            "ide.primary.slave/present";
        add_key(r, FieldKind::Number, "misc/hdd_command_delay", "Период команд диска (мкс):").min = 1;
        update_info();
    }
    void update_info() override {
        // Recomputed from each image path on every set; an empty path or a failed read shows a
        // default HddGeometry.
        field("master_geometry")->value = format_geometry_text(field("ide.primary.master/path")->value);
        field("slave_geometry")->value = format_geometry_text(field("ide.primary.slave/path")->value);
    }
};

class CDebugPage final : public COptionsPage {
public:
    explicit CDebugPage(const CVMSessionOptions& r) : COptionsPage("Журнал и отладка", "debug") {
        add_key(r, FieldKind::Path, "misc/e9_log", "Вывод портов E9h/402h в файл:").filter = "All Files (*)";
        add_key(r, FieldKind::Text, "serial/output", "Вывод COM1 (файл или \"-\"):");
        add_key(r, FieldKind::Text, "misc/rtc_start", "Часы при старте (ГГГГ-ММ-ДД ЧЧ:ММ:СС):");
        // Every option in the "dbg" section gets a numeric field labelled with its bare key and
        // capped at INT32_MAX; its minimum stays the field's default.
        for (const VmOptionKey& k : vm_option_keys()) {
            if (k.section != "dbg") continue;
            OptionField& f = add_key(r, FieldKind::Number, "dbg/" + k.key, k.key);
            f.max = INT32_MAX;
        }
    }
    std::string validate(const CVMSessionOptions& record) const override {
        const OptionField* rtc = field("misc/rtc_start");
        struct tm ignored {};
        // The parsed time is only a check and is discarded; an empty value passes.
        if (rtc->changed() && !rtc->value.empty() && !parse_rtc_start(rtc->value.c_str(), &ignored))
            return field_message(*rtc, "not a date and time \"YYYY-MM-DD HH:MM:SS\"");
        return COptionsPage::validate(record);
    }
};

}  // namespace

OptionsEnv host_options_env(const std::string& config_path) {
    OptionsEnv env;
    env.config_path = config_path;
    // Host memory is the physical page count times the page size; if either sysconf call fails,
    // host_memory_bytes keeps its default.
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page > 0) env.host_memory_bytes = uint64_t(pages) * uint64_t(page);
    // The results of both patterns are appended in glob order, sr devices first, without removing
    // duplicates.
    for (const char* pattern : {"/dev/sr[0-9]*", "/dev/cdrom"}) {
        glob_t g{};
        if (glob(pattern, 0, nullptr, &g) == 0)
            for (size_t i = 0; i < g.gl_pathc; ++i) env.cdrom_drives.push_back(g.gl_pathv[i]);
        globfree(&g);
    }
    return env;
}

uint32_t max_memory_megs(uint64_t host_memory_bytes) {
    // Keeps 32 MB for the host, with a floor of 1 and a ceiling of the host bridge's maximum.
    // Example: 4096 MB of host gives 4064, and 32 MB or less gives 1.
    const uint64_t host = host_memory_bytes >> 20;
    const uint64_t limit = host > 32 ? host - 32 : 1;
    return static_cast<uint32_t>(std::min<uint64_t>(limit, CHostBridge::kMaxRamMegs));
}

std::string format_memory_text(uint64_t bytes) {
    // The megabyte count is truncated: 1610612736 bytes shows 1536 MBytes followed by the exact
    // byte count.
    return std::to_string(bytes >> 20) + " MBytes (" + commas(bytes) + " bytes)";
}

std::string format_file_size_text(const std::string& path) {
    struct stat st {};
    uint64_t size = 0;
    // The size is zero for an empty path, a failed stat or anything that is not a regular file.
    // Kilobytes are truncated, so 262144 bytes shows "Size: 256 KBytes".
    if (!path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) size = uint64_t(st.st_size);
    return "Size: " + std::to_string(size >> 10) + " KBytes (" + commas(size) + " Bytes)";
}

std::string format_geometry_text(const std::string& geometry) {
    HddGeometry g;
    std::string data, error;
    // The argument is the path of the image description. A failed read replaces any partial result
    // with a default geometry, and the data and error texts are discarded.
    if (geometry.empty() || !read_hdd_geometry(geometry, &g, &data, &error)) g = HddGeometry{};
    return "Size: " + std::to_string(g.bytes() >> 20) + " MBytes (" + commas(g.bytes()) + " bytes)\nCylinders: " +
           std::to_string(g.cylinders) + ", Heads: " + std::to_string(g.heads) +
           ", Sectors: " + std::to_string(g.sectors);
}

std::string format_flash_text(const std::string& flash_db, const std::string& chip) {
    CFlashDB db(flash_db.c_str());
    uint32_t size = 0, vid = 0, did = 0;
    int type = 0;
    // Without a chip name, or when its description does not open, the size, the IDs and the type
    // all stay 0.
    if (!chip.empty() && db.open_flash_description(chip.c_str())) {
        size = db.get_chip_size();
        vid = db.get_vendor_id();
        did = db.get_device_id();
        type = db.get_flash_type();
        db.close_flash_description();
    }
    std::string kind = "Unknown";
    // The low four bits select the sector layout; only SECTOR_FIXED is further qualified by the
    // block bits, and any value matching none of the three prints "Unknown".
    if ((type & 0x0F) == FLASH_SECTOR_FIXED) {
        kind = "SECTOR_FIXED";
        if (type & FLASH_BLOCK_FIXED) kind += " | BLOCK_FIXED";
        if (type & FLASH_BLOCK_VAR) kind += " | BLOCK_VAR";
    } else if ((type & 0x0F) == FLASH_SECTOR_VAR) {
        kind = "SECTOR_VAR";
    } else if ((type & 0x0F) == FLASH_PAGE_FIXED) {
        kind = "PAGE_FIXED";
    }
    char ids[32];
    // Only the low byte of each ID is printed, as two upper-case hex digits: a vendor of 0x1F and
    // a device of 0xDA give "1F:DA".
    snprintf(ids, sizeof ids, "%02X:%02X", vid & 0xFF, did & 0xFF);
    return "Size: " + std::to_string(size >> 10) + " KBytes (" + commas(size) + " Bytes), ID = " + ids +
           "\nType: " + kind;
}

// A linear search by key that returns the first match or null; the const overload reuses it and
// only drops constness for the lookup.
OptionField* COptionsPage::field(const std::string& key) {
    for (OptionField& f : fields)
        if (f.key == key) return &f;
    return nullptr;
}

const OptionField* COptionsPage::field(const std::string& key) const {
    return const_cast<COptionsPage*>(this)->field(key);
}

bool COptionsPage::set(const std::string& key, const std::string& value) {
    OptionField* f = field(key);
    // Refuses unknown keys, Info fields and read-only fields but does not consult enabled_by,
    // which only editable checks. Every accepted set refreshes the derived fields, even when the
    // value is unchanged.
    if (!f || f->kind == FieldKind::Info || f->read_only) return false;
    f->value = value;
    update_info();
    return true;
}

bool COptionsPage::editable(const OptionField& f) const {
    if (f.kind == FieldKind::Info || f.read_only) return false;
    if (f.enabled_by.empty()) return true;
    const OptionField* by = field(f.enabled_by);
    // The controlling field must hold exactly "1"; if enabled_by names no field on this page, the
    // field is not editable.
    return by && by->value == "1";
}

bool COptionsPage::changed() const {
    return std::any_of(fields.begin(), fields.end(), [](const OptionField& f) { return f.changed(); });
}

OptionField& COptionsPage::add(OptionField f) {
    fields.push_back(std::move(f));
    return fields.back();
}

OptionField& COptionsPage::add_key(const CVMSessionOptions& record, FieldKind kind, const std::string& key,
                                   const std::string& label) {
    OptionField f{key, label, kind};
    f.value = vm_option_value(record, section_of(key), name_of(key));
    // A box shows any non-zero value as ticked; only a change by the user writes 1 or 0.
    if (kind == FieldKind::Check) f.value = (f.value.empty() || f.value == "0") ? "0" : "1";
    // initial is taken after normalising, so a box read as "5" shows "1" and its value equals its
    // initial.
    f.initial = f.value;
    return add(std::move(f));
}

std::string COptionsPage::validate(const CVMSessionOptions& record) const {
    // Each changed field goes through the record's own setter on a copy. The copy accumulates, so
    // a field's check sees the new values of earlier fields, and the first refusal returns without
    // checking the fields after it.
    CVMSessionOptions scratch = record;
    for (const OptionField& f : fields) {
        if (!f.changed() || f.kind == FieldKind::Info) continue;
        const std::string why = set_vm_option_value(scratch, section_of(f.key), name_of(f.key), f.value);
        if (!why.empty()) return field_message(f, why);
        if (f.kind == FieldKind::Number) {
            // Fits the record; now the range this setting allows.
            const long long v = std::stoll(f.value);
            // After the record accepts the text, the field's own bounds set by the page
            // constructors are applied, for example the PCI device limit of 31.
            if (v < static_cast<long long>(f.min) || v > static_cast<long long>(f.max))
                return field_message(f, "must be between " + std::to_string(f.min) + " and " + std::to_string(f.max));
        }
    }
    return {};
}

void COptionsPage::apply(CVMSessionOptions& record) const {
    for (const OptionField& f : fields) {
        if (!f.changed() || f.kind == FieldKind::Info) continue;
        // The setter's messages are ignored here; refusals are reported only by validate.
        set_vm_option_value(record, section_of(f.key), name_of(f.key), f.value);
    }
}

COptionsDialogData::COptionsDialogData(const CVMSessionOptions& r, const OptionsEnv& env) {
    pages.push_back(std::make_unique<CGeneralPage>(r, env));
    pages.push_back(std::make_unique<CSysboardPage>(r, env));

    // Pages without special rules are plain COptionsPage instances filled in place.
    auto vga = std::make_unique<COptionsPage>("Видеоадаптер", "vga");
    {
        COptionsPage& a = *vga;
        a.add_key(r, FieldKind::Path, "vga/rom", "VGA &BIOS:").filter = "All Files (*)";
        a.add_key(r, FieldKind::Number, "misc/vga_update_interval", "&Обновлять VGA каждые (мкс):").min = 1;
        a.add_key(r, FieldKind::Check, "vga/is_pci", "&PCI адаптер");
        // Bus, device and function are capped at 255, 31 and 7 and are editable only while the PCI
        // box is ticked.
        const std::pair<const char*, uint32_t> pci[] = {{"&Bus", 255}, {"&Dev", 31}, {"&Fun", 7}};
        const char* keys[] = {"vga/pci_bus", "vga/pci_dev", "vga/pci_fun"};
        for (int i = 0; i < 3; ++i) {
            OptionField& f = a.add_key(r, FieldKind::Number, keys[i], pci[i].first);
            f.max = pci[i].second;
            f.enabled_by = "vga/is_pci";
        }
        a.add_key(r, FieldKind::Check, "vga/vesa_enabled", "Поддержка &VESA");
    }
    pages.push_back(std::move(vga));
    pages.push_back(std::make_unique<CInputPage>(r));

    auto floppy = std::make_unique<COptionsPage>("Дисководы", "floppy");
    {
        COptionsPage& a = *floppy;
        const char* const drive_label[2] = {"Дисковод &A:", "Дисковод &B:"};
        const char* const image_label[2] = {"Образ дискеты A:", "Образ дискеты B:"};
        const char* const insert_label[2] = {"Вставить при старте (A)", "Вставить при старте (B)"};
        for (int n = 0; n < 2; ++n) {
            // Both drives use the same field layout, differing only in the section and the labels.
            const std::string section = n == 0 ? "floppya" : "floppyb";
            OptionField& type = a.add_key(r, FieldKind::Choice, section + "/type", drive_label[n]);
            type.choices = {{"0", "нет"}, {"1", "1.44M 3.5\""}, {"2", "2.88M 3.5\""}, {"3", "720K   3.5\""},
                            {"4", "1.2M   5.25\""}};
            a.add_key(r, FieldKind::Path, section + "/path", image_label[n]).filter =
                "Floppy Image Files (*.img);;All Files (*)";
            a.add_key(r, FieldKind::Check, section + "/initial_status", insert_label[n]);
        }
        a.add_key(r, FieldKind::Number, "misc/floppy_command_delay", "Обслуживать дисковод каждые (мкс):").min = 1;
    }
    pages.push_back(std::move(floppy));
    pages.push_back(std::make_unique<CIdePage>(r));

    auto network = std::make_unique<COptionsPage>("Сетевой адаптер", "network");
    // An Info-only page: the value and the initial are the same message, and Info fields are
    // skipped by validate and apply.
    network->fields.push_back({"network_info", "", FieldKind::Info,
                               "Сетевой адаптер в этой машине не эмулируется.",
                               "Сетевой адаптер в этой машине не эмулируется."});
    pages.push_back(std::move(network));
    auto usb = std::make_unique<COptionsPage>("Контроллер USB", "usb");
    usb->fields.push_back({"usb_info", "", FieldKind::Info, "Контроллер USB в этой машине не эмулируется.",
                           "Контроллер USB в этой машине не эмулируется."});
    pages.push_back(std::move(usb));
    pages.push_back(std::make_unique<CDebugPage>(r));

    // Every key the configuration keeps is editable: one that no page shows (a newer
    // key) gets a plain text field here.
    std::set<std::string> shown;
    // Collected only after every other page exists, so the last page gets just the saved keys that
    // none of them added; keys not marked saved are skipped.
    for (const auto& p : pages)
        for (const OptionField& f : p->fields) shown.insert(f.key);
    auto other = std::make_unique<COptionsPage>("Прочие параметры", "other");
    {
        COptionsPage& a = *other;
        for (const VmOptionKey& k : vm_option_keys()) {
            const std::string key = k.section + "/" + k.key;
            if (k.saved && !shown.count(key)) a.add_key(r, k.is_text ? FieldKind::Text : FieldKind::Number, key, key);
        }
    }
    // The page is added only when such keys exist.
    if (!other->fields.empty()) pages.push_back(std::move(other));
}

COptionsPage* COptionsDialogData::page(const std::string& name) {
    for (auto& p : pages)
        if (p->name == name) return p.get();
    return nullptr;
}

int COptionsDialogData::validate(const CVMSessionOptions& record, std::string* message) const {
    // Each page checks its own copy of the record, so one page's changes never affect another
    // page's check.
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string why = pages[i]->validate(record);
        if (!why.empty()) {
            // Returns the index of the first page that refuses, with its message, or -1 when every
            // page passes.
            if (message) *message = why;
            return static_cast<int>(i);
        }
    }
    return -1;
}

void COptionsDialogData::apply(CVMSessionOptions& record) const {
    // Pages write in dialog order, so if two pages held the same changed key, the later page's
    // value would remain.
    for (const auto& p : pages) p->apply(record);
}
