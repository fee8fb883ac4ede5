/*
 * Watches the 256 CMOS registers through the events the RTC device sends. For each register it
 * keeps the value before and after the last access, the break flags and the hit marks.
 * receive_event passes device creation and removal to resync and refresh_view, and each read or
 * write to on_access, which may stop the machine and mark the hit; on_continue_execution then
 * makes the current values the old ones again. The window is built by the installed factory when
 * the frame calls create_child, shown or hidden by the toolbar button, and repainted only through
 * refresh_view. Descriptions are loaded in init and written back in destroy only when loading
 * succeeded or the file was missing.
 */
#include "debugger/cmos/cmos_debugger.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/vm_options.h"
#include "devices/cmos/cmos.h"
#include "vm/device_roles.h"
#include "vm/host.h"

namespace {

constexpr unsigned kToolbarBitmap = 211;

// Errors go to a message box when a host window system exists, otherwise to stderr.
void report(const std::string& text) {
    if (g_host_ui)
        g_host_ui->message_box(text.c_str(), MSG_ERROR);
    else
        std::fprintf(stderr, "%s", text.c_str());
}

}  // namespace

// The blank is appended right after bit 4, so it falls between the two nibbles: 0x0F gives "0000
// 1111b".
std::string byte_to_binary_str(uint8_t value) {
    std::string s;
    for (int bit = 7; bit >= 0; --bit) {
        s += (value >> bit) & 1 ? '1' : '0';
        if (bit == 4) s += ' ';
    }
    s += 'b';
    return s;
}

std::string compare_cmos_registers(const uint8_t current[256], const uint8_t reference[256]) {
    std::string text;
    for (unsigned i = 0; i < 256; ++i) {
        // The clock and date registers tick by themselves and status A/B hold the
        // clock's setup, so their changes say nothing about the firmware.
        if (i == 0x00 || i == 0x02 || i == 0x04 || (i >= 0x06 && i <= 0x0B)) continue;
        if (current[i] == reference[i]) continue;
        // Each line shows the register index, then the current value and the reference value, each
        // in hex and in binary with byte_to_binary_str.
        char line[160];
        std::snprintf(line, sizeof line, "регистр [0x%02X]: 0x%02X (%s)   [ было 0x%02X (%s) ]\r\n", i, current[i],
                      byte_to_binary_str(current[i]).c_str(), reference[i], byte_to_binary_str(reference[i]).c_str());
        text += line;
    }
    // An empty result means every compared register matched, so the caller always gets some text
    // to show.
    return text.empty() ? std::string("Различий нет\r\n") : text;
}

CCmosVDebugger::~CCmosVDebugger() = default;

// The options storage is not used by this debugger.
void CCmosVDebugger::init(IVirtualMachine* machine, IVDbgManager* manager, IUserInterface* ui, IOptionsStorage*) {
    m_machine = machine;
    m_manager = manager;
    m_ui = ui;
    // The descriptions serve the window only: without one (the headless driver) the
    // file is neither read nor written.
    const std::string file = description_file();
    if (m_ui && !file.empty()) {
        std::string error;
        if (load_descriptions(file, &error)) {
            m_descriptions_loaded = true;
        } else {
            // A file that does not exist yet is written at the end of the session; one
            // that exists but cannot be read is left alone, so nothing in it is lost.
            m_descriptions_loaded = errno == ENOENT;
            report(error);
        }
    }
    // Without a user interface m_button stays -1, which get_tooltip_text and on_command rely on.
    if (m_ui) m_button = m_ui->add_toolbar_button(0, nullptr, kToolbarBitmap, this);
}

void CCmosVDebugger::destroy() {
    if (m_ui && m_button >= 0) m_ui->remove_toolbar_button(m_button);
    // Removing the frame deletes the window, whose destruction calls destroy_child().
    if (m_ui && m_frame >= 0) m_ui->remove_frame(m_frame);
    // The view pointer is cleared here as well, so it is null whether or not a frame was ever
    // created.
    m_view = nullptr;
    const std::string file = description_file();
    if (m_descriptions_loaded && !file.empty()) {
        std::string error;
        if (!save_descriptions(file, &error)) report(error);
    }
    // The object must be heap-allocated and must not be touched after destroy returns.
    delete this;
}

