// The texts and rules of the register, memory and text windows without a display:
// dump lines in the three unit sizes, snapshots and saved ranges checked against the
// ROM image the machine runs, the address editor's digit stepping, the Find search,
// the register text and editor, and the I/O device list of a built machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "cpu/cpu.h"
#include "debugger/cpu_debugger.h"
#include "tests/vm/fakes.h"
#include "ui/debug_views.h"
#include "vm/instrument.h"
#include "vm/pc_system.h"
#include "vm/session.h"

namespace {
using namespace vmtest;

std::vector<char> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(DumpLines, UnitsAreLittleEndianAndTheTextFollowsAtAFixedColumn) {
    uint8_t data[20];
    for (unsigned i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(0x41 + i);
    data[0] = 0x34;
    data[1] = 0x12;
    data[2] = 0x78;
    data[3] = 0x56;
    struct Case {
        unsigned unit;
        const char* head;
    } cases[] = {
        {1, "00001000  34 12 78 56 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50    "},
        {2, "00001000  1234 5678 4645 4847 4a49 4c4b 4e4d 504f    "},
        {4, "00001000  56781234 48474645 4c4b4a49 504f4e4d    "},
    };
    for (const Case& c : cases) {
        const std::string line = format_dump_line(data, sizeof data, 0x1000, 0, c.unit);
        EXPECT_EQ(line, std::string(c.head) + std::string(reinterpret_cast<const char*>(data), 16)) << c.unit;
        EXPECT_EQ(dump_text_column(c.unit), std::string(c.head).size());
    }
    // The byte form fills the 77 columns of the window exactly.
    EXPECT_EQ(format_dump_line(data, sizeof data, 0, 0, 1).size(), 77u);
    // The short last line: its four bytes, and no unit that would reach past them.
    // The characters stay in their column.
    EXPECT_EQ(format_dump_line(data, sizeof data, 0x1000, 1, 4),
              std::string("00001010  54535251") + std::string(31, ' ') + "QRST");
    EXPECT_EQ(format_dump_line(data, sizeof data, 0x1000, 2, 1), "");
    EXPECT_EQ(dump_line_count(4096), 256u);
    EXPECT_EQ(dump_line_count(20), 2u);
}

TEST(AddressEditor, DigitsStepAndWrapAndTheCaretStaysInside) {
    CAddr32Model m;
    EXPECT_STREQ(m.text(), "00000000");
    m.set_value(0xF00000A0);
    EXPECT_STREQ(m.text(), "F00000A0");
    m.click(0, true);  // the caret's digit, upper half: F -> 0
    EXPECT_STREQ(m.text(), "000000A0");
    m.click(6, false);  // another digit: only the caret moves
    EXPECT_EQ(m.caret(), 6);
    EXPECT_STREQ(m.text(), "000000A0");
    m.click(6, false);  // lower half of A: 9
    EXPECT_STREQ(m.text(), "00000090");
    m.click(6, true);  // 9 -> A
    m.set_caret(7);
    m.click(7, false);  // 0 -> F
    EXPECT_EQ(m.value(), 0x000000AFu);
    m.home();
    for (char c : std::string("deadbeef9")) m.type(c);
    EXPECT_STREQ(m.text(), "DEADBEE9");  // the caret stopped at the last digit
    EXPECT_FALSE(m.type('g'));
    m.left();
    m.end();
    m.right();
    EXPECT_EQ(m.caret(), 7);
    m.home();
    m.left();
    EXPECT_EQ(m.caret(), 0);
}

TEST(FindText, DirectionCaseWholeWordAndWrap) {
    const std::vector<std::string> lines = {"mov ax, bx", "call init_cmos", "MOV cx, 1", "jmp short init", "init:"};
    struct Case {
        const char* what;
        bool word, match_case, down;
        int line, column;
        int found_line, found_column;  // -1: not found
    } cases[] = {
        {"mov", false, false, true, 0, 0, 2, 0},     // after the caret, case ignored
        {"mov", false, true, true, 0, 0, 0, 0},      // wraps back to the caret's own line
        {"init", true, false, true, 0, 0, 3, 10},    // init_cmos is no whole word
        {"init", false, false, true, 0, 0, 1, 5},
        {"init", true, false, false, 3, 10, 4, 0},   // upwards wraps to the bottom
        {"init", false, false, false, 3, 10, 1, 5},
        {"init", false, false, false, 3, 11, 3, 10}, // a match starting before the caret
        {"absent", false, false, true, 0, 0, -1, -1},
        {"", false, false, true, 0, 0, -1, -1},
    };
    for (const Case& c : cases) {
        FindOptions o{c.what, c.word, c.match_case, c.down};
        int l = -1, col = -1;
        const bool found = find_text(lines, o, c.line, c.column, &l, &col);
        EXPECT_EQ(found, c.found_line >= 0) << c.what;
        if (found) {
            EXPECT_EQ(l, c.found_line) << c.what << " word=" << c.word << " down=" << c.down;
            EXPECT_EQ(col, c.found_column) << c.what;
        }
    }
}

// A machine that runs a ROM whose last 16 bytes are the reset code and whose other
// bytes count up, so every address of the image is recognisable.
class MemoryWindows : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(ZEL_SOURCE_DIR);
        rom.resize(0x40000);
        for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<char>(i * 7 + (i >> 8));
        const uint8_t reset[] = {0xB8, 0x01, 0x00, 0x40, 0xEB, 0xFE};  // MOV AX,1; INC AX; JMP $
        std::copy(std::begin(reset), std::end(reset), rom.begin() + 0x3FFF0);
        rom_path = dir.file("rom.bin");
        std::ofstream(rom_path, std::ios::binary).write(rom.data(), static_cast<std::streamsize>(rom.size()));
        const std::string vm = dir.file("m.vm");
        std::ofstream(vm) << "[memory]\nmegs=8\n[sysboard]\nrom=" << rom_path
                          << "\nflash=SST49LF002A\n[misc]\nlogfilename=" << dir.file("m.log") << "\n";
        ASSERT_TRUE(session.open(vm));
        ASSERT_EQ(session.go(false, nullptr, nullptr), CreateResult::Created);
        machine.do_execute_loop();
    }
    void TearDown() override {
        session.close();
        std::filesystem::current_path(old_cwd);
    }
    const CCpuVDebugger* debugger() {
        return static_cast<CCpuVDebugger*>(machine.instrument->get_vdebugger_by_id(IDVD_CpuVirtualDebugger));
    }
    ScriptedHost host;
    HostGuard guard{&host};
    TempDir dir;
    std::filesystem::path old_cwd;
    std::vector<char> rom;
    std::string rom_path;
    CPcSystem machine;
    CSession session{machine};
};

