// The special-key bar's sequences, the floppy, IDE and video debuggers and the link to
// the external disassembler, on the desktop's logic without a display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/vm_options.h"
#include "cpu/cpu.h"
#include "debugger/media_debuggers.h"
#include "devices/floppy/floppy.h"
#include "devices/ide/ide.h"
#include "devices/keyboard/ikeyboard.h"
#include "ui/key_bar.h"
#include "ui/screen_model.h"
#include "ui/shell.h"
#include "vm/devices.h"
#include "vm/host.h"
#include "vm/instrument.h"

namespace {

const std::string kDir = std::string(ZEL_BINARY_DIR) + "/tests/ui/";

std::string write_file(const std::string& name, const std::string& text) {
    const std::string path = kDir + name;
    std::ofstream(path, std::ios::trunc) << text;
    return path;
}

std::string zero_file(const std::string& name, size_t size) {
    const std::string path = kDir + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
        if (size) {
            fseek(f, static_cast<long>(size - 1), SEEK_SET);
            fputc(0, f);
        }
        fclose(f);
    }
    return path;
}

struct Collector final : IKeyboard {
    void mouse_motion(int, int, unsigned) override {}
    void put_scancode(const unsigned char* codes, int count) override { bytes.insert(bytes.end(), codes, codes + count); }
    std::vector<uint8_t> bytes;
};

// The bytes the keyboard receives for each button, as the bar's table gives them.
TEST(KeyBar, EachButtonGivesTheKeyboardItsBytes) {
    const std::map<unsigned, std::vector<uint8_t>> expected = {
        {1070, {0x1D, 0x38, 0x53, 0xD3, 0xB8, 0x9D}}, {1071, {0x1D, 0x01, 0x81, 0x9D}},
        {1072, {0x38, 0x0F, 0x8F, 0xB8}},             {1073, {0x38, 0x01, 0x81, 0xB8}},
        {1074, {0x1D, 0x0F, 0x8F, 0x9D}},             {1075, {0x1D, 0x40, 0xC0, 0x9D}},
        {1076, {0x3B, 0xBB}},                         {1077, {0x58, 0xD8}},
    };
    ASSERT_EQ(std::size(kKeyBarButtons), expected.size());
    for (const auto& [id, bytes] : expected) {
        CScreenModel screen;  // never captured: the bar does not need the capture
        Collector keyboard;
        ASSERT_TRUE(press_key_bar_button(screen, id)) << id;
        screen.handle_events(&keyboard);
        EXPECT_EQ(keyboard.bytes, bytes) << key_bar_button(id)->caption;
    }
    CScreenModel screen;
    EXPECT_FALSE(press_key_bar_button(screen, 1069));
    EXPECT_EQ(screen.queue().count(), 0u);
}

// A sequence goes whole or not at all (19 events fit in the queue): a cut one would
// leave Ctrl and Alt pressed in the guest.
TEST(KeyBar, ASequenceThatDoesNotFitIsNotCut) {
    struct Case {
        unsigned waiting;
        unsigned id;
        bool queued;
        unsigned after;
    } const cases[] = {{16, 1070, false, 16}, {13, 1070, true, 19}, {17, 1076, true, 19}, {18, 1077, false, 18}};
    for (const Case& c : cases) {
        CScreenModel screen;
        for (unsigned i = 0; i < c.waiting; ++i) {
            const uint32_t e = 0x1E;
            ASSERT_TRUE(screen.queue_key_sequence(&e, 1));
        }
        EXPECT_EQ(press_key_bar_button(screen, c.id), c.queued) << c.waiting;
        EXPECT_EQ(screen.queue().count(), c.after) << c.waiting;
        Collector keyboard;
        screen.handle_events(&keyboard);
        const size_t extra = keyboard.bytes.size() - c.waiting;
        EXPECT_EQ(extra, c.queued ? key_bar_button(c.id)->count : 0u);
    }
}

TEST(KeyBar, EnabledOnlyWhileTheMachineRuns) {
    ShellState s;
    EXPECT_FALSE(key_bar_enabled(s));
    s.session_open = true;
    s.screen_exists = true;
    EXPECT_FALSE(key_bar_enabled(s));  // break or stopped
    s.running = true;
    EXPECT_TRUE(key_bar_enabled(s));
}

