// The W83627HF Super I/O: configuration ports 2Eh/2Fh with the logical devices, and the
// hardware monitor through 295h/296h and over the SMBus.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "chipset/chipset_fakes.h"
#include "chipset/smbus_controller.h"
#include "chipset/w83627hf.h"

namespace {

using namespace chipset_test;
using SuperIo = CW83627HF_SuperIO;

class SuperIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        dbg.levels["super_io"] = 1;
        sio = new SuperIo(&dbg);
        sio->init(&bus);
        sio->reset();
    }
    void TearDown() override {
        if (sio) sio->destroy();
    }

    void cfg(unsigned index) { bus.outp(0x2E, index, 1); }
    void cfg_out(unsigned index, unsigned value) {
        cfg(index);
        bus.outp(0x2F, value, 1);
    }
    unsigned cfg_in(unsigned index) {
        cfg(index);
        return bus.inp(0x2F, 1);
    }
    void index(unsigned reg) { bus.outp(0x295, reg, 1); }
    unsigned index_now() { return bus.inp(0x295, 1); }
    unsigned data() { return bus.inp(0x296, 1); }
    void data(unsigned value) { bus.outp(0x296, value, 1); }
    unsigned read(unsigned reg) {
        index(reg);
        return data();
    }
    void write(unsigned reg, unsigned value) {
        index(reg);
        data(value);
    }

    RecordingDbg dbg;
    std::unique_ptr<RecordingBus> bus_holder = std::make_unique<RecordingBus>();
    RecordingBus& bus = *bus_holder;
    SuperIo* sio = nullptr;
};

TEST_F(SuperIoTest, ConfigurationModeAndLogicalDevices) {
    cfg(0x55);
    EXPECT_TRUE(sio->config_mode());
    EXPECT_EQ(bus.inp(0x2E, 1), 0x55u);
    cfg_out(0x08, 0x03);
    cfg_out(0x30, 0x01);
    EXPECT_EQ(sio->logical_device_register(3, 0x30), 0x01u);
    EXPECT_EQ(sio->global_register(0x30), 0x00u);
    cfg_out(0x08, 0x04);
    EXPECT_EQ(cfg_in(0x30), 0x00u);  // another device's register
    cfg_out(0x08, 0x03);
    EXPECT_EQ(cfg_in(0x30), 0x01u);
    EXPECT_EQ(cfg_in(0xFF), 0x00u);
    cfg(0xAA);
    EXPECT_FALSE(sio->config_mode());
    cfg_out(0x30, 0x77);  // outside configuration mode: the global register
    EXPECT_EQ(sio->global_register(0x30), 0x77u);
    EXPECT_EQ(sio->logical_device_register(3, 0x30), 0x01u);
    // Only an entry key turns the mode on (55h, or the datasheet's 87h twice in a
    // row), and AA only when on.
    cfg(0xAA);
    EXPECT_FALSE(sio->config_mode());
    cfg(0x87);
    cfg(0x30);
    cfg(0x87);
    EXPECT_FALSE(sio->config_mode());
    cfg(0x87);
    EXPECT_TRUE(sio->config_mode());
    cfg_out(0x20, 0x11);  // device ID and revision are read-only
    EXPECT_EQ(sio->global_register(0x20), 0x52u);
    EXPECT_EQ(sio->global_register(0x21), 0x17u);
    cfg_out(0x07, 0x05);  // CR07 and 08h are one selection
    EXPECT_EQ(sio->global_register(0x08), 0x05u);
    cfg(0xAA);
    EXPECT_FALSE(sio->config_mode());
}

// Selecting a logical device beyond the sixteen reaches no storage: FFh, writes dropped.
TEST_F(SuperIoTest, LogicalDeviceWithoutStorage) {
    cfg(0x55);
    for (unsigned device : {0x10u, 0x80u, 0xFFu}) {
        cfg_out(0x08, device);
        cfg_out(0x60, 0x12);
        EXPECT_EQ(cfg_in(0x60), 0xFFu) << device;
        EXPECT_EQ(cfg_in(0xFF), 0xFFu) << device;
    }
    for (int d = 0; d < SuperIo::kLogicalDevices; ++d) EXPECT_EQ(sio->logical_device_register(d, 0x60), 0u);
    EXPECT_TRUE(dbg.panics.empty());
}

