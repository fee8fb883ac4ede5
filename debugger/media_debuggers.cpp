/*
 * Implements the three device debuggers. Each keeps the device pointer that event 0 delivers and
 * event 1 clears. The floppy and IDE ones add their toolbar buttons in init and remove them in
 * destroy. They answer the UI's tooltip, update and command callbacks by mapping the button id
 * back to a drive. A command asks for an image through the file dialog when no medium is in, saves
 * the chosen path in g_vm_options, then changes the device's media state.
 */
#include "debugger/media_debuggers.h"

#include <cstdio>
#include <cstring>

#include "config/vm_options.h"
#include "devices/floppy/floppy.h"
#include "devices/ide/ide.h"
#include "devices/vga/vga.h"

namespace {

bool copy_tip(const char* text, char* buffer, unsigned size) {
    // snprintf cuts the text to size - 1 characters plus the terminator; false only when there is
    // nowhere to write.
    if (!buffer || size == 0) return false;
    snprintf(buffer, size, "%s", text);
    return true;
}

// Stores a chosen path in a configuration field, refusing one that does not fit.
bool store_path(char* field, size_t field_size, const char* chosen) {
    const size_t n = strlen(chosen);
    // An empty choice leaves the field as it was. So does a path that needs n + 1 bytes with its
    // terminator in a field of fewer; a 256-byte field takes at most 255 characters.
    if (n == 0 || n >= field_size) return false;
    memcpy(field, chosen, n + 1);
    return true;
}

}  // namespace

// ---- floppy ----

void CFloppyVDebugger::init(IVirtualMachine* machine, IVDbgManager* manager, IUserInterface* ui,
                            IOptionsStorage* storage) {
    CMediaVDebuggerBase::init(machine, manager, ui, storage);
    if (!m_ui) return;
    // Without a UI both ids stay -1, and drive_of then matches nothing.
    m_button[0] = m_ui->add_toolbar_button(0, nullptr, BITMAP_A, this);
    m_button[1] = m_ui->add_toolbar_button(0, nullptr, BITMAP_B, this);
}

void CFloppyVDebugger::destroy() {
    if (m_ui)
        for (int id : m_button)
            if (id >= 0) m_ui->remove_toolbar_button(id);
    // Deletes the object, so the caller must not touch it after destroy returns.
    delete this;
}

void CFloppyVDebugger::receive_event(int event, void* data) {
    if (event == 0) m_floppy = static_cast<CFloppy*>(data);
    if (event == 1) m_floppy = nullptr;
}

int CFloppyVDebugger::drive_of(unsigned id) const {
    for (int d = 0; d < 2; ++d)
        if (m_button[d] >= 0 && static_cast<unsigned>(m_button[d]) == id) return d;
    return -1;
}

bool CFloppyVDebugger::get_tooltip_text(unsigned id, char* buffer, unsigned size) {
    const int d = drive_of(id);
    if (d < 0) return false;
    return copy_tip(d ? "Insert/eject floppy B:" : "Insert/eject floppy A:", buffer, size);
}

void CFloppyVDebugger::on_update_cmd_ui(unsigned id, IUICmdUI* ui) {
    const int d = drive_of(id);
    // A drive counts only when the device is known and reports a media type other than 0. The
    // check mark shows whether a medium is in.
    const bool usable = d >= 0 && m_floppy && m_floppy->get_media_type(static_cast<unsigned>(d)) != 0;
    ui->enable(usable);
    ui->set_check(usable && m_floppy->get_media_status(static_cast<unsigned>(d)) ? 1 : 0);
}