// Collects what the firmware writes to the debug console.
struct ConsoleHost final : IHostUI {
    int panic_dialog(const char*) override { return PANIC_IGNORE; }
    void message_box(const char* text, MessageIcon) override { messages += text; }
    void on_post_code(unsigned) override {}
    void on_bios_message(const char*) override {}
    void on_debug_console(const char* data, size_t len) override { console.append(data, len); }
    std::string console, messages;
};

struct HostScope {
    explicit HostScope(IHostUI* h) : previous(g_host_ui) { g_host_ui = h; }
    ~HostScope() { g_host_ui = previous; }
    IHostUI* previous;
};

std::string machine_vm(const std::string& name, const std::string& extra, const std::string& rom = "key_bar") {
    return write_file(name + ".vm", "[general]\nname=" + name + "\n[sysboard]\nflash=SST49LF002A\nrom=" ZEL_BINARY_DIR
                                    "/firmware/tests/" + rom + ".bin\n[misc]\nlogfilename=" + kDir + name + ".log\n" + extra);
}

// The bar's eight buttons, pressed in order on a running machine, reach a ROM that
// reads the keyboard controller as exactly the scan codes the bar's table names.
TEST(KeyBar, TheSequencesReachTheRomAsTheRightScanCodes) {
    ASSERT_EQ(chdir(ZEL_SOURCE_DIR), 0);  // where ./flashdb.ini is
    ConsoleHost host;
    HostScope scope(&host);
    CScreenModel screen;
    CShell shell;
    std::string error;
    ASSERT_TRUE(shell.open_session(machine_vm("key_bar", ""), &error)) << error;
    ASSERT_EQ(shell.go(true, &screen, &error), CreateResult::Created) << error;
    for (int i = 0; i < 200 && shell.port80() != 0x11; ++i) shell.run_for(5);
    ASSERT_EQ(shell.port80(), 0x11u);
    size_t bytes = 0;
    for (const KeyBarButton& b : kKeyBarButtons) {
        ASSERT_TRUE(key_bar_enabled(shell.state(true)));
        ASSERT_TRUE(press_key_bar_button(screen, b.id)) << b.caption;
        bytes += b.count;
        // The controller holds 16 bytes: each sequence is read before the next.
        for (int i = 0; i < 400 && host.console.size() < bytes * 3 && shell.running(); ++i) shell.run_for(5);
        ASSERT_GE(host.console.size(), bytes * 3) << b.caption << ": " << host.console;
    }
    for (int i = 0; i < 200 && shell.running(); ++i) shell.run_for(5);
    EXPECT_EQ(host.console,
              "1D 38 53 D3 B8 9D 1D 01 81 9D 38 0F 8F B8 38 01 81 B8 1D 0F 8F 9D 1D 40 C0 9D 3B BB 58 D8 keys ok");
    EXPECT_EQ(shell.port80(), 0xAAu);
    shell.close_session();
}

// The desktop's side of the debuggers' buttons: ids handed out, a scripted file dialog.
struct FakeUi final : IUserInterface {
    int add_toolbar_button(unsigned, void*, unsigned bitmap, IUIHandler* handler) override {
        buttons[next] = {bitmap, handler};
        return next++;
    }
    void remove_toolbar_button(int id) override { buttons.erase(id); }
    int add_frame(IUIFrameChild*) override { return 0; }
    void remove_frame(int) override {}
    void show_frame(int) override {}
    void hide_frame(int) override {}
    bool is_frame_visible(int) override { return false; }
    bool open_file_dialog(const char* filter, const char* initial, char* chosen, unsigned size) override {
        dialogs.push_back(std::string(filter) + " @ " + initial);
        if (answer.empty()) return false;
        snprintf(chosen, size, "%s", answer.c_str());
        return true;
    }
    struct CmdUi final : IUICmdUI {
        void enable(bool on) override { enabled = on; }
        void set_check(int state) override { checked = state != 0; }
        void set_radio(bool) override {}
        void set_text(const char*) override {}
        bool enabled = false, checked = false;
    };
    CmdUi state(int id) {
        CmdUi ui;
        buttons.at(id).handler->on_update_cmd_ui(static_cast<unsigned>(id), &ui);
        return ui;
    }
    int button_with_bitmap(unsigned bitmap) const {
        for (const auto& [id, b] : buttons)
            if (b.bitmap == bitmap) return id;
        return -1;
    }
    int press(int id) { return buttons.at(id).handler->on_command(static_cast<unsigned>(id), 0); }
    std::string tip(int id) {
        char text[80] = {};
        buttons.at(id).handler->get_tooltip_text(static_cast<unsigned>(id), text, sizeof text);
        return text;
    }