// A word access is two byte cycles, index first: `out 2Eh, ax` selects and writes.
TEST_F(SuperIoTest, WordAccessesAreIndexThenData) {
    cfg(0x55);
    bus.outp(0x2E, 0x0508, 2);
    EXPECT_EQ(sio->global_register(0x08), 0x05u);
    EXPECT_EQ(bus.inp(0x2E, 2), 0x0508u);
    bus.outp(0x295, 0x8048, 2);  // index 48h, then a write to it
    EXPECT_EQ(sio->monitor_register(0x48), 0x80u);
}

// Winbond's vendor ID 5CA3h (register 4Fh, byte chosen by 4Eh bit 7) and the W83627HF
// chip ID 21h (bank 0 register 58h), as hardware-monitor drivers identify the chip.
TEST_F(SuperIoTest, IdentificationRegisters) {
    EXPECT_EQ(read(0x4F), 0x5Cu);
    write(0x4E, 0x00);
    EXPECT_EQ(read(0x4F), 0xA3u);
    EXPECT_EQ(read(0x58), 0x21u);
    EXPECT_EQ(read(0x48), 0x2Du);  // serial-bus address
    write(0x4E, 0xFF);
    EXPECT_EQ(sio->monitor_register(0x4E), 0x87u);  // bank 7, high byte
    EXPECT_EQ(read(0x4F), 0x5Cu);
    write(0x4F, 0x12);  // stored, but reads still give the ID
    EXPECT_EQ(read(0x4F), 0x5Cu);
}

TEST_F(SuperIoTest, BankedRegisters) {
    struct Case {
        unsigned bank, reg, value;
    } cases[] = {
        {0, 0x58, 0x21}, {0, 0x59, 0x59}, {0, 0x5A, 0xFF}, {0, 0x5B, 0xFF}, {0, 0x5C, 0x11}, {0, 0x50, 0x00},
        {1, 0x50, 0x24}, {1, 0x51, 0x80}, {2, 0x53, 0x3F}, {2, 0x54, 0x80}, {3, 0x50, 0x24}, {4, 0x50, 0x00},
    };
    for (const Case& c : cases) {
        write(0x4E, 0x80 | c.bank);
        EXPECT_EQ(read(c.reg), c.value) << c.bank << " " << std::hex << c.reg;
        EXPECT_EQ(index_now(), c.reg);  // no advance outside bank 5
    }
    // Bank 5 advances the index on each access.
    write(0x4E, 0x85);
    index(0x50);
    EXPECT_EQ(data(), 0xCEu);
    EXPECT_EQ(data(), 0xC5u);
    EXPECT_EQ(index_now(), 0x52u);
    data(0x99);
    EXPECT_EQ(sio->banked_register(5, 0x52), 0x99u);
    EXPECT_EQ(index_now(), 0x53u);
    // Banks keep their own copies of 50h-5Fh.
    write(0x4E, 0x80);
    write(0x5D, 0x42);
    EXPECT_EQ(sio->banked_register(0, 0x5D), 0x42u);
    EXPECT_EQ(sio->banked_register(1, 0x5D), 0x00u);
}

// Readings sit within two counts below the stored value and change between reads;
// the stored value does not.
TEST_F(SuperIoTest, SensorReadingsVaryByAtMostTwoBelowTheStoredValue) {
    const unsigned stored[] = {0x50, 0x00, 0xCD, 0xBA, 0xC5, 0x23, 0x35, 0x24, 0x80, 0x80, 0x80};
    for (unsigned base : {0x20u, 0x60u}) {
        for (unsigned i = 0; i < 11; ++i) {
            std::set<unsigned> seen;
            for (int n = 0; n < 64; ++n) seen.insert(read(base + i));
            const auto lo = static_cast<uint8_t>(stored[i] - 2), hi = static_cast<uint8_t>(stored[i] - 1);
            EXPECT_EQ(seen, (std::set<unsigned>{lo, hi})) << std::hex << base + i;
            EXPECT_EQ(sio->monitor_register(static_cast<int>(base + i)), stored[i]);
        }
    }
    EXPECT_EQ(read(0x2B), 0x00u);  // a limit, not a reading
    EXPECT_EQ(read(0x7F), 0x80u);
}