TEST_F(MemoryWindows, SnapshotShowsTheRomAtItsAddress) {
    // The top 64 KiB of the image is also visible below 1 MiB at F0000h.
    std::vector<uint8_t> snap(kDumpSnapshotSize);
    ASSERT_TRUE(read_memory_snapshot(debugger(), 0xFF000, snap.data(), kDumpSnapshotSize));
    EXPECT_EQ(0, std::memcmp(snap.data(), rom.data() + 0x3F000, kDumpSnapshotSize));
    EXPECT_EQ(format_dump_line(snap.data(), kDumpSnapshotSize, 0xFF000, 255, 1).substr(0, 9), "000ffff0 ");
    EXPECT_FALSE(read_memory_snapshot(nullptr, 0, snap.data(), 16));
}

TEST_F(MemoryWindows, SaveWritesTheRangeInPiecesAndRefusesBadInput) {
    std::string error;
    MemorySaveResult r;
    const std::string out = dir.file("dump.bin");
    // An empty range: the message, and no file.
    EXPECT_FALSE(save_memory_to_file(debugger(), "0x1000", "0x1000", out, &error, &r));
    EXPECT_EQ(error, "Error: invalid start and end addresses entered.\nstart address == 0x00001000, end address == 0x00001000");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(save_memory_to_file(debugger(), "zz", "0x10", out, &error));
    EXPECT_NE(error.find("invalid start and end"), std::string::npos);

    ASSERT_TRUE(save_memory_to_file(debugger(), "0x0", "0x401", out, &error, &r)) << error;
    EXPECT_EQ(r.bytes, 1025u);
    EXPECT_EQ(r.pieces, 2u);
    EXPECT_EQ(std::filesystem::file_size(out), 1025u);

    // The last 4 KiB below 1 MiB are the ROM's last 4 KiB; "0x" is optional.
    ASSERT_TRUE(save_memory_to_file(debugger(), "FF000", "0x100000", out, &error, &r)) << error;
    const std::vector<char> saved = read_file(out);
    ASSERT_EQ(saved.size(), 0x1000u);
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), rom.begin() + 0x3F000));

    const std::string bad = dir.file("no/such/dir/dump.bin");
    EXPECT_FALSE(save_memory_to_file(debugger(), "0", "10", bad, &error));
    EXPECT_NE(error.find("Error: can't open file for write access.\n\nFile: " + bad), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    // A full disk is reported, not taken for success.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(save_memory_to_file(debugger(), "0", "10", "/dev/full", &error));
        EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    }
}