    struct Button {
        unsigned bitmap;
        IUIHandler* handler;
    };
    std::map<int, Button> buttons;
    int next = 33000;
    std::vector<std::string> dialogs;
    std::string answer;
};

struct UiScope {
    UiScope(CShell& shell, IUserInterface* ui) : instrument(*shell.machine().instrument) {
        instrument.set_user_interface(ui);
    }
    ~UiScope() { instrument.set_user_interface(nullptr); }
    CInstrument& instrument;
};

// SEEK of drive 0 to cylinder 1, completed at once, then the change line: bit 7 of
// the digital input register (82077AA datasheet, DIR; a step with a medium in the
// drive clears it).
unsigned seek_and_read_change_line(CDevices& d, CFloppy& fdc) {
    d.outp(0x3F2, 0x1C, 1);  // motor A on, DMA and IRQ gate, out of reset, drive 0
    d.outp(0x3F5, 0x0F, 1);
    d.outp(0x3F5, 0x00, 1);
    d.outp(0x3F5, 0x01, 1);
    fdc.timer(0);
    return d.inp(0x3F7, 1) & 0x80;
}

TEST(FloppyDebugger, ButtonsInsertTheConfiguredOrChosenImageAndEject) {
    ASSERT_EQ(chdir(ZEL_SOURCE_DIR), 0);
    const std::string first = zero_file("floppy_first.img", 1474560);
    const std::string second = zero_file("floppy_second.img", 1474560);
    ConsoleHost host;
    HostScope scope(&host);
    FakeUi ui;
    CShell shell;
    UiScope ui_scope(shell, &ui);
    std::string error;
    const std::string vm = machine_vm("floppy_buttons", "[floppya]\ntype=1\npath=" + first + "\n");
    ASSERT_TRUE(shell.open_session(vm, &error)) << error;
    const int a = ui.button_with_bitmap(CFloppyVDebugger::BITMAP_A), b = ui.button_with_bitmap(CFloppyVDebugger::BITMAP_B);
    ASSERT_GE(a, 33000);
    ASSERT_GE(b, 33000);
    EXPECT_EQ(ui.tip(a), "Insert/eject floppy A:");
    EXPECT_EQ(ui.tip(b), "Insert/eject floppy B:");
    // No machine: both disabled, and a press is not handled.
    EXPECT_FALSE(ui.state(a).enabled);
    EXPECT_EQ(ui.press(a), 0);

    CScreenModel screen;
    ASSERT_EQ(shell.go(false, &screen, &error), CreateResult::Created) << error;
    CFloppy* fdc = shell.machine().devices->floppy ? dynamic_cast<CFloppy*>(shell.machine().devices->floppy) : nullptr;
    ASSERT_NE(fdc, nullptr);
    EXPECT_TRUE(ui.state(a).enabled);
    EXPECT_FALSE(ui.state(a).checked);
    EXPECT_FALSE(ui.state(b).enabled);  // no drive B configured

    // Cancelled dialog: the configured image goes in.
    EXPECT_EQ(ui.press(a), 1);
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0], "Floppy Image Files (*.img)|*.img|All Files (*.*)|*.*|| @ " + first);
    EXPECT_TRUE(fdc->get_media_status(0));
    EXPECT_TRUE(ui.state(a).checked);
    // A seek with the medium in clears the change line; ejecting raises it again.
    EXPECT_EQ(seek_and_read_change_line(*shell.machine().devices, *fdc), 0u);
    EXPECT_EQ(ui.press(a), 1);  // eject: no dialog
    EXPECT_EQ(ui.dialogs.size(), 1u);
    EXPECT_FALSE(fdc->get_media_status(0));
    EXPECT_EQ(shell.machine().devices->inp(0x3F7, 1) & 0x80, 0x80u);
    // A chosen image replaces the configured one and goes in.
    ui.answer = second;
    EXPECT_EQ(ui.press(a), 1);
    EXPECT_TRUE(fdc->get_media_status(0));
    EXPECT_STREQ(g_vm_options.floppy[0].path, second.c_str());
    shell.stop();
    EXPECT_FALSE(ui.state(a).enabled);
    shell.close_session();
    // The session wrote the new path and the inserted state back.
    std::ifstream f(vm);
    const std::string saved((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("path=" + second), std::string::npos) << saved;
    EXPECT_NE(saved.find("initial_status=1"), std::string::npos) << saved;
}

