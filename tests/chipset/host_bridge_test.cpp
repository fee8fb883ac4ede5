// The memory controller: RAM, the claimed-memory map, routing of accesses that cross
// pages or the top of RAM, and the RAM sizes it refuses.
#include <gtest/gtest.h>

#include "chipset/chipset_rig.h"

namespace {

using namespace chipset_test;

// Owns memory it is given and records every bus cycle that reaches it.
class BusRecorder final : public CByteBusDevice<CBaseDevice> {
public:
    // Each cycle is logged as text with the address in decimal. Reads return fixed values (the low
    // address byte, or 0x11223344) so a test can tell this device answered rather than open bus.
    explicit BusRecorder(const char* name) : CByteBusDevice<CBaseDevice>(nullptr), m_name(name) {}
    void reset() override {}
    void destroy() override {}
    unsigned io_read(unsigned, unsigned) override { return 0xFFFFFFFFu; }
    void io_write(unsigned, unsigned, unsigned) override {}
    unsigned char read_bus_byte(unsigned addr) override {
        cycles.push_back("rb " + std::to_string(addr));
        return static_cast<unsigned char>(addr);
    }
    void write_bus_byte(unsigned addr, unsigned char v) override {
        cycles.push_back("wb " + std::to_string(addr) + "=" + std::to_string(v));
    }
    unsigned read_bus_dword(unsigned addr) override {
        cycles.push_back("rd " + std::to_string(addr));
        return 0x11223344;
    }
    void write_bus_word(unsigned addr, unsigned short v) override {
        cycles.push_back("ww " + std::to_string(addr) + "=" + std::to_string(v));
    }
    unsigned char* get_bus_fetch_ptr(unsigned) override { return nullptr; }
    unsigned char dma_write() override { return 0xFF; }
    void dma_read(unsigned char) override {}
    void timer(int) override {}
    const char* get_name() const override { return m_name; }
    std::vector<std::string> cycles;

private:
    const char* m_name;
};

// 256 MiB is 0x10000000, so 0x0FFFFFFF is the last RAM byte. At 0x10000000 every read width
// returns all ones and there is no fetch pointer.
TEST(HostBridge, RamEndsAtTheConfiguredSizeAndTheBusBeginsThere) {
    ChipsetRig rig("T256", 0x40000, 256);
    IMemoryController* mc = rig.bus.mc;
    mc->write_physical_byte(0x0FFFFFFF, 0x5A);
    mc->write_physical_byte(0x10000000, 0x5A);
    EXPECT_EQ(mc->read_physical_byte(0x0FFFFFFF), 0x5A);
    EXPECT_EQ(mc->read_physical_byte(0x10000000), 0xFF);
    EXPECT_EQ(mc->read_physical_word(0x10000000), 0xFFFF);
    EXPECT_EQ(mc->read_physical_dword(0x10000000), 0xFFFFFFFFu);
    EXPECT_EQ(mc->get_fetch_ptr(0x10000000), nullptr);
    EXPECT_EQ(mc->get_fetch_ptr(0x0FFFF000), rig.host->ram() + 0x0FFFF000);
    mc->write_physical_dword(0x1234, 0xA1B2C3D4);
    // The dword stores D4 C3 B2 A1 at 0x1234 to 0x1237, so the word at 0x1235 is C3 + B2×256 =
    // 0xB2C3.
    EXPECT_EQ(mc->read_physical_word(0x1235), 0xB2C3);
    EXPECT_EQ(rig.host->ram()[0x1234], 0xD4);  // little-endian
}

TEST(HostBridge, AccessesBeginningInTheLastBytesOfRamStayInsideIt) {
    ChipsetRig rig("T256", 0x40000, 1);
    IMemoryController* mc = rig.bus.mc;
    const uint32_t top = rig.host->ram_size();
    ASSERT_EQ(top, 0x100000u);
    // With 1 MiB of RAM the top bytes lie in the F segment, which must be switched to RAM or they
    // would read the BIOS.
    rig.host_reg(0x59, 0x30);  // F segment: RAM for reads and writes
    for (uint32_t back = 1; back <= 3; ++back) {
        mc->write_physical_dword(top - back, 0xA1B2C3D4);
        mc->write_physical_word(top - back, 0xEEFF);
        const uint32_t d = mc->read_physical_dword(top - back);
        // The bytes inside RAM keep what was written; the rest read as open bus.
        const uint32_t inside = back == 1 ? 0x000000FF : back == 2 ? 0x0000EEFF : 0x00B2EEFF;
        const uint32_t mask = back == 1 ? 0xFF : back == 2 ? 0xFFFF : 0xFFFFFF;
        EXPECT_EQ(d & mask, inside) << back;
        EXPECT_EQ(d | mask, 0xFFFFFFFFu) << back;
    }
}

TEST(HostBridge, ClaimsCoverWholePagesOnly) {
    ChipsetRig rig;
    BusRecorder dev("recorder");
    IMemoryController* mc = rig.bus.mc;
    // Only pages lying wholly inside the range are claimed. 0xD0001000 + 0x2800 ends at
    // 0xD0003800, so pages 0xD0001000 and 0xD0002000 are owned and the partial page at 0xD0003000
    // is not.
    mc->register_additional_memory(&dev, 0xD0000000, 0x800);  // 2 KiB: no whole page
    EXPECT_EQ(rig.host->page_owner(0xD0000000), nullptr);
    mc->register_additional_memory(&dev, 0xD0001000, 0x2800);
    EXPECT_EQ(rig.host->page_owner(0xD0001000), &dev);
    EXPECT_EQ(rig.host->page_owner(0xD0002FFF), &dev);
    EXPECT_EQ(rig.host->page_owner(0xD0003000), nullptr);
    mc->unregister_additional_memory(&dev, 0xD0001000, 0x2800);
    EXPECT_EQ(rig.host->page_owner(0xD0001000), nullptr);
    EXPECT_TRUE(rig.dbg.panics.empty());
}

TEST(HostBridge, RangeEndingAt4GiBReachesTheLastPage) {
    ChipsetRig rig;
    // The 0x40000-byte T256 places the LPC bridge's window at 0xFFFC0000 up to the very last page.
    // The same bridge covers the legacy 0xE0000 to 0xFFFFF range, and the page just below each
    // window stays unclaimed.
    EXPECT_EQ(rig.host->page_owner(0xFFFC0000), rig.lpc);
    EXPECT_EQ(rig.host->page_owner(0xFFFFF000), rig.lpc);
    EXPECT_EQ(rig.host->page_owner(0xFFFBF000), nullptr);
    EXPECT_EQ(rig.host->page_owner(0xE0000), rig.lpc);
    EXPECT_EQ(rig.host->page_owner(0xFF000), rig.lpc);
    EXPECT_EQ(rig.host->page_owner(0xDF000), nullptr);
}

TEST(HostBridge, ConflictingClaimsAndForeignReleasesPanic) {
    ChipsetRig rig;
    BusRecorder a("A"), b("B");
    IMemoryController* mc = rig.bus.mc;
    mc->register_additional_memory(&a, 0xC0000000, 0x1000);
    mc->register_additional_memory(&b, 0xC0000000, 0x1000);
    ASSERT_EQ(rig.dbg.panics.size(), 1u);
    EXPECT_EQ(rig.dbg.panics[0],
              "HostBridge::register_memory:\r\n\r\n\tdevice \"B\" conflicts with already registered device \"A\" at "
              "address 0xC0000000");
    // The conflict panics but is not refused. The later release by A panics naming the real owner
    // B, yet still clears the page.
    EXPECT_EQ(rig.host->page_owner(0xC0000000), &b);  // Ignore: the newcomer wins
    mc->unregister_additional_memory(&a, 0xC0000000, 0x1000);
    ASSERT_EQ(rig.dbg.panics.size(), 2u);
    EXPECT_NE(rig.dbg.panics[1].find("that belongs to device \"B\""), std::string::npos);
    EXPECT_EQ(rig.host->page_owner(0xC0000000), nullptr);
}

TEST(HostBridge, OnePageOwnerTakesTheWholeAccess) {
    ChipsetRig rig;
    BusRecorder top("top");
    IMemoryController* mc = rig.bus.mc;
    mc->unregister_additional_memory(rig.lpc, 0xFFFC0000, 0x40000);
    mc->register_additional_memory(&top, 0xFFFFF000, 0x1000);
    // The page owning the first byte takes the whole access as one cycle, even for the word at
    // 0xFFFFFFFF that runs past 4 GiB. An access starting in an unclaimed page reads all ones.
    // 43981 is 0xABCD.
    EXPECT_EQ(mc->read_physical_dword(0xFFFFFFFC), 0x11223344u);
    EXPECT_EQ(mc->read_physical_dword(0xFFFFEFFC), 0xFFFFFFFFu);
    mc->write_physical_word(0xFFFFFFFF, 0xABCD);
    ASSERT_EQ(top.cycles.size(), 2u);
    EXPECT_EQ(top.cycles[0], "rd 4294967292");
    EXPECT_EQ(top.cycles[1], "ww 4294967295=43981");

    BusRecorder low("low");
    mc->register_additional_memory(&low, 0xC0000000, 0x1000);
    // 3221229567 is 0xC0000FFF and 4660 is 0x1234; one ww cycle goes to low.
    mc->write_physical_word(0xC0000FFF, 0x1234);  // second byte in an unclaimed page
    ASSERT_EQ(low.cycles.size(), 1u);
    EXPECT_EQ(low.cycles[0], "ww 3221229567=4660");
    mc->unregister_additional_memory(&top, 0xFFFFF000, 0x1000);
    mc->unregister_additional_memory(&low, 0xC0000000, 0x1000);
    mc->register_additional_memory(rig.lpc, 0xFFFC0000, 0x40000);
}

TEST(HostBridge, RamSizesOutsideTheSupportedRangeAreRefused) {
    // Sizes of 0 and of 3073 MiB or more are refused: no chipset, one panic quoting the configured
    // value.
    for (unsigned megs : {0u, 3073u, 4096u, 0xFFFFFFFFu}) {
        ChipsetRig rig("T256", 0x40000, megs);
        EXPECT_EQ(rig.chipset, nullptr) << megs;
        ASSERT_EQ(rig.dbg.panics.size(), 1u) << megs;
        EXPECT_NE(rig.dbg.panics[0].find("memory/megs = " + std::to_string(megs)), std::string::npos);
    }
}

TEST(HostBridge, BridgeWithoutRamThrowsAtInit) {
    RecordingDbg dbg;
    RecordingBus bus;
    // A RAM size of 0 is accepted by the constructor and only fails in pci_init, which throws a C
    // string; the bridge is then released with destroy.
    auto* host = new Ci815EP_HostBridge_1130(&dbg, 0);
    bus.mc = host;
    try {
        host->pci_init(&bus);
        ADD_FAILURE() << "no exception";
    } catch (const char* text) {
        EXPECT_STREQ(text, "CRITICAL ERROR: can't allocate enough memory for RAM emulation");
    }
    host->destroy();
}

TEST(HostBridge, GetChipsetIdAlwaysTerminates) {
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
    // "Intel:i815:Rev1" is 15 characters, and the return of 16 counts the terminator. A size of 5
    // keeps 4 characters plus NUL, and a size of 0 writes nothing and returns 0.
    EXPECT_EQ(GetChipsetId(buf, 64), 16);
    EXPECT_STREQ(buf, "Intel:i815:Rev1");
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(GetChipsetId(buf, 5), 5);
    EXPECT_STREQ(buf, "Inte");
    EXPECT_EQ(GetChipsetId(buf, 0), 0);
}

}  // namespace
