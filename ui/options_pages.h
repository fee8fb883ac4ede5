// The session options dialog without its widgets: the pages, the fields each shows,
// their validation and how an accepted dialog changes the machine record. The windows
// draw these fields and hand back what the user typed; everything that decides is here.
//
// Each field edits one key of the configuration ("section/key") in the text the file
// holds, so what the dialog accepts is exactly what save_vm_configuration writes and
// the loader (desktop and zel-headless alike) reads back. A field the user did not
// change is never written: an opened page keeps hand-edited values, even out-of-range
// ones, exactly as loaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/vm_options.h"

enum class FieldKind {
    Text,    // free text
    Path,    // a host file, with a file chooser
    Number,  // a decimal number within [min, max]
    Check,   // "1" or "0"
    Choice,  // one of `choices` (an unlisted value as loaded stays selectable)
    Info,    // a text the page computes; not edited
};

struct FieldChoice {
    std::string value;  // what the key holds
    std::string label;  // what the list shows
};

struct OptionField {
    std::string key;    // "section/key"; Info fields: a name of their own
    std::string label;  // the caption, with its '&' mnemonic
    FieldKind kind = FieldKind::Text;
    std::string value;    // what the widget shows now
    std::string initial;  // what it showed when the page was made
    uint32_t min = 0, max = UINT32_MAX;
    std::vector<FieldChoice> choices;
    std::string filter;      // Path: the file chooser's filter ("Name (*.x);;All Files (*)")
    std::string enabled_by;  // key of a Check field that must be "1" for this one to be editable
    bool read_only = false;

    bool changed() const { return value != initial; }
};

// What the pages show about the host and the surroundings; filled from the host by
// host_options_env(), by tests with fixed values.
struct OptionsEnv {
    std::string config_path;
    uint64_t host_memory_bytes = 0;
    std::string flash_db_path = "./flashdb.ini";
    std::vector<std::string> cdrom_drives;  // host CD-ROM block devices
};
OptionsEnv host_options_env(const std::string& config_path);

class COptionsPage {
public:
    COptionsPage(std::string title, std::string name) : title(std::move(title)), name(std::move(name)) {}
    virtual ~COptionsPage() = default;

    std::string title;  // shown in the list and the title strip
    std::string name;   // stable, for object names and tests
    std::vector<OptionField> fields;

    OptionField* field(const std::string& key);
    const OptionField* field(const std::string& key) const;
    // Sets a field's value as the user would; false for an unknown key or an Info field.
    bool set(const std::string& key, const std::string& value);
    bool editable(const OptionField& f) const;
    bool changed() const;

    // Why the page cannot be accepted, naming the field ("«Label» (section/key): reason"),
    // or empty. Only changed fields are judged.
    virtual std::string validate(const CVMSessionOptions& record) const;
    // Writes the changed fields into `record` (validate first).
    virtual void apply(CVMSessionOptions& record) const;
    // Recomputes the Info fields from the current values.
    virtual void update_info() {}

    // Building a page: a field of its own, or one showing a key of the record.
    OptionField& add(OptionField f);
    OptionField& add_key(const CVMSessionOptions& record, FieldKind kind, const std::string& key,
                         const std::string& label);
};

// The session options dialog's data: the pages in list order, validated and applied
// as the dialog's OK does.
class COptionsDialogData {
public:
    COptionsDialogData(const CVMSessionOptions& record, const OptionsEnv& env);

    std::vector<std::unique_ptr<COptionsPage>> pages;
    COptionsPage* page(const std::string& name);

    // OK: the first page that refuses (its index, and the message), or -1 when all agree.
    int validate(const CVMSessionOptions& record, std::string* message) const;
    // Applies every page (after validate() agreed).
    void apply(CVMSessionOptions& record) const;
};

// Built-in texts computed for the pages, exposed for their tests.
std::string format_memory_text(uint64_t bytes);                  // "%u MBytes (%s bytes)"
std::string format_file_size_text(const std::string& path);      // "Size: %u KBytes (%s Bytes)"
std::string format_geometry_text(const std::string& geometry);   // "Size: ... Cylinders: ..."
std::string format_flash_text(const std::string& flash_db, const std::string& chip);
// The memory page's upper limit: the host's memory less 32 MB, at most what the chipset takes.
uint32_t max_memory_megs(uint64_t host_memory_bytes);