// TEST UNIT READY through the task file (ATA-4 PACKET, 8.21): the error register's
// high nibble is the sense key, 0 when the command succeeded.
unsigned test_unit_ready(CDevices& d) {
    d.outp(0x1F6, 0xB0, 1);  // device 1
    d.outp(0x1F1, 0, 1);
    d.outp(0x1F4, 0, 1);
    d.outp(0x1F5, 0, 1);
    d.outp(0x1F7, 0xA0, 1);
    for (int i = 0; i < 6; ++i) d.outp(0x1F0, 0, 2);
    const unsigned status = d.inp(0x1F7, 1);
    if (status & 0x88) return 0xFF;  // still busy or wanting data: not what is tested
    return status & 0x01 ? d.inp(0x1F1, 1) >> 4 : 0;
}

TEST(IdeDebugger, TheCdRomButtonEjectsAndInsertsWithUnitAttention) {
    ASSERT_EQ(chdir(ZEL_SOURCE_DIR), 0);
    const std::string iso = zero_file("ide_button.iso", 2048 * 16);
    const std::string other = zero_file("ide_button_other.iso", 2048 * 32);
    ConsoleHost host;
    HostScope scope(&host);
    FakeUi ui;
    CShell shell;
    UiScope ui_scope(shell, &ui);
    std::string error;
    const std::string vm = machine_vm("ide_button", "[ide.primary.slave]\npresent=1\nis_cdrom=1\nraw=0\ninserted=1\ndev=" +
                                                        iso + "\n[misc]\nhdd_command_delay=0\n");
    ASSERT_TRUE(shell.open_session(vm, &error)) << error;
    const int id = ui.button_with_bitmap(CIdeVDebugger::BITMAP_CDROM);
    ASSERT_GE(id, 33000);
    EXPECT_EQ(ui.tip(id), "Insert/eject CD-ROM");
    EXPECT_FALSE(ui.state(id).enabled);
    EXPECT_EQ(ui.press(id), 0);
    CScreenModel screen;
    ASSERT_EQ(shell.go(false, &screen, &error), CreateResult::Created) << error;
    CDevices& dev = *shell.machine().devices;
    auto* hdd = dynamic_cast<CHardDrive*>(dev.hdd);
    ASSERT_NE(hdd, nullptr);
    EXPECT_TRUE(ui.state(id).enabled);
    EXPECT_TRUE(ui.state(id).checked);
    EXPECT_EQ(test_unit_ready(dev), 0u);

    EXPECT_EQ(ui.press(id), 1);  // eject
    EXPECT_FALSE(ui.state(id).checked);
    EXPECT_EQ(test_unit_ready(dev), 2u);  // NOT READY, medium not present
    EXPECT_TRUE(ui.dialogs.empty());

    ui.answer.clear();  // cancelled: nothing goes in
    EXPECT_EQ(ui.press(id), 1);
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0], "ISO Image Files (*.iso)|*.iso|All Files (*.*)|*.*|| @ " + iso);
    EXPECT_FALSE(hdd->drive(1).media);

    ui.answer = other;
    EXPECT_EQ(ui.press(id), 1);
    EXPECT_TRUE(hdd->drive(1).media);
    EXPECT_STREQ(g_vm_options.ide[1].dev, other.c_str());
    EXPECT_EQ(test_unit_ready(dev), 6u);  // UNIT ATTENTION once: the medium may have changed
    EXPECT_EQ(test_unit_ready(dev), 0u);
    shell.close_session();
}

// "raw" set: the host drive named by "dev" is tried, never a dialog.
TEST(IdeDebugger, RawDriveNeverAsks) {
    ASSERT_EQ(chdir(ZEL_SOURCE_DIR), 0);
    ConsoleHost host;
    HostScope scope(&host);
    FakeUi ui;
    ui.answer = "/should/not/be/used.iso";
    CShell shell;
    UiScope ui_scope(shell, &ui);
    std::string error;
    ASSERT_TRUE(shell.open_session(
        machine_vm("ide_raw", "[ide.primary.slave]\npresent=1\nis_cdrom=1\nraw=1\ninserted=0\ndev=/nonexistent/sr9\n"),
        &error))
        << error;
    CScreenModel screen;
    ASSERT_EQ(shell.go(false, &screen, &error), CreateResult::Created) << error;
    const int id = ui.button_with_bitmap(CIdeVDebugger::BITMAP_CDROM);
    EXPECT_EQ(ui.press(id), 1);
    EXPECT_TRUE(ui.dialogs.empty());
    EXPECT_FALSE(ui.state(id).checked);  // the drive does not exist: still empty
    EXPECT_STREQ(g_vm_options.ide[1].dev, "/nonexistent/sr9");
    shell.close_session();
}

