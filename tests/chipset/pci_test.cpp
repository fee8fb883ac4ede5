// PCI configuration mechanism #1 and the function model: header registers, BAR and
// expansion-ROM sizing and decoding, and the PCI manager's table.
#include <gtest/gtest.h>

#include "chipset/chipset_rig.h"
#include "chipset/pci_device.h"

namespace {

using namespace chipset_test;

// A function with an I/O BAR (16 ports), a memory BAR (4 KiB, prefetchable type bits)
// and a 32 KiB expansion ROM; it records what reaches it.
class TestFunction final : public CPciDevice {
public:
    explicit TestFunction(IVDbgManager* dbg) : CPciDevice(dbg) {
        // The third field is the size and the fourth sets the register's low bits, as the sizing
        // reads of FFF1h and FFFFF008h below bear out.
        m_bars[0] = {true, 0, 16, 0x1};
        m_bars[1] = {true, 0, 0x1000, 0x8};
        m_rom = {true, 0, 0x8000, 0};
    }
    void destroy() override { delete this; }
    // Tests can tell which port arrived, because the value is 100h above it: a read of E004h
    // returns E104h.
    unsigned io_read(unsigned port, unsigned) override { return 0x100 + port; }
    void io_write(unsigned port, unsigned value, unsigned) override { writes.push_back({port, value}); }
    // The value is addr >> 4 truncated to a byte, so FEBF0120h reads back as 12h.
    unsigned char read_bus_byte(unsigned addr) override { return static_cast<unsigned char>(addr >> 4); }
    void write_bus_byte(unsigned addr, unsigned char v) override { writes.push_back({addr, v}); }
    unsigned char* get_bus_fetch_ptr(unsigned) override { return nullptr; }
    unsigned char dma_write() override { return 0xFF; }
    void dma_read(unsigned char) override {}
    void timer(int) override {}
    const char* get_name() const override { return "test function"; }
    void reset() override {
        // The base reset runs first, so these two ID words are what offsets 0 and 2 hold
        // afterwards; a PCI reset later reads them back as 56781234h.
        CPciDevice::reset();
        put16(0, 0x1234);
        put16(2, 0x5678);
    }
    std::vector<std::pair<unsigned, unsigned>> writes;
};

class Pci : public ::testing::Test {
protected:
    Pci() {
        f = new TestFunction(&rig.dbg);
        // The function is registered at bus 0, device 5, function 0, then given the bus and reset,
        // so its configuration space holds its IDs before any test runs.
        rig.bus.pci->add_pci_device(0, 5, 0, f);
        f->init(&rig.bus);
        f->reset();
    }
    unsigned rd(int reg, unsigned len = 4) { return rig.bus.cfg_read(0, 5, 0, reg, len); }
    void wr(int reg, unsigned v, unsigned len = 4) { rig.bus.cfg_write(0, 5, 0, reg, v, len); }