void CCmosVDebugger::receive_event(int event, void* data) {
    switch (event) {
    case CMOS_EVENT_CREATED:
        // The event data is the device's register interface; resync takes its values as both
        // current and old and clears every hit mark.
        m_device = static_cast<ICmosRegisters*>(data);
        resync();
        break;
    case CMOS_EVENT_DESTROYED:
        // The entries keep the last values seen, and current_value falls back to them while no
        // device exists.
        m_device = nullptr;
        refresh_view();
        break;
    case CMOS_EVENT_READ:
        on_access(data, false);
        break;
    case CMOS_EVENT_WRITE:
        on_access(data, true);
        break;
    default:
        break;
    }
}

void CCmosVDebugger::on_access(const void* data, bool write) {
    // An event without data is ignored. Otherwise the record is copied out of the payload, and its
    // index is masked to the 0-255 range of m_entries.
    if (!data) return;
    cmos_event_t record;
    std::memcpy(&record, data, sizeof record);
    CmosWatchEntry& e = m_entries[record.index & 0xFF];
    // Storing the value before and after this access lets value_changed and value_text show what
    // the access changed.
    e.old_value = record.before;
    e.value = record.after;
    if (write ? e.break_on_write : e.break_on_read) {
        // The access completes; the machine stops before the next instruction.
        if (m_machine) m_machine->break_execution();
        (write ? e.write_hit : e.read_hit) = 1;
        if (m_ui && m_frame >= 0) m_ui->show_frame(m_frame);
    }
    refresh_view();
}

void CCmosVDebugger::on_continue_execution(ExecutionMode) {
    // The values are read again so that changes made since the last access count as seen, and the
    // view repaints without old values.
    resync();
    refresh_view();
}

void CCmosVDebugger::resync() {
    // Without a device the cached value is kept, so the old value simply equals it.
    for (unsigned i = 0; i < REG_COUNT; ++i) {
        CmosWatchEntry& e = m_entries[i];
        if (m_device) e.value = m_device->get_cmos_reg(i);
        e.old_value = e.value;
        e.read_hit = e.write_hit = 0;
    }
}

void CCmosVDebugger::refresh_view() {
    if (m_view) m_view->refresh();
}

int CCmosVDebugger::on_command(unsigned id, unsigned) {
    // Returning 0 leaves commands of other ids unhandled.
    if (!m_ui || static_cast<int>(id) != m_button) return 0;
    // The first press creates and shows the frame; later presses only hide or show it, so the
    // window and its state survive.
    if (m_frame < 0) {
        m_frame = m_ui->add_frame(this);
        m_ui->show_frame(m_frame);
    } else if (m_ui->is_frame_visible(m_frame)) {
        m_ui->hide_frame(m_frame);
    } else {
        m_ui->show_frame(m_frame);
    }
    return 1;
}

void CCmosVDebugger::on_update_cmd_ui(unsigned id, IUICmdUI* ui) {
    if (static_cast<int>(id) != m_button || !ui) return;
    ui->enable(true);
    // The button shows as checked exactly while the frame exists and is visible.
    ui->set_check(m_ui && m_frame >= 0 && m_ui->is_frame_visible(m_frame) ? 1 : 0);
}

bool CCmosVDebugger::get_tooltip_text(unsigned id, char* buffer, unsigned size) {
    // Asked while the button is being added, before its id is known here.
    if ((m_button >= 0 && static_cast<int>(id) != m_button) || !buffer || size == 0) return false;
    std::snprintf(buffer, size, "%s", "Регистры КМОП-памяти КРВ");
    return true;
}

// A second request reuses the existing view. The reference copy takes the current values before
// the window is built, so the first Compare shows the changes made since the window opened.
bool CCmosVDebugger::create_child(unsigned, unsigned, void* parent) {
    if (m_view) return true;
    if (!m_factory) return false;
    copy();
    m_view = m_factory(*this, parent);
    return m_view != nullptr;
}

void CCmosVDebugger::destroy_child() { m_view = nullptr; }

void* CCmosVDebugger::get_handle() { return m_view ? m_view->handle() : nullptr; }

uint8_t CCmosVDebugger::current_value(unsigned index) const {
    // The index is masked, so 0x105 reads register 0x05.
    index &= 0xFF;
    return m_device ? m_device->get_cmos_reg(index) : m_entries[index].value;
}

void CCmosVDebugger::set_break_on_read_all(bool on) {
    for (CmosWatchEntry& e : m_entries) e.break_on_read = on;
}

void CCmosVDebugger::set_break_on_write_all(bool on) {
    for (CmosWatchEntry& e : m_entries) e.break_on_write = on;
}

int CCmosVDebugger::first_hit() const {
    // The lowest-numbered register with either mark wins.
    for (unsigned i = 0; i < REG_COUNT; ++i)
        if (m_entries[i].read_hit || m_entries[i].write_hit) return static_cast<int>(i);
    return -1;
}

