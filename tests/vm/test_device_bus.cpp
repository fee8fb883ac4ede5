// The device bus: port tables, the default device's ports, A20, IRQ owners.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "chipset/chipset.h"
#include "config/vm_options.h"
#include "fakes.h"
#include "vm/devices.h"
#include "vm/instrument.h"
#include "vm/pc_system.h"

namespace {
using namespace vmtest;

// 2 MiB of flat memory: enough to see address bit 20 folded by the A20 mask.
struct FlatMemory final : IMemoryController {
    // Reads past the 2 MiB end give 0xFF and writes there are dropped, which is what the peek test
    // expects from an address with nothing behind it.
    std::vector<uint8_t> ram = std::vector<uint8_t>(2u << 20, 0);
    unsigned char read_physical_byte(unsigned a) override { return a < ram.size() ? ram[a] : 0xFF; }
    void write_physical_byte(unsigned a, unsigned char v) override {
        if (a < ram.size()) ram[a] = v;
    }
    // Wider accesses are built from bytes, low byte first, so a dword at 0x10 covers bytes 0x10 to
    // 0x13.
    unsigned short read_physical_word(unsigned a) override {
        return static_cast<unsigned short>(read_physical_byte(a) | read_physical_byte(a + 1) << 8);
    }
    void write_physical_word(unsigned a, unsigned short v) override {
        write_physical_byte(a, static_cast<unsigned char>(v));
        write_physical_byte(a + 1, static_cast<unsigned char>(v >> 8));
    }
    unsigned read_physical_dword(unsigned a) override {
        return read_physical_word(a) | static_cast<unsigned>(read_physical_word(a + 2)) << 16;
    }
    void write_physical_dword(unsigned a, unsigned v) override {
        write_physical_word(a, static_cast<unsigned short>(v));
        write_physical_word(a + 2, static_cast<unsigned short>(v >> 16));
    }
    unsigned char* get_fetch_ptr(unsigned a) override { return a < ram.size() ? &ram[a] : nullptr; }
    void register_additional_memory(IDevice*, unsigned, unsigned) override {}
    void unregister_additional_memory(IDevice*, unsigned, unsigned) override {}
};

// Every read answers 0x12345678, a value no unclaimed port returns, so a test can tell that the
// handler answered. Reads and writes are recorded with their port and width.
struct PortDevice final : CByteBusDevice<CBaseDevice> {
    explicit PortDevice(const char* n) : CByteBusDevice<CBaseDevice>(g_vdbg), name(n) {}
    const char* name;
    std::vector<std::pair<unsigned, unsigned>> reads;  // port, len
    std::vector<std::tuple<unsigned, unsigned, unsigned>> writes;
    void reset() override {}
    void destroy() override {}
    unsigned io_read(unsigned port, unsigned len) override {
        reads.push_back({port, len});
        return 0x12345678;
    }
    void io_write(unsigned port, unsigned v, unsigned len) override { writes.push_back({port, v, len}); }
    unsigned char read_bus_byte(unsigned) override { return 0xFF; }
    void write_bus_byte(unsigned, unsigned char) override {}
    unsigned char* get_bus_fetch_ptr(unsigned) override { return nullptr; }
    unsigned char dma_write() override { return 0xFF; }
    void dma_read(unsigned char) override {}
    void timer(int) override {}
    const char* get_name() const override { return name; }
};

class Bus : public ::testing::Test {
protected:
    // Options are reset before the bus is built and again after each test, because tests change
    // e9_log, dbg.debugger and dbg.unsupported_io, and these are global.
    void SetUp() override {
        g_vm_options.set_defaults();
        bus = std::make_unique<CDevices>(machine.instrument);
        bus->set_memory_controller(&mem);
    }
    void TearDown() override { g_vm_options.set_defaults(); }
    ScriptedHost host;
    HostGuard guard{&host};
    CPcSystem machine;
    FlatMemory mem;
    std::unique_ptr<CDevices> bus;
};

// An unclaimed port answers all ones in the requested width. The exceptions are ports the bus
// answers with zero: 0x452, 0x2E0 to 0x2EF, and 0xFF34.
TEST_F(Bus, UnclaimedPortsReadAllOnesByWidthExceptTheZeroPorts) {
    EXPECT_EQ(bus->inp(0x1234, 1), 0xFFu);
    EXPECT_EQ(bus->inp(0x1234, 2), 0xFFFFu);
    EXPECT_EQ(bus->inp(0x1234, 4), 0xFFFFFFFFu);
    EXPECT_EQ(bus->inp(0x452, 1), 0u);
    for (unsigned p = 0x2E0; p <= 0x2EF; ++p) EXPECT_EQ(bus->inp(static_cast<unsigned short>(p), 2), 0u);
    EXPECT_EQ(bus->inp(0xFF34, 4), 0u);
}

// A 4-byte access is not split into byte accesses. The handler of port 0x300 sees one read and one
// write of width 4, and port 0x301 gets no call.
TEST_F(Bus, WideAccessGoesOnceToTheFirstPortsHandler) {
    PortDevice d("dev");
    bus->register_io_read_handler(&d, 0x300);
    bus->register_io_write_handler(&d, 0x300);
    EXPECT_EQ(bus->inp(0x300, 4), 0x12345678u);
    bus->outp(0x300, 0xAABBCCDD, 4);
    EXPECT_EQ(d.reads, (std::vector<std::pair<unsigned, unsigned>>{{0x300, 4}}));
    ASSERT_EQ(d.writes.size(), 1u);
    EXPECT_EQ(d.writes[0], std::make_tuple(0x300u, 0xAABBCCDDu, 4u));
    EXPECT_EQ(bus->inp(0x301, 1), 0xFFu);  // the next port stays unclaimed
}

// The second registration panics, naming both devices and the port in four hex digits.
// Unregistering by a device that does not own the port also panics and changes nothing. When the
// owner unregisters, the port goes back to the bus itself as its handler.
TEST_F(Bus, ConflictingRegistrationPanicsAndTheFirstOwnerKeepsThePort) {
    PortDevice a("first"), b("second");
    bus->register_io_read_handler(&a, 0x60);
    bus->register_io_read_handler(&b, 0x60);
    ASSERT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(host.panics[0],
              "Devices::register_io_read:\ndevice \"second\" trying to register I/O address [0060h] acquired by \"first\"\n");
    EXPECT_EQ(bus->io_read_handlers[0x60], &a);
    bus->unregister_io_read_handler(&b, 0x60);
    EXPECT_EQ(host.panics.size(), 2u);
    EXPECT_EQ(bus->io_read_handlers[0x60], &a);
    bus->unregister_io_read_handler(&a, 0x60);
    EXPECT_EQ(bus->io_read_handlers[0x60], bus.get());
    // A port number above 16 bits wraps around the table.
    bus->register_io_write_handler(&a, 0x10061);
    EXPECT_EQ(bus->io_write_handlers[0x61], &a);
}

// A20 is open when either the keyboard controller gate or bit 1 of port 92h is set. With the gate
// closed, writing 0x02 opens the mask from 0xFFEFFFFF to all ones, and writing 0 closes it again.
// With the gate open, a 0 at port 92h leaves A20 open. Bit 0 requests a CPU reset and raises a
// panic.
TEST_F(Bus, Port92AgainstTheKeyboardControllersGate) {
    bus->set_gate_a20(0);
    EXPECT_EQ(bus->a20_mask, 0xFFEFFFFFu);
    bus->outp(0x92, 0x02, 1);
    EXPECT_EQ(bus->a20_mask, 0xFFFFFFFFu);
    EXPECT_EQ(bus->inp(0x92, 1), 0x02u);
    bus->outp(0x92, 0x00, 1);
    EXPECT_EQ(bus->a20_mask, 0xFFEFFFFFu);
    bus->set_gate_a20(1);
    EXPECT_EQ(bus->a20_mask, 0xFFFFFFFFu);
    bus->outp(0x92, 0x00, 1);
    EXPECT_EQ(bus->a20_mask, 0xFFFFFFFFu);
    EXPECT_EQ(bus->get_gate_a20(), 1u);
    EXPECT_TRUE(host.panics.empty());
    bus->outp(0x92, 0x01, 1);
    ASSERT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(host.panics[0], "PORT 92h write: CPU reset requested!\n");
}

// With A20 closed the mask clears bit 20, so 0x100010 & 0xFFEFFFFF is 0x10. Reads, writes and the
// fetch pointer all fold the same way.
TEST_F(Bus, PhysicalAccessesCarryTheA20Mask) {
    bus->write_physical_byte(0x100005, 0xAB);
    EXPECT_EQ(mem.ram[0x100005], 0xAB);
    bus->set_gate_a20(0);
    bus->write_physical_dword(0x100010, 0x11223344);
    EXPECT_EQ(bus->read_physical_dword(0x000010), 0x11223344u);
    EXPECT_EQ(bus->read_physical_byte(0x100005), 0x00);  // now reads address 5
    EXPECT_EQ(bus->get_fetch_ptr(0x100020), &mem.ram[0x20]);
}

TEST_F(Bus, PeekReadsMemoryWithoutABusCycle) {
    mem.ram[0x1234] = 0x5A;
    mem.ram[0x1235] = 0xA5;
    uint8_t buf[2] = {};
    bus->peek_physical(0x1234, 2, buf);
    EXPECT_EQ(buf[0], 0x5A);
    EXPECT_EQ(buf[1], 0xA5);
    // peek_physical applies the A20 mask too, so 0x101234 folds to 0x1234.
    bus->set_gate_a20(0);
    bus->peek_physical(0x101234, 1, buf);  // folded like every other access
    EXPECT_EQ(buf[0], 0x5A);
    bus->peek_physical(0x7FFFFFFF, 1, buf);  // nothing behind it
    EXPECT_EQ(buf[0], 0xFF);
}

// Both a PCI reset and a CPU reset reopen A20. The PCI reset also sets the keyboard controller
// gate back to 1.
TEST_F(Bus, ResetsTurnA20BackOn) {
    bus->set_gate_a20(0);
    bus->outp(0x92, 0x00, 1);
    bus->generate_pci_reset();
    EXPECT_EQ(bus->a20_mask, 0xFFFFFFFFu);
    EXPECT_EQ(bus->kbc_a20, 1);
    bus->set_gate_a20(0);
    bus->generate_cpu_reset(11);
    EXPECT_EQ(bus->a20_mask, 0xFFFFFFFFu);
}

// Port 80h keeps the written value cut to the access width. For example, 0x1234A5 written as 16
// bits reads back as 0x34A5 and reaches the host once as a POST code. Ports E9h and 402h both feed
// the host console, and reading E9h gives 0xFF.
TEST_F(Bus, PostCodesAndConsolesReachTheHost) {
    bus->outp(0x80, 0x1234A5, 2);
    EXPECT_EQ(bus->inp(0x80, 1), 0x34A5u);
    EXPECT_EQ(host.post_codes, (std::vector<unsigned>{0x34A5}));
    for (char c : std::string("hi\n")) bus->outp(0xE9, static_cast<unsigned char>(c), 1);
    bus->outp(0x402, '!', 1);
    EXPECT_EQ(host.console, "hi\n!");
    EXPECT_EQ(bus->inp(0xE9, 1), 0xFFu);
    bus->outp(0x8E, 0x1FF, 1);
    EXPECT_EQ(bus->inp(0x8E, 1), 0xFFu);
}

TEST_F(Bus, BiosMessageLines) {
    // A line ends at a newline, or when it already holds 79 characters and another character
    // arrives. That character is not kept, so the buffer length is 0 afterwards.
    for (char c : std::string("POST ok\n")) bus->outp(0xFFF0, static_cast<unsigned char>(c), 1);
    std::string eighty(79, 'x');
    for (char c : eighty) bus->outp(0xFFF0, static_cast<unsigned char>(c), 1);
    EXPECT_EQ(host.bios_lines.size(), 1u);
    bus->outp(0xFFF0, 'y', 1);
    ASSERT_EQ(host.bios_lines.size(), 2u);
    EXPECT_EQ(host.bios_lines[0], "POST ok\n");
    EXPECT_EQ(host.bios_lines[1], eighty);  // the 80th character gives way to the terminator
    EXPECT_EQ(bus->bios_message_len, 0u);
}

TEST_F(Bus, SingleStepRequestAndLogSwitchPorts) {
    // Any write to FFF1h raises the single-step panic. A write to FEDCh sets dbg.debugger to 1 for
    // any nonzero value, such as 5, and to 0 for zero.
    bus->outp(0xFFF1, 0, 1);
    ASSERT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(host.panics[0], "DEBUGGER:\r\n\tEmulated program requested 'SINGLE STEP MODE' via 0xFFF1 port\r\n");
    bus->outp(0xFEDC, 5, 1);
    EXPECT_EQ(g_vm_options.dbg.debugger, 1);
    bus->outp(0xFEDC, 0, 1);
    EXPECT_EQ(g_vm_options.dbg.debugger, 0);
}

TEST_F(Bus, DebugConsoleIsAppendedToTheConfiguredFile) {
    TempDir dir;
    std::string path = dir.file("e9.txt");
    FILE* f = fopen(path.c_str(), "w");
    fputs("old:", f);
    fclose(f);
    // e9_log must be set before the second bus is built. The file's earlier contents survive, so
    // the log is opened for appending, and both console ports write to it.
    snprintf(g_vm_options.e9_log, sizeof g_vm_options.e9_log, "%s", path.c_str());
    CDevices with_log(machine.instrument);
    with_log.set_memory_controller(&mem);
    with_log.open_debug_console_log();
    with_log.outp(0xE9, 'A', 1);
    with_log.outp(0x402, 'B', 1);
    with_log.close_debug_console_log();
    EXPECT_EQ(read_file(path), "old:AB");
}

TEST_F(Bus, UnmappedAccessLog) {
    TempDir dir;
    std::string path = dir.file("u.log");
    machine.instrument->open_log(path.c_str());
    // At level 1, writes to EBh and E1h are left out of the log while other unmapped ports are
    // logged; at level 2, E1h is logged too. Each line gives the width in bits and pads the value
    // to that width. The address prefix is 0 because no current-address source is set.
    g_vm_options.dbg.unsupported_io = 1;
    bus->inp(0x1234, 2);
    bus->outp(0x1235, 0x7, 1);
    bus->outp(0xEB, 0x7, 1);
    bus->outp(0xE1, 0x7, 1);
    g_vm_options.dbg.unsupported_io = 2;
    bus->outp(0xE1, 0x8, 1);
    machine.instrument->close_log();
    EXPECT_EQ(read_file(path),
              "00000000 Devices::io_read:unmapped: 16-bit read from 1234h = FFFFh\n"
              "00000000 Devices::io_write:unmapped: 8-bit write to 1235h = 07h\n"
              "00000000 Devices::io_write:unmapped: 8-bit write to 00E1h = 08h\n");
}

TEST_F(Bus, IrqOwnership) {
    // A second owner of an IRQ panics and the first owner keeps the line. IRQ numbers above 15
    // panic both on registering and on unregistering. Unregistering by a name that is not the
    // owner, or from a line nobody owns, raises no panic.
    bus->register_irq(1, "Keyboard");
    bus->register_irq(1, "Other");
    ASSERT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(host.panics[0], "Devices::register_irq: IRQ 1 conflict, Keyboard with Other\n");
    EXPECT_STREQ(bus->irq_owner[1], "Keyboard");  // the first owner keeps the line
    bus->register_irq(16, "Far");
    EXPECT_EQ(host.panics.size(), 2u);
    EXPECT_EQ(host.panics[1], "Devices::register_irq: I/O device Far registered with IRQ 16 above 15\n");
    bus->unregister_irq(99, "Far");
    EXPECT_EQ(host.panics.size(), 3u);
    bus->unregister_irq(1, "Other");  // not the owner: logged, unchanged
    EXPECT_STREQ(bus->irq_owner[1], "Keyboard");
    bus->unregister_irq(1, "Keyboard");
    EXPECT_EQ(bus->irq_owner[1], nullptr);
    bus->unregister_irq(2, "Nobody");
    EXPECT_EQ(host.panics.size(), 3u);
}

}  // namespace