// The index walks on only after 00h-1Fh, 60h-7Fh, 41h, 43h and 45h.
TEST_F(SuperIoTest, IndexAutoIncrement) {
    struct Case {
        unsigned reg;
        bool advances;
    } cases[] = {
        {0x00, true},  {0x0F, true},  {0x1F, true},  {0x20, false}, {0x27, false}, {0x3F, false},
        {0x40, false}, {0x41, true},  {0x42, false}, {0x43, true},  {0x45, true},  {0x46, false},
        {0x4E, false}, {0x4F, false}, {0x60, true},  {0x7F, true},  {0x80, false}, {0xFF, false},
    };
    for (const Case& c : cases) {
        read(c.reg);
        EXPECT_EQ(index_now(), c.advances ? c.reg + 1 : c.reg) << std::hex << c.reg << " read";
        write(c.reg == 0x4E ? 0x4D : c.reg, 0x15);
        const unsigned w = c.reg == 0x4E ? 0x4D : c.reg;
        EXPECT_EQ(index_now(), (c.advances && c.reg != 0x4E) ? w + 1 : w) << std::hex << c.reg << " write";
    }
    write(0x4E, 0x80);
    index(0x20);
    data();
    data();
    EXPECT_EQ(index_now(), 0x20u);
}

TEST_F(SuperIoTest, UndocumentedRegistersAreStoredAndLogged) {
    EXPECT_EQ(read(0x83), 0x03u);
    write(0xC0, 0x5A);
    EXPECT_EQ(read(0xC0), 0x5Au);
    EXPECT_TRUE(dbg.logged("READ:  s.HW_Monitor[0x83 >= 0x80] == 0x03 -- undocumented register\n"));
    EXPECT_TRUE(dbg.logged("WRITE: s.HW_Monitor[0xC0 >= 0x80] <= 0x5A -- undocumented register\n"));
}

TEST_F(SuperIoTest, SmbusFaceReachesTheMonitorOnlyAt2Dh) {
    EXPECT_EQ(sio->smbus_read(0x2D, 0x48), 0x2Du);
    EXPECT_EQ(index_now(), 0x48u);  // the command is the monitor's index
    for (unsigned char a : {0x48, 0x49, 0x4A, 0x4B}) EXPECT_EQ(sio->smbus_read(a, 0x48), 0xFFu);
    sio->smbus_write(0x49, 0x40, 0x01);
    EXPECT_EQ(sio->monitor_register(0x40), 0x08u);
    sio->smbus_write(0x2D, 0x40, 0x01);
    EXPECT_EQ(sio->monitor_register(0x40), 0x01u);
}

TEST_F(SuperIoTest, ResetRestoresEverything) {
    cfg(0x55);
    cfg_out(0x08, 0x02);
    cfg_out(0x70, 0x06);
    write(0x4E, 0x85);
    write(0x40, 0x01);
    sio->reset();
    EXPECT_FALSE(sio->config_mode());
    EXPECT_EQ(sio->config_index(), 0u);
    EXPECT_EQ(sio->global_register(0x08), 0u);
    EXPECT_EQ(sio->logical_device_register(2, 0x70), 0u);
    EXPECT_EQ(sio->monitor_index(), 0u);
    EXPECT_EQ(sio->monitor_register(0x4E), 0x80u);
    EXPECT_EQ(sio->monitor_register(0x40), 0x08u);
}

// Registered on the SMBus controller, the chip answers the controller's transactions.
TEST_F(SuperIoTest, AttachedToTheController) {
    sio->destroy();
    auto* smb = new Ci815EP_SMBusController_2443(&dbg);
    bus.smbus = smb;
    smb->init(&bus);
    smb->reset();
    sio = new SuperIo(&dbg);
    sio->init(&bus);
    sio->reset();
    for (unsigned char a : SuperIo::kSmbusAddresses) EXPECT_EQ(smb->smbus_device(a), sio);
    bus.outp(0x5004, (0x2D << 1) | 1, 1);
    bus.outp(0x5003, 0x58, 1);
    bus.outp(0x5002, 0x48, 1);
    EXPECT_EQ(bus.inp(0x5000, 1), 0x02u);
    EXPECT_EQ(bus.inp(0x5005, 1), 0x21u);
    sio->destroy();
    sio = nullptr;
    for (unsigned char a : SuperIo::kSmbusAddresses) EXPECT_EQ(smb->smbus_device(a), nullptr);
    EXPECT_EQ(bus.readers[0x2E], nullptr);
    EXPECT_EQ(bus.writers[0x296], nullptr);
    smb->destroy();
    EXPECT_TRUE(dbg.panics.empty());
}

}  // namespace