    ChipsetRig rig;
    TestFunction* f;
};

TEST_F(Pci, HostBridgeAnswersWithItsResetValues) {
    struct Case {
        int reg;
        uint32_t value;
    } cases[] = {
        {0x00, 0x11308086}, {0x04, 0x00900006}, {0x08, 0x06000002}, {0x0C, 0x00000000},
        {0x2C, 0x00000000}, {0x34, 0x00000088}, {0x50, 0x00010000}, {0x58, 0x00000000},
        {0x5C, 0x00000000}, {0x70, 0x00000000},
    };
    for (const Case& c : cases) EXPECT_EQ(rig.bus.cfg_read(0, 0, 0, c.reg, 4), c.value) << std::hex << c.reg;
    // The word at 02h and the byte at 03h are slices of the same identity dword.
    EXPECT_EQ(rig.bus.cfg_read(0, 0, 0, 0x02, 2), 0x1130u);
    EXPECT_EQ(rig.bus.cfg_read(0, 0, 0, 0x03, 1), 0x11u);
}

TEST_F(Pci, EnableBitClearIgnoresWritesAndReadsAllOnes) {
    // The value selects device 5 (5 << 11) and register 10h but leaves bit 31 clear. The data port
    // therefore ignores the write and reads all ones, and BAR0 stays 0.
    rig.bus.outp(0xCF8, 0x00002800 | 0x10, 4);  // device 5, BAR0, bit 31 clear
    rig.bus.outp(0xCFC, 0xE000, 4);
    EXPECT_EQ(rig.bus.inp(0xCFC, 4), 0xFFFFFFFFu);
    EXPECT_EQ(rd(0x10), 0u);
    EXPECT_TRUE(rig.dbg.panics.empty());
}

TEST_F(Pci, ByteWriteToTheAddressPortReplacesTheWholeRegister) {
    rig.bus.outp(0xCF8, 0x80001234, 4);
    // A byte write replaces the whole address register instead of merging into it.
    rig.bus.outp(0xCF8, 0x5A, 1);
    EXPECT_EQ(rig.bus.inp(0xCF8, 4), 0x5Au);
}

TEST_F(Pci, AbsentFunctionsReadAllOnes) {
    EXPECT_EQ(rig.bus.cfg_read(0, 7, 0, 0, 4), 0xFFFFFFFFu);
    EXPECT_EQ(rig.bus.cfg_read(3, 0, 0, 0, 4), 0xFFFFFFFFu);
    EXPECT_EQ(rig.bus.cfg_read(200, 0, 0, 0, 4), 0xFFFFFFFFu);
    // No check follows: the test only requires that a write to an empty slot goes nowhere without
    // failing.
    rig.bus.cfg_write(0, 7, 0, 0x40, 1, 4);  // dropped
}

TEST_F(Pci, AccessesAtEachDataPortSelectTheirByteLanes) {
    wr(0x40, 0x44332211);
    // The low two bits of the register offset pick the byte lane, so 41h returns the second byte.
    EXPECT_EQ(rd(0x41, 1), 0x22u);
    EXPECT_EQ(rd(0x42, 2), 0x4433u);
    wr(0x43, 0xAB, 1);
    EXPECT_EQ(rd(0x40), 0xAB332211u);
    wr(0x42, 0xBEEF, 2);
    EXPECT_EQ(rd(0x40), 0xBEEF2211u);
}

TEST_F(Pci, WordAtTheLastDataPortTouchesOnlyTheByteThatFits) {
    wr(0x40, 0x44332211);
    rig.bus.cfg_address(0, 5, 0, 0x40);
    // At CFFh only lane 3 exists: DDh lands in byte 3, nothing spills into 44h, and the width
    // mismatch is logged.
    rig.bus.outp(0xCFF, 0xCCDD, 2);
    EXPECT_EQ(rd(0x40), 0xDD332211u);
    EXPECT_EQ(rd(0x44), 0u);
    EXPECT_TRUE(rig.dbg.logged("PCI::io_write: addres = 0xCFF, io_len = 2"));
    rig.bus.cfg_address(0, 5, 0, 0x40);
    // The word read returns the lane-3 byte with every higher bit set.
    EXPECT_EQ(rig.bus.inp(0xCFF, 2), 0xFFFFFFDDu);
}

TEST_F(Pci, MemoryBarSizingThenDecoding) {
    wr(0x14, 0xFFFFFFFF);
    EXPECT_EQ(rd(0x14), 0xFFFFF008u);  // size 4 KiB, prefetchable type bits
    // While the BAR holds the all-ones sizing value, the device claims nothing, and the flash page
    // stays with the LPC bridge.
    EXPECT_EQ(rig.host->page_owner(0xFFFFF000), rig.lpc);  // the flash keeps its window
    wr(0x14, 0xFEBF0000);
    EXPECT_EQ(rd(0x14), 0xFEBF0008u);
    EXPECT_EQ(rig.host->page_owner(0xFEBF0000), f);
    // A 4 KiB BAR claims exactly one page; the next page stays unowned.
    EXPECT_EQ(rig.host->page_owner(0xFEBF1000), nullptr);
    EXPECT_EQ(rig.bus.read_physical_byte(0xFEBF0120), 0x12);
    wr(0x14, 0xFEC00000);  // moving releases the old range
    EXPECT_EQ(rig.host->page_owner(0xFEBF0000), nullptr);
    EXPECT_EQ(rig.host->page_owner(0xFEC00000), f);
    EXPECT_TRUE(rig.dbg.panics.empty());
}

TEST_F(Pci, IoBarDecodesOnlyWhileIoSpaceIsEnabled) {
    wr(0x10, 0xFFFFFFFF);
    // FFF1h shows a 16-port range with the I/O type bit.
    EXPECT_EQ(rd(0x10), 0x0000FFF1u);
    wr(0x10, 0xE000);
    // The address is stored but not decoded until command bit 0 is set.
    EXPECT_EQ(rig.bus.readers[0xE000], nullptr);
    wr(0x04, 0x01, 1);
    EXPECT_EQ(rig.bus.readers[0xE000], f);
    EXPECT_EQ(rig.bus.writers[0xE00F], f);
    EXPECT_EQ(rig.bus.readers[0xE010], nullptr);
    // Adding bit 2 keeps the decode, since bit 0 is still set.
    wr(0x04, 0x05, 1);
    EXPECT_EQ(rd(0x04, 1), 0x05u);
    EXPECT_EQ(rig.bus.readers[0xE000], f);
    EXPECT_EQ(rig.bus.inp(0xE004, 1), 0xE104u);
    // Clearing bit 0 releases the ports.
    wr(0x04, 0x04, 1);
    EXPECT_EQ(rig.bus.readers[0xE000], nullptr);
}

TEST_F(Pci, ExpansionRomRegisterSizesAndClaims) {
    wr(0x30, 0xFFFFFFFF);
    // The ROM register reports its 32 KiB size and keeps the written enable bit.
    EXPECT_EQ(rd(0x30), 0xFFFF8001u);
    EXPECT_EQ(rig.host->page_owner(0xFFFF8000), rig.lpc);
    wr(0x30, 0xFEB00001);
    EXPECT_EQ(rd(0x30), 0xFEB00001u);
    EXPECT_EQ(rig.host->page_owner(0xFEB00000), f);
    // The 32 KiB ROM covers eight pages, FEB00000h-FEB07000h, and the ninth page is free.
    EXPECT_EQ(rig.host->page_owner(0xFEB07000), f);
    EXPECT_EQ(rig.host->page_owner(0xFEB08000), nullptr);
}

TEST_F(Pci, ResetReleasesEveryDecodedRange) {
    wr(0x10, 0xE000);
    wr(0x14, 0xFEBF0000);
    wr(0x30, 0xFEB00000);
    wr(0x04, 0x07, 1);
    ASSERT_EQ(rig.bus.readers[0xE000], f);
    // The PCI reset releases every range and reruns TestFunction::reset, so the IDs return and
    // BAR0 reads 0.
    rig.bus.pci->pci_reset();
    EXPECT_EQ(rig.bus.readers[0xE000], nullptr);
    EXPECT_EQ(rig.host->page_owner(0xFEBF0000), nullptr);
    EXPECT_EQ(rig.host->page_owner(0xFEB00000), nullptr);
    EXPECT_EQ(rd(0x00), 0x56781234u);
    EXPECT_EQ(rd(0x10), 0u);
    EXPECT_TRUE(rig.dbg.panics.empty());
}

TEST_F(Pci, AddingOutsideTheTableOrTwiceIsRefused) {
    struct Case {
        int bus, dev, fn;
        const char* panic;
        int stored_bus;
    } cases[] = {
        {4, 0, 0, "PCI Bus > 4 not implemented yet [B4:D0F:0]", 4},
        {0, 5, 0, "already registered as \"test function\"", 0},
        {0, 32, 0, "invalid PCI address", 0},
        {0, 1, 8, "invalid PCI address", 0},
    };
    for (const Case& c : cases) {
        rig.dbg.panics.clear();
        auto* g = new TestFunction(&rig.dbg);
        rig.bus.pci->add_pci_device(c.bus, c.dev, c.fn, g);
        ASSERT_EQ(rig.dbg.panics.size(), 1u);
        EXPECT_NE(rig.dbg.panics[0].find(c.panic), std::string::npos) << rig.dbg.panics[0];
        EXPECT_EQ(g->bus(), c.stored_bus);
        // A refused function is not kept, so the test destroys it itself.
        g->destroy();
    }
    // None of the refused adds replaced f or filled an empty slot.
    EXPECT_EQ(rig.host->function_at(0, 5, 0), f);
    EXPECT_EQ(rig.host->function_at(0, 1, 0), nullptr);
}

}  // namespace