bool CCmosVDebugger::value_changed(unsigned index) const {
    return current_value(index) != m_entries[index & 0xFF].old_value;
}

// For current 0x12 and old 0x10 this gives "12 (10)"; the longest text fits the 16-byte buffer.
std::string CCmosVDebugger::value_text(unsigned index) const {
    char text[16];
    if (value_changed(index))
        std::snprintf(text, sizeof text, "%02x (%02x)", current_value(index), m_entries[index & 0xFF].old_value);
    else
        std::snprintf(text, sizeof text, "%02x", current_value(index));
    return text;
}

void CCmosVDebugger::copy() {
    for (unsigned i = 0; i < REG_COUNT; ++i) m_reference[i] = current_value(i);
}

std::string CCmosVDebugger::compare() {
    // A snapshot is taken first, so the comparison and the new reference use the same values.
    uint8_t now[REG_COUNT];
    for (unsigned i = 0; i < REG_COUNT; ++i) now[i] = current_value(i);
    std::string text = compare_cmos_registers(now, m_reference);
    std::memcpy(m_reference, now, sizeof now);
    return text;
}

// The stat checks come before the file is opened, and m_reference is replaced only after a whole
// read, so any failure leaves the old reference as it was.
bool CCmosVDebugger::load_reference(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = "Can't use CMOS image file \"" + path + "\": " + why;
        return false;
    };
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    // A 128-byte file gives "its size is 128 bytes, a CMOS image has 256".
    if (st.st_size != static_cast<off_t>(REG_COUNT))
        return fail("its size is " + std::to_string(static_cast<long long>(st.st_size)) +
                    " bytes, a CMOS image has 256");
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return fail(std::strerror(errno));
    uint8_t data[REG_COUNT];
    const size_t n = std::fread(data, 1, sizeof data, f);
    std::fclose(f);
    if (n != sizeof data) return fail("it could not be read whole");
    std::memcpy(m_reference, data, sizeof data);
    return true;
}

void CCmosVDebugger::set_description(unsigned index, const std::string& text) {
    // One line per register in the file: a line break would shift every later one.
    std::string line = text;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    // The index is masked, like every other access to a register's slot.
    m_descriptions[index & 0xFF] = line;
}

std::string CCmosVDebugger::description_file() const {
    // With no CMOS image option there is no file. An empty name gives "cmos.generic.layout", and a
    // name such as "bios.bin" gives "bios.bin.layout".
    if (!g_vm_options.cmosimg) return {};
    if (!g_vm_options.cmos[0]) return "cmos.generic.layout";
    return std::string(g_vm_options.cmos) + ".layout";
}

bool CCmosVDebugger::load_descriptions(const std::string& path, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        const int why = errno;  // kept for the caller
        if (error) *error = "Can't open CMOS description file \"" + path + "\"\n";
        errno = why;
        return false;
    }
    // The descriptions are cleared only after the open succeeds, so a failed load keeps the old
    // ones.
    for (std::string& d : m_descriptions) d.clear();
    unsigned line = 0;
    std::string text;
    int c;
    // Reading stops after 256 complete lines; any later lines are ignored.
    while (line < REG_COUNT && (c = std::fgetc(f)) != EOF) {
        if (c == '\n') {
            // A trailing carriage return is removed, so files with CRLF line endings load the same
            // as LF ones.
            if (!text.empty() && text.back() == '\r') text.pop_back();
            m_descriptions[line++] = text;
            text.clear();
        } else if (text.size() < 4096) {
            // A description is one short line; the rest of an overlong one is dropped.
            text += static_cast<char>(c);
        }
    }
    // A last line without a final newline is still stored, unless 256 lines were already read.
    if (line < REG_COUNT && !text.empty()) {
        if (text.back() == '\r') text.pop_back();
        m_descriptions[line] = text;
    }
    std::fclose(f);
    return true;
}

bool CCmosVDebugger::save_descriptions(const std::string& path, std::string* error) const {
    // Opening with "wb" replaces the file. The loop stops at the first failed write, and a failing
    // fclose also counts, since buffered data is written then.
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr;
    for (unsigned i = 0; ok && i < REG_COUNT; ++i)
        ok = std::fputs(m_descriptions[i].c_str(), f) >= 0 && std::fputc('\n', f) != EOF;
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok && error) *error = "Can't write to CMOS description file \"" + path + "\"\n";
    return ok;
}
