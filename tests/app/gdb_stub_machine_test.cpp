// The GDB stub's commands on a built machine (the debugger test ROM at its reset
// vector): registers and memory written and read back through the processor, the
// three watchpoint kinds as the debugger's data breakpoints, execution breakpoints
// gone with the client, the monitor's address expressions, and bad arguments refused.
#include <gtest/gtest.h>

#include "cpu/cpu.h"
#include "debugger/cpu_debugger.h"
#include "debugger/gdb/gdb_packet.h"
#include "debugger/gdb/gdb_stub.h"
#include "support/firmware_run.h"
#include "vm/instrument.h"
#include "vm/pc_system.h"
#include "vm/session.h"

namespace {

class GdbStubMachine : public ::testing::Test {
protected:
    void SetUp() override {
        session.set_flash_db(firmware_run::shipped_flash_db());
        ASSERT_TRUE(session.open(scratch.write_vm(firmware_run::image("tests/debugger_stops"))));
        debugger = dynamic_cast<CCpuVDebugger*>(machine.instrument->get_vdebugger_by_id(IDVD_CpuVirtualDebugger));
        ASSERT_NE(debugger, nullptr);
        ASSERT_EQ(session.go(true, nullptr, nullptr), CreateResult::Created);
        stub = std::make_unique<CGdbStub>(&machine, debugger);
    }
    void TearDown() override {
        stub.reset();
        session.close();
    }
    std::string ask(const std::string& packet) { return stub->handle(packet).reply; }
    std::string monitor(const std::string& command) {
        const std::string hex = ask("qRcmd," + gdb_hex(command.data(), command.size()));
        std::string text(hex.size() / 2, '\0');
        gdb_unhex(hex.data(), hex.size(), reinterpret_cast<uint8_t*>(text.data()), text.size());
        return text;
    }

    firmware_run::Scratch scratch;
    CPcSystem machine;
    CSession session{machine};
    CCpuVDebugger* debugger = nullptr;
    std::unique_ptr<CGdbStub> stub;
};

TEST_F(GdbStubMachine, RegistersAndMemoryRoundTrip) {
    EXPECT_EQ(ask("p8"), "f0ff0000");  // EIP FFF0h after reset
    EXPECT_EQ(ask("pa"), "00f00000");  // CS F000h
    EXPECT_EQ(ask("P0=78563412"), "OK");
    EXPECT_EQ(machine.cpu->EAX, 0x12345678u);
    EXPECT_EQ(ask("p0"), "78563412");
    // Writing back what "g" read changes nothing and is accepted.
    const std::string all = ask("g");
    EXPECT_EQ(ask("G" + all), "OK");
    EXPECT_EQ(ask("g"), all);
    EXPECT_EQ(ask("M500,3:a1b2c3"), "OK");
    EXPECT_EQ(ask("m500,3"), "a1b2c3");
    EXPECT_EQ(ask("X503,2:}#"), "OK");  // binary (the framing removed the escapes)
    EXPECT_EQ(ask("m503,2"), "7d23");
    uint8_t byte = 0;
    debugger->dbg_read_memory(0x501, &byte, 1);
    EXPECT_EQ(byte, 0xB2);
    // Segment registers change in real mode; CR0 does not change from here.
    EXPECT_EQ(ask("Pc=34120000"), "OK");
    EXPECT_EQ(machine.cpu->sregs[SEG_REG_DS].selector.value, 0x1234);
    EXPECT_EQ(machine.cpu->sregs[SEG_REG_DS].cache.base, 0x12340u);
    EXPECT_EQ(ask("P29=11000000"), "E01");
}

TEST_F(GdbStubMachine, BreakpointsAreTheDebuggers) {
    EXPECT_EQ(ask("Z0,f0100,1"), "OK");
    EXPECT_TRUE(debugger->has_exec_breakpoint(0xF0100));
    // Guest memory is not patched.
    EXPECT_EQ(ask("mf0100,1"), "40");
    const struct {
        const char* packet;
        int flags;
    } watches[] = {{"Z2,500,2", BP_WRITE}, {"Z3,600,1", BP_READ}, {"Z4,700,1", BP_READ | BP_WRITE}};
    for (const auto& w : watches) EXPECT_EQ(ask(w.packet), "OK") << w.packet;
    for (uint32_t a : {0x500u, 0x501u})
        ASSERT_NE(debugger->data_breakpoints().lookup_breakpoint(a), nullptr) << a;
    EXPECT_EQ(debugger->data_breakpoints().lookup_breakpoint(0x500)->flags, BP_WRITE);
    EXPECT_EQ(debugger->data_breakpoints().lookup_breakpoint(0x600)->flags, BP_READ);
    EXPECT_EQ(debugger->data_breakpoints().lookup_breakpoint(0x700)->flags, BP_READ | BP_WRITE);
    EXPECT_EQ(ask("z3,600,1"), "OK");
    EXPECT_EQ(debugger->data_breakpoints().lookup_breakpoint(0x600), nullptr);
    EXPECT_EQ(ask("D"), "OK");
    EXPECT_FALSE(debugger->has_exec_breakpoint(0xF0100));
    EXPECT_EQ(debugger->data_breakpoints().lookup_breakpoint(0x500), nullptr);
    EXPECT_EQ(debugger->data_breakpoints().lookup_breakpoint(0x700), nullptr);
}

TEST_F(GdbStubMachine, MonitorAndBadArguments) {
    EXPECT_EQ(monitor("linear 0xF000:0x0100"), "000F0100\n");
    EXPECT_EQ(monitor("break 0xF000:0x0100+2"), "breakpoint at linear 000F0102\n");
    EXPECT_TRUE(debugger->has_exec_breakpoint(0xF0102));
    EXPECT_NE(monitor("regs").find("mode real, CS:EIP F000:0000FFF0 = linear FFFFFFF0"), std::string::npos);
    // The i815EP's host bridge at 00:00.0 (Intel 8086h:1130h).
    EXPECT_NE(monitor("pci").find("00:00.0 8086:1130 class 060000\n"), std::string::npos) << monitor("pci");
    EXPECT_NE(monitor("linear nonsense+").find("cannot evaluate"), std::string::npos);
    const char* bad[] = {"m0", "mzz,1", "M0,2:a", "P99=00000000", "P0=12", "Z0,zz,1", "Z2,0,0", "Z2,0,11",
                         "G00", "p", "c12345678901"};
    for (const char* packet : bad) EXPECT_EQ(ask(packet), "E01") << packet;
    EXPECT_EQ(ask("vMustReplyEmpty"), "");
    EXPECT_EQ(ask("qAttached"), "1");
}

}  // namespace
