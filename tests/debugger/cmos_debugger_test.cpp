// The CMOS debugger on a machine whose firmware writes and reads CMOS registers
// through ports 70h/71h: break on a register's write or read stops the run before the
// next instruction, watching and displaying never disturb the RTC's index register,
// continuing clears the marks, and Compare, the descriptions and image files behave.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "cpu/cpu.h"
#include "debugger/cmos/cmos_debugger.h"
#include "tests/vm/fakes.h"
#include "vm/instrument.h"
#include "vm/pc_system.h"
#include "vm/session.h"

namespace {
using namespace vmtest;

// At F000:0000 (real mode, CS base F0000h):
//   0000 MOV AL,0Fh / OUT 70h,AL / MOV AL,5Ah / OUT 71h,AL    write 5Ah to register 0Fh
//   0008 NOP
//   0009 IN AL,71h                                             read register 0Fh
//   000B MOV AL,01h / OUT 70h,AL / MOV AL,33h / OUT 71h,AL    write 33h to register 01h
//   0013 JMP $
const std::vector<uint8_t> kBody = {0xB0, 0x0F, 0xE6, 0x70, 0xB0, 0x5A, 0xE6, 0x71, 0x90, 0xE4, 0x71,
                                    0xB0, 0x01, 0xE6, 0x70, 0xB0, 0x33, 0xE6, 0x71, 0xEB, 0xFE};

class CmosDebuggerRun : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(ZEL_SOURCE_DIR);  // for ./flashdb.ini
        std::vector<uint8_t> rom(0x40000, 0x90);
        const uint8_t jmp[] = {0xEA, 0x00, 0x00, 0x00, 0xF0};
        std::copy(std::begin(jmp), std::end(jmp), rom.begin() + 0x3FFF0);
        std::copy(kBody.begin(), kBody.end(), rom.begin() + 0x30000);
        const std::string rom_path = dir.file("rom.bin"), vm = dir.file("m.vm");
        std::ofstream(rom_path, std::ios::binary).write(reinterpret_cast<const char*>(rom.data()), rom.size());
        std::ofstream(vm) << "[memory]\nmegs=8\n[sysboard]\nrom=" << rom_path
                          << "\nflash=SST49LF002A\n[misc]\nlogfilename=" << dir.file("m.log") << "\n";
        ASSERT_TRUE(session.open(vm));
    }
    void TearDown() override {
        session.close();
        std::filesystem::current_path(old_cwd);
    }
    CCmosVDebugger& cmos() {
        return *static_cast<CCmosVDebugger*>(machine.instrument->get_vdebugger_by_id(IDVD_CmosVirtualDebugger));
    }
    void run(int limit = 20) {
        for (int i = 0; i < limit && machine.get_execution_mode() == EXEC_RUN; ++i) machine.do_execute_loop();
    }
    ScriptedHost host;
    HostGuard guard{&host};
    TempDir dir;
    std::filesystem::path old_cwd;
    CPcSystem machine;
    CSession session{machine};
};

TEST_F(CmosDebuggerRun, WriteBreakStopsBeforeTheNextInstructionAndMarksTheRow) {
    ASSERT_NE(machine.instrument->get_vdebugger_by_id(IDVD_CmosVirtualDebugger), nullptr);
    cmos().set_break_on_write(0x0F, true);
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    const uint8_t before = cmos().current_value(0x0F);
    run();
    ASSERT_EQ(machine.get_execution_mode(), EXEC_STEP);
    // The OUT completed; the NOP after it waits.
    EXPECT_EQ(machine.cpu->EIP, 0x0008u);
    EXPECT_TRUE(cmos().entry(0x0F).write_hit);
    EXPECT_FALSE(cmos().entry(0x0F).read_hit);
    EXPECT_EQ(cmos().first_hit(), 0x0F);
    EXPECT_EQ(cmos().current_value(0x0F), 0x5A);
    char expected[16];
    std::snprintf(expected, sizeof expected, "5a (%02x)", before);
    EXPECT_EQ(cmos().value_text(0x0F), expected);

    // Continuing clears the marks and the old values; the rest runs without a stop.
    machine.continue_execution(true);
    EXPECT_EQ(cmos().first_hit(), -1);
    EXPECT_FALSE(cmos().value_changed(0x0F));
    EXPECT_EQ(cmos().value_text(0x0F), "5a");
    run(5);
    EXPECT_EQ(machine.get_execution_mode(), EXEC_RUN);
    EXPECT_EQ(cmos().current_value(0x01), 0x33);
}

TEST_F(CmosDebuggerRun, ReadBreakAndDisplayReadsLeaveTheIndexRegisterAlone) {
    cmos().set_break_on_read_all(true);
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    run();
    ASSERT_EQ(machine.get_execution_mode(), EXEC_STEP);
    EXPECT_EQ(machine.cpu->EIP, 0x000Bu);  // after IN AL,71h
    EXPECT_EQ(machine.cpu->AL(), 0x5A);
    EXPECT_TRUE(cmos().entry(0x0F).read_hit);
    // Reading every register for display (with C, whose guest read clears it) must not
    // move the index: the guest's next OUT 71h still goes to register 01h after its
    // own OUT 70h, and register 0Fh keeps the value the guest wrote.
    const uint8_t c_before = cmos().current_value(0x0C);
    for (unsigned i = 0; i < 256; ++i) cmos().current_value(i);
    EXPECT_EQ(cmos().current_value(0x0C), c_before);
    cmos().set_break_on_read_all(false);
    machine.continue_execution(true);
    run(5);
    EXPECT_EQ(cmos().current_value(0x01), 0x33);
    EXPECT_EQ(cmos().current_value(0x0F), 0x5A);
}

