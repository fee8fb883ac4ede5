// The CMOS debugger: watches every guest read and write of the 256 CMOS registers
// that the RTC device reports, stops the machine on a read or a write of chosen
// registers, keeps a one-line description of each register in a text file beside the
// CMOS image, and compares the registers with a reference copy (taken from the
// registers or read from a CMOS image file) to show what the firmware changed.
//
// The logic lives here and runs without a window system; the desktop supplies the
// window through a view factory. Reading registers for display goes through
// ICmosRegisters::get_cmos_reg, which neither moves the index register nor clears
// register C, so looking never changes the machine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui/user_interface.h"
#include "vm/vdbg.h"

class ICmosRegisters;

struct CmosWatchEntry {
    uint8_t old_value = 0;
    uint8_t value = 0;
    uint8_t break_on_read = 0;
    uint8_t break_on_write = 0;
    uint8_t read_hit = 0;
    uint8_t write_hit = 0;
};

// The window of the CMOS debugger as the logic sees it.
class ICmosDebuggerView {
public:
    virtual ~ICmosDebuggerView() = default;
    // The toolkit's window (the frame's content).
    virtual void* handle() = 0;
    // Scroll so that the first hit row is in sight, then repaint.
    virtual void refresh() = 0;
};

class CCmosVDebugger final : public IVDebugger, public IUIHandler, public IUIFrameChild {
public:
    static constexpr unsigned REG_COUNT = 256;
    using ViewFactory = std::function<ICmosDebuggerView*(CCmosVDebugger&, void* parent)>;

    CCmosVDebugger() = default;
    ~CCmosVDebugger() override;

    // The desktop installs the factory that builds the window; without one (the
    // headless driver) the debugger watches and breaks but shows nothing.
    void set_view_factory(ViewFactory factory) { m_factory = std::move(factory); }

    // ---- IVDebugger ----
    void init(IVirtualMachine* machine, IVDbgManager* manager, IUserInterface* ui,
              IOptionsStorage* storage) override;
    void destroy() override;
    void receive_event(int event, void* data) override;
    void on_start_execution() override {}
    void on_break_execution() override { refresh_view(); }
    // Old values become the current ones and the hit marks go.
    void on_continue_execution(ExecutionMode mode) override;
    void on_stop_execution() override {}
    void on_panic() override { refresh_view(); }
    void on_idle_update() override { refresh_view(); }
    const char* get_name() const override { return "CMOS Virtual Debugger"; }
    const GUID& get_id() const override { return IDVD_CmosVirtualDebugger; }

    // ---- IUIHandler (its own toolbar button) ----
    int on_command(unsigned id, unsigned code) override;
    void on_update_cmd_ui(unsigned id, IUICmdUI* ui) override;
    bool get_tooltip_text(unsigned id, char* buffer, unsigned size) override;

    // ---- IUIFrameChild ----
    bool create_child(unsigned style, unsigned extra, void* parent) override;
    // The window is going away (its destructor calls this).
    void destroy_child() override;
    void* get_handle() override;
    const char* get_title() override { return "Регистры CMOS-памяти"; }

    // ---- the model the window shows ----
    const CmosWatchEntry& entry(unsigned index) const { return m_entries[index & 0xFF]; }
    // The register's value: from the device, or the last one seen without a device.
    uint8_t current_value(unsigned index) const;
    bool has_device() const { return m_device != nullptr; }
    void set_break_on_read(unsigned index, bool on) { m_entries[index & 0xFF].break_on_read = on; }
    void set_break_on_write(unsigned index, bool on) { m_entries[index & 0xFF].break_on_write = on; }
    void set_break_on_read_all(bool on);
    void set_break_on_write_all(bool on);
    // The first register with a read or write hit, or -1.
    int first_hit() const;
    // Column 2 of the register list: "%02x", or "%02x (%02x)" (current, old) when
    // the value changed since the machine last continued.
    std::string value_text(unsigned index) const;
    bool value_changed(unsigned index) const;

    // Copy: the reference copy takes the current values.
    void copy();
    // Compare with the reference copy (the text of the result dialog); afterwards the
    // reference takes the current values so the next Compare shows later changes.
    std::string compare();
    // Loads a 256-byte CMOS image file as the reference copy. A file of another size
    // or one that cannot be read is refused: `error` names the file and the reason.
    bool load_reference(const std::string& path, std::string* error);
    const uint8_t* reference() const { return m_reference; }

    // ---- descriptions ----
    const std::string& description(unsigned index) const { return m_descriptions[index & 0xFF]; }
    void set_description(unsigned index, const std::string& text);
    // The description file of the configuration, or empty when it uses no CMOS image.
    std::string description_file() const;
    // Line N of `path` becomes the description of register N (missing lines stay
    // empty). False with the message when the file cannot be opened.
    bool load_descriptions(const std::string& path, std::string* error);
    // Writes the 256 descriptions one per line, replacing the file.
    bool save_descriptions(const std::string& path, std::string* error) const;

    int button_id() const { return m_button; }
    int frame_id() const { return m_frame; }
    ICmosDebuggerView* view() const { return m_view; }

private:
    void resync();
    void refresh_view();
    void on_access(const void* data, bool write);

    CmosWatchEntry m_entries[REG_COUNT];
    uint8_t m_reference[REG_COUNT] = {};
    std::string m_descriptions[REG_COUNT];
    ICmosRegisters* m_device = nullptr;
    IVirtualMachine* m_machine = nullptr;
    IVDbgManager* m_manager = nullptr;
    IUserInterface* m_ui = nullptr;
    int m_button = -1;
    int m_frame = -1;
    ViewFactory m_factory;
    ICmosDebuggerView* m_view = nullptr;
    bool m_descriptions_loaded = false;
};

// The eight bits from bit 7 to bit 0, a blank after the fourth and "b" at the end:
// 0xA5 gives "1010 0101b".
std::string byte_to_binary_str(uint8_t value);

// The Compare text of two 256-byte register blocks: one line per register whose
// value differs, skipping the clock, date and status A/B registers (00h, 02h, 04h,
// 06h-0Bh), or "Различий нет\r\n" when none does.
std::string compare_cmos_registers(const uint8_t current[256], const uint8_t reference[256]);