TEST_F(MemoryWindows, PagesNotPresentShowAsQuestionMarksAndSaveAsFF) {
    // Paging on with an empty page directory in zeroed RAM: no page is present.
    machine.cpu->cr3 = 0x80000;
    machine.cpu->cr0_pg = 1;
    std::vector<uint8_t> snap(32, 0);
    ASSERT_TRUE(read_memory_snapshot(debugger(), 0x400000, snap.data(), 32));
    EXPECT_EQ(snap, std::vector<uint8_t>(32, '?'));
    EXPECT_EQ(format_dump_line(snap.data(), 32, 0x400000, 0, 1),
              "00400000  3f 3f 3f 3f 3f 3f 3f 3f 3f 3f 3f 3f 3f 3f 3f 3f    ????????????????");
    std::string error;
    const std::string out = dir.file("absent.bin");
    ASSERT_TRUE(save_memory_to_file(debugger(), "0x400000", "0x400010", out, &error)) << error;
    EXPECT_EQ(read_file(out), std::vector<char>(16, '\xFF'));
    machine.cpu->cr0_pg = 0;
}

TEST_F(MemoryWindows, RegisterTextAndEditor) {
    EXPECT_EQ(format_register_text(nullptr), "");
    machine.cpu->EBX = 0x12345678;
    const std::string text = format_register_text(machine.cpu);
    // The first instruction is decoded and waits: EAX is not loaded yet.
    EXPECT_EQ(text.rfind("EAX=00000000  EBX=12345678  ECX=", 0), 0u) << text;
    EXPECT_EQ(text.find("\nESP="), std::string::npos);  // the general registers on one line
    EXPECT_NE(text.find("\nEFLAGS="), std::string::npos);
    EXPECT_NE(text.find("\nEIP=0000fff0"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\nCPU MODE: REAL\nSMM BASE: 00030000\n"), std::string::npos) << text;
    machine.cpu->cr0_pe = 1;
    EXPECT_NE(format_register_text(machine.cpu).find("CPU MODE: PROTECTED\n"), std::string::npos);
    machine.cpu->smm_active = 1;
    EXPECT_NE(format_register_text(machine.cpu).find("CPU MODE: SMM\n"), std::string::npos);
    machine.cpu->smm_active = 0;
    machine.cpu->cr0_pe = 0;

    std::string error;
    EXPECT_TRUE(set_general_register(machine.cpu, "esi", "0x1000+ebx", &error)) << error;
    EXPECT_EQ(machine.cpu->ESI, 0x12346678u);
    EXPECT_FALSE(set_general_register(machine.cpu, "si", "1", &error));
    EXPECT_FALSE(set_general_register(machine.cpu, "EIP", "1", &error));
    EXPECT_FALSE(set_general_register(machine.cpu, "EDI", "1+", &error));
    EXPECT_NE(error.find("1+"), std::string::npos);
    const std::vector<RegisterRow> rows = general_registers(machine.cpu);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_STREQ(rows[1].name, "EBX");
    EXPECT_EQ(rows[1].value, 0x12345678u);
    EXPECT_STREQ(rows[6].name, "ESI");
}

TEST_F(MemoryWindows, IoDeviceListNamesThePortsOfTheBuiltMachine) {
    const std::vector<IoDeviceRange> list = io_device_list(*machine.devices);
    ASSERT_FALSE(list.empty());
    bool rtc = false;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) {
            EXPECT_LE(list[i - 1].first, list[i].first);
        }
        if (list[i].device == "CMOS RTC" && list[i].first <= 0x70 && list[i].last >= 0x71) {
            rtc = true;
            EXPECT_TRUE(list[i].read && list[i].write);
        }
    }
    EXPECT_TRUE(rtc);
    EXPECT_EQ(format_io_range({"CMOS RTC", 0x70, 0x71, true, true}), "0070-0071  RW  CMOS RTC");
    EXPECT_EQ(format_io_range({"POST", 0x80, 0x80, false, true}), "0080       -W  POST");
}

}  // namespace
