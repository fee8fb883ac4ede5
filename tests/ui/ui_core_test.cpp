// The desktop's logic without a display: command rules, key codes, the event queue,
// the screen model's capture and dirty rectangle, the status panes and the session.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "devices/keyboard/ikeyboard.h"
#include "ui/commands.h"
#include "ui/listing_manager.h"
#include "ui/scancodes.h"
#include "ui/screen_model.h"
#include "ui/shell.h"
#include "ui/status.h"

namespace {

// Only the three flags are set; step_over_available, events_disabled, listing_focused and
// bar_visible keep their defaults.
ShellState make_state(bool session, bool screen, bool running) {
    ShellState s;
    s.session_open = session;
    s.screen_exists = screen;
    s.running = running;
    return s;
}

// Reading the rows: Go and Step Into need a session and a stopped machine but no screen; Break
// needs a running machine; Stop needs the screen.
TEST(Commands, EnableRulesFollowSessionMachineAndRunState) {
    struct Case {
        unsigned id;
        bool session, screen, running, enabled;
    } cases[] = {
        {ID_DEBUG_GO, false, false, false, false},  {ID_DEBUG_GO, true, false, false, true},
        {ID_DEBUG_GO, true, true, true, false},     {ID_DEBUG_GO, true, true, false, true},
        {ID_DEBUG_STEP_INTO, true, true, true, false}, {ID_DEBUG_STEP_INTO, true, false, false, true},
        {ID_DEBUG_BREAK, true, true, false, false}, {ID_DEBUG_BREAK, true, true, true, true},
        {ID_DEBUG_BREAK, false, false, false, false}, {ID_DEBUG_STOP, true, false, false, false},
        {ID_DEBUG_STOP, true, true, false, true},   {ID_DEBUG_STOP, true, true, true, true},
        {ID_FILE_CLOSE_CONFIG, false, false, false, false}, {ID_FILE_CLOSE_CONFIG, true, false, false, true},
        {ID_FILE_OPEN_CONFIG, false, false, false, true}, {ID_FILE_NEW_CONFIG, false, false, false, true},
        {ID_APP_EXIT, false, false, false, true},   {ID_APP_ABOUT, false, false, false, true},
        {ID_DEBUG_EVENTS_OFF, false, false, false, false}, {ID_DEBUG_EVENTS_OFF, true, false, false, true},
        // Only a focused listing window enables these.
        {ID_DEBUG_TOGGLE_BREAKPOINT, true, true, false, false}, {ID_DEBUG_RUN_TO_CURSOR, true, true, false, false},
        // The I/O device list needs the built machine; the dump and the register bars are always offered.
        {ID_VIEW_IO_LIST, true, true, false, true}, {ID_VIEW_IO_LIST, true, false, false, false},
        {ID_VIEW_MEMORY_DUMP, false, false, false, true}, {ID_BAR_REGISTERS, false, false, false, true},
        {ID_BAR_REGISTERS_NEW, true, true, true, true},
        // Unknown ids, and commands this build has no handler for, stay disabled.
        {12345, true, true, false, false},          {ID_HELP_INDEX, true, false, false, false},
        // The session options need a session.
        {ID_SESSION_OPTIONS, true, false, false, true}, {ID_SESSION_OPTIONS, false, false, false, false},
    };
    // Each failure prints the command and the three flags it was judged on.
    for (const Case& c : cases) {
        const CommandUIState r = command_state(c.id, make_state(c.session, c.screen, c.running));
        EXPECT_EQ(r.enabled, c.enabled) << "command " << c.id << " session=" << c.session << " screen=" << c.screen
                                        << " running=" << c.running;
    }
}

// Step Over stays off until step_over_available is set, and goes off again while running.
TEST(Commands, StepOverNeedsADebuggerThatCanDoIt) {
    ShellState s = make_state(true, true, false);
    EXPECT_FALSE(command_state(ID_DEBUG_STEP_OVER, s).enabled);
    s.step_over_available = true;
    EXPECT_TRUE(command_state(ID_DEBUG_STEP_OVER, s).enabled);
    s.running = true;
    EXPECT_FALSE(command_state(ID_DEBUG_STEP_OVER, s).enabled);
}

// The Events Off check follows events_disabled only while a session is open. Bar checks follow
// bar_visible by command id, and a bar missing from that map is unchecked.
TEST(Commands, ChecksFollowEventsAndBarVisibility) {
    ShellState s = make_state(true, false, false);
    EXPECT_FALSE(command_state(ID_DEBUG_EVENTS_OFF, s).checked);
    s.events_disabled = true;
    EXPECT_TRUE(command_state(ID_DEBUG_EVENTS_OFF, s).checked);
    s.session_open = false;
    EXPECT_FALSE(command_state(ID_DEBUG_EVENTS_OFF, s).checked);
    s.bar_visible[ID_BAR_STATUS] = true;
    EXPECT_TRUE(command_state(ID_BAR_STATUS, s).checked);
    EXPECT_TRUE(command_state(ID_BAR_STATUS, s).enabled);
    EXPECT_FALSE(command_state(ID_BAR_DEBUG, s).checked);
}

// Pairs from the IBM keyboard scan code tables: set 1 (what the 8042 hands over while
// translating) and set 2 (what the keyboard sends).
TEST(ScanCodes, Set1AndSet2AgreeWithTheKeyboardTables) {
    struct Pair {
        uint8_t set1, set2;
    } pairs[] = {{0x01, 0x76}, {0x1E, 0x1C}, {0x1C, 0x5A}, {0x1D, 0x14}, {0x2A, 0x12}, {0x36, 0x59},
                 {0x39, 0x29}, {0x3B, 0x05}, {0x41, 0x83}, {0x44, 0x09}, {0x57, 0x78}, {0x58, 0x07},
                 {0x0E, 0x66}, {0x0F, 0x0D}, {0x29, 0x0E}, {0x45, 0x77}, {0x52, 0x70}, {0x53, 0x71}};
    // A failure prints the set-1 code in hex.
    for (const Pair& p : pairs) EXPECT_EQ(set1_to_set2(p.set1), p.set2) << std::hex << int(p.set1);
    // No two keys share a set-2 code.
    std::vector<int> seen(256, 0);
    // A result of 0 means no set-2 code and is skipped. seen counts each set-2 byte, so a second
    // hit fails with the set-1 code that caused it.
    for (unsigned c = 1; c < 0x80; ++c)
        if (uint8_t s2 = set1_to_set2(static_cast<uint8_t>(c))) {
            EXPECT_EQ(seen[s2]++, 0) << std::hex << c;
        }
}

TEST(ScanCodes, LinuxKeysBecomeSet1WithoutExtendedPrefixes) {
    struct Pair {
        unsigned evdev;
        uint8_t set1;
    } pairs[] = {{30, 0x1E}, {28, 0x1C}, {96, 0x1C}, {29, 0x1D}, {97, 0x1D}, {56, 0x38}, {100, 0x38},
                 {103, 0x48}, {108, 0x50}, {105, 0x4B}, {106, 0x4D}, {111, 0x53}, {88, 0x58}, {87, 0x57},
                 {98, 0x35}, {0, 0}, {84, 0}, {240, 0}};
    // No extended prefix is produced, so two evdev codes can give one set-1 byte (28 and 96 both
    // give 0x1C). Codes without a mapping give 0.
    for (const Pair& p : pairs) EXPECT_EQ(evdev_to_set1(p.evdev), p.set1) << p.evdev;
}

TEST(ScanCodes, ReleaseIsHighBitInSet1AndF0PrefixInSet2) {
    // key_bytes returns how many bytes it wrote; two is the most these cases need.
    uint8_t b[2];
    ASSERT_EQ(key_bytes(0x1E, false, 1, b), 1);
    EXPECT_EQ(b[0], 0x1E);
    ASSERT_EQ(key_bytes(0x1E, true, 1, b), 1);
    // The release sets bit 7: 0x1E | 0x80 = 0x9E.
    EXPECT_EQ(b[0], 0x9E);
    ASSERT_EQ(key_bytes(0x1E, false, 2, b), 1);
    EXPECT_EQ(b[0], 0x1C);
    // A set-2 release is two bytes: 0xF0, then the make code 0x1C.
    ASSERT_EQ(key_bytes(0x1E, true, 2, b), 2);
    EXPECT_EQ(b[0], 0xF0);
    EXPECT_EQ(b[1], 0x1C);
    // Code 0 writes nothing.
    EXPECT_EQ(key_bytes(0, false, 1, b), 0);
}

// Collects what handle_events delivers: scan bytes in order, and each motion as {dx, dy, buttons}.
class RecordingKeyboard final : public IKeyboard {
public:
    void mouse_motion(int dx, int dy, unsigned buttons) override { motions.push_back({dx, dy, int(buttons)}); }
    void put_scancode(const unsigned char* codes, int count) override { bytes.insert(bytes.end(), codes, codes + count); }
    std::vector<uint8_t> bytes;
    std::vector<std::vector<int>> motions;
};

// The queue holds 19 events. The 20th enqueue is refused and the count stays at 19; dequeuing
// returns them first in, first out, then reports empty.
TEST(EventArray, NineteenEventsWaitAndTheTwentiethIsDropped) {
    CEventArray q;
    for (unsigned i = 0; i < 19; ++i) EXPECT_TRUE(q.enqueue({i + 1, 0, 0, 0}));
    EXPECT_FALSE(q.enqueue({99, 0, 0, 0}));
    EXPECT_EQ(q.count(), 19u);
    CEventArray::Event e;
    for (unsigned i = 0; i < 19; ++i) {
        ASSERT_TRUE(q.dequeue(&e));
        EXPECT_EQ(e.code, i + 1);
    }
    EXPECT_FALSE(q.dequeue(&e));
}

// key returns true when the key goes to the machine rather than to the accelerators.
TEST(ScreenModel, KeysReachTheMachineOnlyWhileCaptured) {
    CScreenModel m;
    RecordingKeyboard kbd;
    EXPECT_FALSE(m.key(0x3F, false));  // F5 goes to the accelerators
    EXPECT_TRUE(m.toggle_capture());  // turning the capture on queues nothing
    EXPECT_TRUE(m.key(0x3F, false));  // now F5 is a key for the machine
    EXPECT_TRUE(m.key(0x3F, true));
    EXPECT_FALSE(m.toggle_capture());  // turning it off releases left Ctrl
    m.handle_events(&kbd);
    // Bytes in queue order: the press, its release (0x3F | 0x80), then the byte toggle_capture
    // queued on the way out.
    EXPECT_EQ(kbd.bytes, (std::vector<uint8_t>{0x3F, 0xBF, 0x9D}));
    // Losing the activation ends a capture without queuing anything.
    m.take_capture();
    // Unlike toggle_capture, end_capture queues no release, so the queue stays empty.
    m.end_capture();
    EXPECT_FALSE(m.captured());
    EXPECT_EQ(m.queue().count(), 0u);
}

TEST(ScreenModel, MouseMotionIsRelativeWithUpPositive) {
    CScreenModel m;
    RecordingKeyboard kbd;
    // Motion is measured against this reference point, so y = 97 means dy = 100 - 97 = 3, upward.
    m.set_mouse_reference(100, 100);
    EXPECT_FALSE(m.mouse(100, 97, false, false, 0, true));  // not captured
    m.take_capture();
    EXPECT_FALSE(m.mouse(100, 97, false, false, 0, false));  // mouse disabled
    EXPECT_TRUE(m.mouse(100, 97, false, false, 0, true));
    // Same position with button state 1, so the motion is {0, 0, 1}. Only two motions exist,
    // because the first two calls were refused.
    EXPECT_TRUE(m.mouse(100, 97, true, false, 1, true));  // left pressed, no motion
    m.handle_events(&kbd);
    ASSERT_EQ(kbd.motions.size(), 2u);
    EXPECT_EQ(kbd.motions[0], (std::vector<int>{0, 3, 0}));
    EXPECT_EQ(kbd.motions[1], (std::vector<int>{0, 0, 1}));
}

// Records each invalidate as {l, t, r, b} and each resize as {w, h}.
class RecordingSurface final : public IScreenSurface {
public:
    void invalidate(unsigned l, unsigned t, unsigned r, unsigned b) override { rects.push_back({l, t, r, b}); }
    void display_resized(unsigned w, unsigned h) override { sizes.push_back({w, h}); }
    std::vector<std::vector<unsigned>> rects, sizes;
};

TEST(ScreenModel, UpdatesCollectOneDirtyRectangleForTheNextFlush) {
    CScreenModel m;
    RecordingSurface s;
    m.set_surface(&s);
    unsigned char tile[256] = {};
    // The tile is all zeros, so palette entry 0 set to red gives 0xFF0000 pixels.
    m.palette_change(0, 255, 0, 0);
    m.graphics_tile_update(tile, 2, 1, 16, 16);
    // Tile coordinates are multiplied by 16. (2,1) covers x 32..48, y 16..32 and (4,3) covers x
    // 64..80, y 48..64, so their union is {32, 16, 80, 64}.
    m.graphics_tile_update(tile, 4, 3, 16, 16);
    EXPECT_TRUE(s.rects.empty());  // never painted from inside an update
    m.flush();
    ASSERT_EQ(s.rects.size(), 1u);
    EXPECT_EQ(s.rects[0], (std::vector<unsigned>{32, 16, 80, 64}));
    EXPECT_EQ(m.image().pixel(40, 20), 0xFF0000u);
    // The dirty rectangle is cleared by the first flush, so a second flush reports nothing.
    m.flush();
    EXPECT_EQ(s.rects.size(), 1u);  // nothing new
    m.dimension_update(640, 480);  // same size: only a repaint
    EXPECT_TRUE(s.sizes.empty());
    m.dimension_update(720, 400);
    ASSERT_EQ(s.sizes.size(), 1u);
    EXPECT_EQ(s.sizes[0], (std::vector<unsigned>{720, 400}));
}

TEST(Status, SpeedNeedsTimeToPassAndNeverDividesByZero) {
    CSpeedSampler s;
    uint64_t speed = 0;
    // The first sample sets the starting point (0 ops at 1000 ms).
    EXPECT_TRUE(s.sample(0, 1000, &speed));
    EXPECT_TRUE(s.sample(5000, 1500, &speed));
    // 5000 ops in 500 ms = 10 per ms = 10,000 per second.
    EXPECT_EQ(speed, 10000u);
    speed = 7;
    // Zero elapsed time returns false and leaves speed untouched, so there is no division by zero.
    // The op count is still taken.
    EXPECT_FALSE(s.sample(9000, 1500, &speed));  // the same millisecond
    EXPECT_EQ(speed, 7u);
    EXPECT_EQ(s.op_count, 9000u);
    // The width 12 pads "9000" with eight blanks; %04X pads 0xAA to "00AA".
    EXPECT_EQ(format_count("%12ld оп", 9000), "        9000 оп");
    EXPECT_EQ(format_port80("Port 80 = %04X", 0xAA), "Port 80 = 00AA");
}

TEST(Status, TitleJoinsNameAndApplication) {
    // Without a session the name is ignored.
    EXPECT_EQ(compose_title(false, "x", "Emulator ZEL"), "Emulator ZEL");
    EXPECT_EQ(compose_title(true, "<Unnamed VM>", "Emulator ZEL"), "<Unnamed VM> - Emulator ZEL");
}

// Binary mode writes bytes such as NUL unchanged.
std::string write_file(const std::string& name, const std::string& text) {
    const std::string path = std::string(ZEL_BINARY_DIR) + "/tests/ui/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Each bad path must fail with the given text in the reason and leave no session open.
TEST(Shell, BadConfigurationsAreRefusedWithAReason) {
    struct Case {
        std::string path, reason_part;
    } cases[] = {
        {std::string(ZEL_BINARY_DIR) + "/tests/ui/no-such.vm", "No such file"},
        {write_file("malformed.vm", "[general]\nname=x\nthis line is nonsense\n"), "line 3"},
        {write_file("open_section.vm", "[general\nname=x\n"), "line 1"},
        {write_file("binary.vm", std::string("[a]\0\1\2", 6)), "NUL"},
        {std::string(ZEL_BINARY_DIR) + "/tests", "directory"},
    };
    for (const Case& c : cases) {
        CShell shell;
        std::string reason;
        EXPECT_FALSE(shell.open_session(c.path, &reason)) << c.path;
        EXPECT_NE(reason.find(c.reason_part), std::string::npos) << c.path << ": " << reason;
        EXPECT_FALSE(shell.session_open());
    }
}

TEST(Shell, SessionSequenceTitleAndMissingRomAtGo) {
    CShell shell;
    const std::string log = std::string(ZEL_BINARY_DIR) + "/tests/ui/shell_norom.log";
    // The ROM path is not checked at open; the failure comes only when Go builds the machine.
    const std::string path = write_file("shell_norom.vm", "[sysboard]\nrom=/nonexistent/zel-bios.bin\n[misc]\nlogfilename=" + log + "\n");
    std::string reason;
    ASSERT_TRUE(shell.open_session(path, &reason)) << reason;
    // No name in the file gives "<Unnamed VM>".
    EXPECT_EQ(shell.title("Emulator ZEL"), "<Unnamed VM> - Emulator ZEL");
    EXPECT_FALSE(command_state(ID_DEBUG_BREAK, shell.state(false)).enabled);
    EXPECT_TRUE(command_state(ID_DEBUG_GO, shell.state(false)).enabled);
    std::string error;
    // Go fails because the ROM is missing, and the reason names the machine as not created.
    EXPECT_NE(shell.go(true, nullptr, &error), CreateResult::Created);
    EXPECT_NE(error.find("has not been created"), std::string::npos) << error;
    EXPECT_FALSE(shell.has_machine());
    EXPECT_TRUE(shell.session_open());  // the session survives the failed build
    shell.close_session();
    EXPECT_EQ(shell.title("Emulator ZEL"), "Emulator ZEL");
}

TEST(Shell, GoBuildsTheMachineBreakAndStepMoveOneInstruction) {
    ASSERT_EQ(chdir(ZEL_SOURCE_DIR), 0);  // where ./flashdb.ini is
    CShell shell;
    std::string reason;
    const std::string rom = std::string(ZEL_BINARY_DIR) + "/firmware/tests/kbd_echo.bin";
    const std::string path = write_file("shell_go.vm", "[general]\nname=echo\n[sysboard]\nflash=SST49LF002A\nrom=" + rom +
                                                           "\n[misc]\nlogfilename=" ZEL_BINARY_DIR "/tests/ui/shell_go.log\n");
    ASSERT_TRUE(shell.open_session(path, &reason)) << reason;
    std::string error;
    ASSERT_EQ(shell.go(true, nullptr, &error), CreateResult::Created) << error;
    EXPECT_TRUE(shell.running());
    // Runs up to 50 slices of run_for(10) until the ROM writes 0xAA to port 80.
    for (int i = 0; i < 50 && shell.port80() != 0xAA; ++i) shell.run_for(10);
    EXPECT_EQ(shell.port80(), 0xAAu);
    shell.break_execution();
    EXPECT_FALSE(shell.running());
    // run_for returns false once the machine is stopped.
    EXPECT_FALSE(shell.run_for(10));
    const uint64_t before = shell.debugger().executed_op_count();
    // go(false) leaves the machine stopped, so step_slice executes exactly one instruction.
    ASSERT_EQ(shell.go(false, nullptr, &error), CreateResult::Created);
    shell.step_slice();
    EXPECT_EQ(shell.debugger().executed_op_count(), before + 1);
    // A breakpoint on the polling loop stops Go there; toggled off, the machine runs on.
    const uint32_t here = shell.debugger().current_address();
    shell.debugger().toggle_breakpoint(here);
    EXPECT_TRUE(shell.debugger().has_breakpoint(here));
    // Go runs until the breakpoint halts it at the recorded address.
    ASSERT_EQ(shell.go(true, nullptr, &error), CreateResult::Created);
    for (int i = 0; i < 50 && shell.running(); ++i) shell.run_for(10);
    EXPECT_FALSE(shell.running());
    EXPECT_EQ(shell.debugger().current_address(), here);
    shell.debugger().toggle_breakpoint(here);
    EXPECT_FALSE(shell.debugger().has_breakpoint(here));
    ASSERT_EQ(shell.go(true, nullptr, &error), CreateResult::Created);
    // run_for returns true while the machine keeps running.
    EXPECT_TRUE(shell.run_for(20));
    shell.stop();
    // stop tears the machine down and resets the executed count to 0.
    EXPECT_FALSE(shell.has_machine());
    EXPECT_EQ(shell.debugger().executed_op_count(), 0u);
}

// The listing manager: a registered window hears of every instruction the stepped
// machine is about to execute, across a session opened after it; without a window
// nothing is reported. Run To Cursor and Toggle Breakpoint need a focused listing.
TEST(ListingManager, WindowsHearEveryDecodeWhileRegistered) {
    ShellState s = make_state(true, true, false);
    EXPECT_FALSE(command_state(ID_DEBUG_RUN_TO_CURSOR, s).enabled);
    s.listing_focused = true;
    // A focused listing enables these three commands.
    for (unsigned id : {ID_DEBUG_RUN_TO_CURSOR, ID_DEBUG_TOGGLE_BREAKPOINT, ID_DEBUG_SHOW_NEXT})
        EXPECT_TRUE(command_state(id, s).enabled) << id;
    // Opening a listing needs no session.
    EXPECT_TRUE(command_state(ID_VIEW_OPEN_LISTING, make_state(false, false, false)).enabled);

    // Records each decode as (address, length) and counts show and invalidate calls.
    // is_addr_in_range accepts every address.
    struct Window final : IWndListing {
        bool is_addr_in_range(uint32_t) const override { return true; }
        void show_cur_exe_line() override { ++shown; }
        uint32_t caret_addr() const override { return 0; }
        void set_auto_follow(bool) override {}
        bool auto_follow() const override { return true; }
        void invalidate_window() override { ++invalidated; }
        void opcode_begin(uint32_t address, unsigned length) override { seen.push_back({address, length}); }
        std::vector<std::pair<uint32_t, unsigned>> seen;
        int shown = 0, invalidated = 0;
    } window;
    ASSERT_EQ(chdir(ZEL_SOURCE_DIR), 0);
    CShell shell;
    // The manager is tied to the shell's debugger before any session is opened; the window must
    // still hear decodes from the session opened later.
    CListingManager manager(shell.debugger());
    manager.add_window(&window);
    std::string reason, error;
    const std::string rom = std::string(ZEL_BINARY_DIR) + "/firmware/tests/debugger_stops.bin";
    const std::string path = write_file("shell_listing.vm", "[general]\nname=stops\n[sysboard]\nflash=SST49LF002A\nrom=" +
                                                                rom + "\n[misc]\nlogfilename=" ZEL_BINARY_DIR
                                                                      "/tests/ui/shell_listing.log\n");
    ASSERT_TRUE(shell.open_session(path, &reason)) << reason;
    // Four go(false) and step_slice pairs, one instruction each.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(shell.go(false, nullptr, &error), CreateResult::Created) << error;
        shell.step_slice();
    }
    // The far jump at the reset vector, then cli (1 byte), xor ax, ax (2), mov ss, ax (2).
    ASSERT_GE(window.seen.size(), 4u);
    const std::vector<std::pair<uint32_t, unsigned>> first = {
        {0xFFFFFFF0, 5}, {0xF0000, 1}, {0xF0001, 2}, {0xF0003, 2}};
    // Only the first four are compared, since more decodes may have been reported.
    const std::vector<std::pair<uint32_t, unsigned>> seen(window.seen.begin(), window.seen.begin() + 4);
    EXPECT_EQ(seen, first);
    // Reaches the window's show_cur_exe_line once, because every address is in its range.
    manager.show_cur_exe_line_with(0xF0003);
    EXPECT_EQ(window.shown, 1);
    manager.remove_window(&window);
    const size_t heard = window.seen.size();
    ASSERT_EQ(shell.go(false, nullptr, &error), CreateResult::Created);
    shell.step_slice();
    // After removal, stepping adds nothing to the window.
    EXPECT_EQ(window.seen.size(), heard);
    shell.stop();
    shell.close_session();
}

}  // namespace
