// The floppy, IDE and video debuggers: removable media under the operator's hand and a
// screen that is current whenever the machine stops.
//
// CFloppyVDebugger puts "insert/eject" buttons for drives A and B on the "Devices"
// toolbar, CIdeVDebugger one for the CD-ROM (the primary slave), and CVgaVDebugger
// redraws the screen when the machine stops, continues or panics. Each learns of its
// device through event 0 (the device) and 1 (the device is gone).
#pragma once

#include "ui/user_interface.h"
#include "vm/vdbg.h"

class CFloppy;
class CHardDrive;
class CVga;

// What the three share: no reaction to the run-state broadcasts unless they say so.
class CMediaVDebuggerBase : public IVDebugger {
public:
    void init(IVirtualMachine* machine, IVDbgManager* manager, IUserInterface* ui, IOptionsStorage*) override {
        m_machine = machine;
        m_manager = manager;
        m_ui = ui;
    }
    void on_start_execution() override {}
    void on_break_execution() override {}
    void on_continue_execution(ExecutionMode) override {}
    void on_stop_execution() override {}
    void on_panic() override {}
    void on_idle_update() override {}

protected:
    IVirtualMachine* m_machine = nullptr;
    IVDbgManager* m_manager = nullptr;
    IUserInterface* m_ui = nullptr;
};

class CFloppyVDebugger final : public CMediaVDebuggerBase, public IUIHandler {
public:
    static constexpr unsigned BITMAP_A = 224, BITMAP_B = 225;
    void init(IVirtualMachine* machine, IVDbgManager* manager, IUserInterface* ui, IOptionsStorage* storage) override;
    void destroy() override;
    void receive_event(int event, void* data) override;
    const char* get_name() const override { return "Floppy Disk Drive Virtual Debugger"; }
    const GUID& get_id() const override { return IDVD_FloppyVirtualDebugger; }

    int on_command(unsigned id, unsigned code) override;
    void on_update_cmd_ui(unsigned id, IUICmdUI* ui) override;
    bool get_tooltip_text(unsigned id, char* buffer, unsigned size) override;

    CFloppy* device() const { return m_floppy; }
    int button(unsigned drive) const { return m_button[drive & 1]; }

private:
    // The drive (0 A, 1 B) of a button id, or -1.
    int drive_of(unsigned id) const;

    CFloppy* m_floppy = nullptr;
    int m_button[2] = {-1, -1};
};

class CIdeVDebugger final : public CMediaVDebuggerBase, public IUIHandler {
public:
    static constexpr unsigned BITMAP_CDROM = 228;
    void init(IVirtualMachine* machine, IVDbgManager* manager, IUserInterface* ui, IOptionsStorage* storage) override;
    void destroy() override;
    void receive_event(int event, void* data) override;
    const char* get_name() const override { return "IDE Hard Disk and CD-ROM Drive Virtual Debugger"; }
    const GUID& get_id() const override { return IDVD_IdeVirtualDebugger; }

    int on_command(unsigned id, unsigned code) override;
    void on_update_cmd_ui(unsigned id, IUICmdUI* ui) override;
    bool get_tooltip_text(unsigned id, char* buffer, unsigned size) override;

    CHardDrive* device() const { return m_hdd; }
    int button() const { return m_button; }

private:
    bool slave_is_cdrom() const;

    CHardDrive* m_hdd = nullptr;
    int m_button = -1;
};

class CVgaVDebugger final : public CMediaVDebuggerBase {
public:
    void destroy() override { delete this; }
    void receive_event(int event, void* data) override;
    void on_break_execution() override { redraw(); }
    void on_continue_execution(ExecutionMode) override { redraw(); }
    void on_panic() override { redraw(); }
    const char* get_name() const override { return "VGA Virtual Debugger"; }
    const GUID& get_id() const override { return IDVD_VgaVirtualDebugger; }

    CVga* device() const { return m_vga; }

private:
    void redraw();

    CVga* m_vga = nullptr;
};