int CFloppyVDebugger::on_command(unsigned id, unsigned) {
    const int d = drive_of(id);
    if (d < 0 || !m_floppy) return 0;
    const unsigned drive = static_cast<unsigned>(d);
    const bool inserted = m_floppy->get_media_status(drive);
    // The file dialog appears only when inserting. If it is cancelled or the path does not fit,
    // the old path stays and the status below is still flipped.
    if (!inserted && m_ui) {
        floppy_options_t& o = g_vm_options.floppy[drive];
        char chosen[sizeof o.path] = {};
        if (m_ui->open_file_dialog("Floppy Image Files (*.img)|*.img|All Files (*.*)|*.*||", o.path, chosen,
                                   sizeof chosen))
            store_path(o.path, sizeof o.path, chosen);
    }
    // The controller raises the disk-change line (digital input register bit 7) for
    // either change.
    m_floppy->set_media_status(drive, !inserted);
    // 1 means handled; 0 came back only for a foreign id or a missing device.
    return 1;
}

// ---- IDE ----

void CIdeVDebugger::init(IVirtualMachine* machine, IVDbgManager* manager, IUserInterface* ui,
                         IOptionsStorage* storage) {
    CMediaVDebuggerBase::init(machine, manager, ui, storage);
    if (m_ui) m_button = m_ui->add_toolbar_button(0, nullptr, BITMAP_CDROM, this);
}

void CIdeVDebugger::destroy() {
    if (m_ui && m_button >= 0) m_ui->remove_toolbar_button(m_button);
    delete this;
}

void CIdeVDebugger::receive_event(int event, void* data) {
    if (event == 0) m_hdd = static_cast<CHardDrive*>(data);
    if (event == 1) m_hdd = nullptr;
}

// The CD-ROM is looked for only on drive 1 of the device.
bool CIdeVDebugger::slave_is_cdrom() const { return m_hdd && m_hdd->drive(1).kind == CHardDrive::Kind::CdRom; }

bool CIdeVDebugger::get_tooltip_text(unsigned id, char* buffer, unsigned size) {
    if (m_button < 0 || id != static_cast<unsigned>(m_button)) return false;
    return copy_tip("Insert/eject CD-ROM", buffer, size);
}

// The id is ignored: this debugger owns one button.
void CIdeVDebugger::on_update_cmd_ui(unsigned, IUICmdUI* ui) {
    ui->enable(slave_is_cdrom());
    ui->set_check(slave_is_cdrom() && m_hdd->drive(1).media ? 1 : 0);
}

int CIdeVDebugger::on_command(unsigned, unsigned) {
    if (!m_hdd) return 0;
    // A slave that is not a CD-ROM leaves everything unchanged but still reports the command
    // handled.
    if (!slave_is_cdrom()) return 1;
    ide_options_t& o = g_vm_options.ide[1];
    if (m_hdd->drive(1).media) {
        m_hdd->eject_cdrom(1);
    } else {
        // With o.raw set, no dialog is shown and insert_cdrom works from o.dev as it stands.
        if (!o.raw) {
            char chosen[sizeof o.dev] = {};
            if (!m_ui || !m_ui->open_file_dialog("ISO Image Files (*.iso)|*.iso|All Files (*.*)|*.*||", o.dev, chosen,
                                                 sizeof chosen))
                return 1;
            if (!store_path(o.dev, sizeof o.dev, chosen)) return 1;
        }
        if (!m_hdd->insert_cdrom(1)) return 1;
        // The medium change is signalled only after an insert that succeeded.
        m_hdd->cdrom_medium_changed(1);
    }
    // The session keeps the drive's state: the configuration is written back at close.
    o.inserted = m_hdd->drive(1).media ? 1 : 0;
    return 1;
}

// ---- VGA ----

// The adapter announces itself with the address of its own pointer.
void CVgaVDebugger::receive_event(int event, void* data) {
    // A null data pointer gives no device rather than being dereferenced.
    if (event == 0) m_vga = data ? *static_cast<CVga**>(data) : nullptr;
    if (event == 1) m_vga = nullptr;
}

void CVgaVDebugger::redraw() {
    // Does nothing while no adapter has announced itself.
    if (m_vga) m_vga->redraw();
}