// The video debugger draws what the adapter holds the moment the machine breaks,
// without waiting for the refresh timer (here 100 s of virtual time).
TEST(VgaDebugger, BreakRedrawsAtOnce) {
    ASSERT_EQ(chdir(ZEL_SOURCE_DIR), 0);
    ConsoleHost host;
    HostScope scope(&host);
    CShell shell;
    std::string error;
    ASSERT_TRUE(
        shell.open_session(machine_vm("vga_break", "vga_update_interval=100000000\n", "vga_text"), &error))
        << error;
    struct Surface final : IScreenSurface {
        void invalidate(unsigned, unsigned, unsigned, unsigned) override { ++invalidated; }
        void display_resized(unsigned, unsigned) override {}
        int invalidated = 0;
    } surface;
    CScreenModel screen;
    screen.set_surface(&surface);
    ASSERT_EQ(shell.go(true, &screen, &error), CreateResult::Created) << error;
    for (int i = 0; i < 400 && shell.port80() != 0xAA; ++i) shell.run_for(5);
    ASSERT_EQ(shell.port80(), 0xAAu);
    auto* vga = dynamic_cast<CVgaVDebugger*>(shell.machine().instrument->get_vdebugger_by_id(IDVD_VgaVirtualDebugger));
    ASSERT_NE(vga, nullptr);
    ASSERT_NE(vga->device(), nullptr);
    // The text the ROM wrote has not been drawn yet; the break shows it.
    const std::string before_text = screen.image().text_utf8();
    const int before = surface.invalidated;
    shell.break_execution();
    EXPECT_GT(surface.invalidated, before);
    const std::string after_text = screen.image().text_utf8();
    EXPECT_NE(after_text, before_text);
    EXPECT_FALSE(after_text.empty());
    shell.close_session();
}

// The CPU debugger tells the link of every step: the peer sees the address of the
// instruction the processor executes next, and its step request is taken only while
// the machine does not run.
TEST(DisasmLinkShell, ThePeerFollowsTheStepsAndAsksForMore) {
    ASSERT_EQ(chdir(ZEL_SOURCE_DIR), 0);
    ConsoleHost host;
    HostScope scope(&host);
    const std::string out = kDir + "link_shell_follow.txt";
    unlink(out.c_str());
    CShell shell;
    std::string error;
    ASSERT_TRUE(shell.open_session(machine_vm("link_shell", ""), &error)) << error;
    ASSERT_TRUE(shell.disasm_link().start(ZEL_BINARY_DIR "/bin/disasm_peer", {"follow", out, "3"}, &error)) << error;
    CScreenModel screen;
    std::vector<uint32_t> addresses;
    ASSERT_EQ(shell.go(false, &screen, &error), CreateResult::Created) << error;
    shell.step_slice();  // the first instruction executes; the next is decoded and sent
    for (int step = 0; step < 3; ++step) {
        addresses.push_back(shell.debugger().current_address());
        CDisasmLink::Request r = CDisasmLink::Request::None;
        for (int i = 0; i < 2000 && r == CDisasmLink::Request::None; ++i) {
            r = shell.take_disasm_request();
            if (r == CDisasmLink::Request::None) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(r, CDisasmLink::Request::StepInto) << step;
        ASSERT_EQ(shell.go(false, &screen, &error), CreateResult::Created);
        shell.step_slice();
    }
    std::ifstream f(out);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string want;
    for (uint32_t a : addresses) {
        char line[40];
        snprintf(line, sizeof line, "0 0 %x\n", a);
        want += line;
    }
    EXPECT_EQ(text, want);
    // The first step stops at the reset vector, FFFFFFF0h (Intel SDM vol. 3, 9.1.4);
    // the far jump there leads to the ROM's first instruction at F000:0000.
    EXPECT_EQ(addresses[0], 0xFFFFFFF0u);
    EXPECT_EQ(addresses[1], 0xF0000u);
    shell.close_session();
}

}  // namespace