TEST_F(CmosDebuggerRun, CompareReportsWhatTheFirmwareChangedThenStartsOver) {
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    cmos().copy();
    EXPECT_EQ(cmos().compare(), "Различий нет\r\n");
    const uint8_t old0f = cmos().current_value(0x0F), old01 = cmos().current_value(0x01);
    run(3);
    const std::string text = cmos().compare();
    char line[160];
    std::snprintf(line, sizeof line, "регистр [0x0F]: 0x5A (0101 1010b)   [ было 0x%02X (%s) ]\r\n", old0f,
                  byte_to_binary_str(old0f).c_str());
    EXPECT_NE(text.find(line), std::string::npos) << text;
    std::snprintf(line, sizeof line, "регистр [0x01]: 0x33 (0011 0011b)   [ было 0x%02X (%s) ]\r\n", old01,
                  byte_to_binary_str(old01).c_str());
    EXPECT_NE(text.find(line), std::string::npos) << text;
    // The reference took the new values.
    EXPECT_EQ(cmos().compare(), "Различий нет\r\n");
}

TEST_F(CmosDebuggerRun, WithoutTheDeviceTheLastSeenValuesRemain) {
    ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
    run(3);
    ASSERT_TRUE(cmos().has_device());
    session.stop();
    EXPECT_FALSE(cmos().has_device());
    EXPECT_EQ(cmos().current_value(0x01), 0x33);
}

TEST(CmosCompare, SkipsTheClockAndStatusRegistersOnly) {
    uint8_t ref[256] = {}, cur[256] = {};
    for (unsigned skipped : {0x00u, 0x02u, 0x04u, 0x06u, 0x07u, 0x08u, 0x09u, 0x0Au, 0x0Bu}) cur[skipped] = 0xFF;
    EXPECT_EQ(compare_cmos_registers(cur, ref), "Различий нет\r\n");
    cur[0x01] = 0xA5;
    cur[0xFF] = 0x01;
    EXPECT_EQ(compare_cmos_registers(cur, ref),
              "регистр [0x01]: 0xA5 (1010 0101b)   [ было 0x00 (0000 0000b) ]\r\n"
              "регистр [0xFF]: 0x01 (0000 0001b)   [ было 0x00 (0000 0000b) ]\r\n");
    EXPECT_EQ(byte_to_binary_str(0x00), "0000 0000b");
    EXPECT_EQ(byte_to_binary_str(0xF0), "1111 0000b");
}

TEST(CmosFiles, ImageOfTheWrongSizeIsRefusedWithNameAndSize) {
    TempDir dir;
    auto* d = new CCmosVDebugger;
    const std::string small = dir.file("short.cmos"), good = dir.file("good.cmos");
    std::ofstream(small, std::ios::binary) << std::string(128, '\x11');
    std::string image(256, '\0');
    image[0x20] = '\x77';
    std::ofstream(good, std::ios::binary) << image;
    std::string error;
    EXPECT_FALSE(d->load_reference(small, &error));
    EXPECT_NE(error.find(small), std::string::npos) << error;
    EXPECT_NE(error.find("128"), std::string::npos) << error;
    EXPECT_FALSE(d->load_reference(dir.file("missing.cmos"), &error));
    EXPECT_NE(error.find("missing.cmos"), std::string::npos) << error;
    EXPECT_FALSE(d->load_reference(dir.path, &error));  // a directory
    // The refused files left the reference alone; the good one replaces it.
    EXPECT_EQ(d->reference()[0x20], 0);
    ASSERT_TRUE(d->load_reference(good, &error)) << error;
    EXPECT_EQ(d->reference()[0x20], 0x77);
    // Without a device the registers read as the entries (all 0): 20h differs.
    EXPECT_EQ(d->compare(), "регистр [0x20]: 0x00 (0000 0000b)   [ было 0x77 (0111 0111b) ]\r\n");
    d->destroy();
}

TEST(CmosFiles, DescriptionsRoundTripOneLinePerRegister) {
    TempDir dir;
    auto* d = new CCmosVDebugger;
    const std::string path = dir.file("cmos.bin.layout");
    std::ofstream(path) << "seconds\r\nalarm seconds\n\n\nhours\n";  // CR LF, empty lines, 5 of 256
    ASSERT_TRUE(d->load_descriptions(path, nullptr));
    EXPECT_EQ(d->description(0), "seconds");
    EXPECT_EQ(d->description(1), "alarm seconds");
    EXPECT_EQ(d->description(2), "");
    EXPECT_EQ(d->description(4), "hours");
    EXPECT_EQ(d->description(255), "");
    d->set_description(0x0F, "shutdown\nstatus");  // a line break would shift every later line
    ASSERT_TRUE(d->save_descriptions(path, nullptr));
    auto* e = new CCmosVDebugger;
    ASSERT_TRUE(e->load_descriptions(path, nullptr));
    EXPECT_EQ(e->description(0x0F), "shutdown status");
    EXPECT_EQ(e->description(4), "hours");
    std::string error;
    EXPECT_FALSE(e->load_descriptions(dir.file("none.layout"), &error));
    EXPECT_EQ(error, "Can't open CMOS description file \"" + dir.file("none.layout") + "\"\n");
    EXPECT_FALSE(e->save_descriptions(dir.file("no/such/dir.layout"), &error));
    EXPECT_NE(error.find("Can't write to CMOS description file"), std::string::npos);
    d->destroy();
    e->destroy();
}

}  // namespace
