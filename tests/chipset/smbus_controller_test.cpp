// The ICH2 SMBus host controller driven through its host registers at 5000h the way a
// BIOS drives it: load address, command and data, start, poll the status.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "chipset/chipset_fakes.h"
#include "chipset/smbus_controller.h"
#include "chipset/spd.h"

namespace {

using namespace chipset_test;
using Smb = Ci815EP_SMBusController_2443;

constexpr unsigned kBase = 0x5000;

// A slave whose register r holds r ^ 5Ah until written; it records every access.
class FakeSlave final : public ISMBusDevice {
public:
    uint8_t regs[256];
    std::vector<std::pair<unsigned, unsigned>> reads, writes;  // (address, command)
    FakeSlave() {
        for (unsigned i = 0; i < 256; ++i) regs[i] = static_cast<uint8_t>(i ^ 0x5A);
    }
    unsigned char smbus_read(unsigned char address, unsigned char command) override {
        reads.emplace_back(address, command);
        return regs[command];
    }
    void smbus_write(unsigned char address, unsigned char command, unsigned char value) override {
        writes.emplace_back(address, command);
        regs[command] = value;
    }
};

class SmbusHost : public ::testing::Test {
protected:
    void SetUp() override {
        dbg.levels["sm_bus"] = 1;
        smb = new Smb(&dbg);
        smb->init(&bus);
        smb->reset();
    }
    void TearDown() override { smb->destroy(); }

    void out(unsigned offset, unsigned value) { bus.outp(static_cast<unsigned short>(kBase + offset), value, 1); }
    unsigned in(unsigned offset) { return bus.inp(static_cast<unsigned short>(kBase + offset), 1); }
    // One transaction as a BIOS issues it; returns the status it then polls.
    unsigned transact(unsigned address, bool read, unsigned command, unsigned protocol, unsigned data0 = 0) {
        out(Smb::kHostAddress, (address << 1) | (read ? 1 : 0));
        out(Smb::kHostCommand, command);
        out(Smb::kHostData0, data0);
        out(Smb::kHostControl, 0x40 | (protocol << 2));
        return in(Smb::kHostStatus);
    }
    unsigned spd_byte(unsigned command) {
        out(Smb::kHostStatus, 0xFF);
        EXPECT_EQ(transact(0x50, true, command, Smb::kByteData), 0x02u) << std::hex << command;
        return in(Smb::kHostData0);
    }

    RecordingDbg dbg;
    std::unique_ptr<RecordingBus> bus_holder = std::make_unique<RecordingBus>();
    RecordingBus& bus = *bus_holder;
    Smb* smb = nullptr;
};

// The module's bytes, read back with their JEDEC meaning.
TEST_F(SmbusHost, ByteDataReadsOfTheSpdGiveTheModuleDescription) {
    struct Case {
        unsigned byte, value;
        const char* meaning;
    } cases[] = {
        {0x00, 0x80, "128 bytes written"},    {0x01, 0x08, "256-byte device"},  {0x02, 0x04, "memory type SDRAM"},
        {0x03, 0x0C, "12 row address bits"}, {0x04, 0x09, "9 column bits"},    {0x05, 0x01, "one module bank"},
        {0x06, 0x40, "64-bit data width"},    {0x09, 0x75, "tCK 7.5 ns"},       {0x0D, 0x08, "x8 devices"},
        {0x11, 0x04, "4 internal banks"},     {0x12, 0x04, "CAS latency 3"},    {0x1F, 0x10, "64 MB per bank"},
        {0x3E, 0x12, "SPD revision 1.2"},     {0x3F, 0x9D, "checksum byte"},    {0x40, 0x00, "unused"},
        {0xC4, 0x6B, "vendor area"},          {0xC7, 0x00, "vendor area"},      {0xC8, 0xFF, "unprogrammed"},
        {0xFF, 0xFF, "last byte"},
    };
    for (const Case& c : cases) EXPECT_EQ(spd_byte(c.byte), c.value) << c.meaning;
    for (unsigned i = 0; i < spd::kSize; ++i) EXPECT_EQ(spd_byte(i), DIMM64_SPD_EEPROM[i]) << std::hex << i;
    EXPECT_TRUE(dbg.panics.empty());
}

// Every reset puts the same image back into all three module slots.
TEST_F(SmbusHost, ResetFillsTheThreeModuleSlots) {
    for (int slot = 0; slot < Smb::kModuleSlots; ++slot) EXPECT_EQ(smb->spd_slot(slot), DIMM64_SPD_EEPROM);
    EXPECT_TRUE(dbg.logged("SMBus::reset: internal and PCI registers have been reset\n"));
}

TEST_F(SmbusHost, StatusAfterTransactionsAndWriteOneToClear) {
    // From a cleared status: done (bit 1), not busy (bit 0).
    EXPECT_EQ(transact(0x50, true, 0x02, Smb::kByteData), 0x02u);
    EXPECT_EQ(in(Smb::kHostData0), 0x04u);
    out(Smb::kHostStatus, 0xFF);
    EXPECT_EQ(in(Smb::kHostStatus), 0x00u);

    // No slave at 51h: device error, and the data register keeps what it had.
    out(Smb::kHostData0, 0x33);
    out(Smb::kHostAddress, 0xA3);
    out(Smb::kHostCommand, 0x02);
    out(Smb::kHostControl, 0x48);
    EXPECT_EQ(in(Smb::kHostStatus), 0x04u);
    EXPECT_EQ(in(Smb::kHostData0), 0x33u);

    // A following good transaction sets bit 1 but leaves the uncleared error.
    EXPECT_EQ(transact(0x50, true, 0x3F, Smb::kByteData), 0x06u);
    EXPECT_EQ(in(Smb::kHostData0), 0x9Du);

    // Bits 1, 2, 3, 4 and 7 clear only where a 1 is written; 0, 5, 6 ignore writes.
    out(Smb::kHostStatus, 0x61);
    EXPECT_EQ(in(Smb::kHostStatus), 0x06u);
    out(Smb::kHostStatus, 0x04);
    EXPECT_EQ(in(Smb::kHostStatus), 0x02u);
    out(Smb::kHostStatus, 0x02);
    EXPECT_EQ(in(Smb::kHostStatus), 0x00u);
    EXPECT_TRUE(dbg.logged("SMBus::execute_smbus_transaction: addr = 51, cmd = 02, protocol = 02, rw = 01 "
                           "(Byte_Data READ) [33:00]\n"));
}

TEST_F(SmbusHost, HostControlKeepsItsDefinedBitsAndDoesNotShowStart) {
    out(Smb::kHostControl, 0xA3);  // bits 7 and 5 are not kept; no start
    EXPECT_EQ(in(Smb::kHostControl), 0x03u);
    EXPECT_EQ(in(Smb::kHostStatus), 0x00u);
    out(Smb::kHostAddress, 0xA1);
    out(Smb::kHostCommand, 0x02);
    out(Smb::kHostControl, 0xC8);  // start with bit 7: byte data still runs
    EXPECT_EQ(in(Smb::kHostControl), 0x48u);
    EXPECT_EQ(in(Smb::kHostData0), 0x04u);
}

// What each protocol does at the SPD address, at an empty address, and the codes the
// controller has no protocol for.
TEST_F(SmbusHost, ProtocolsAgainstTheSpdAndAnEmptyAddress) {
    struct Case {
        unsigned address;
        bool read;
        unsigned protocol;
        unsigned status;
    } cases[] = {
        {0x50, false, Smb::kQuick, 0x02},    {0x50, true, Smb::kQuick, 0x02},     {0x51, false, Smb::kQuick, 0x04},
        {0x50, false, Smb::kByte, 0x02},     {0x51, true, Smb::kByte, 0x04},      {0x50, true, Smb::kByteData, 0x02},
        {0x50, false, Smb::kByteData, 0x04},  // the SPD takes no writes
        {0x50, true, Smb::kWordData, 0x04},   // nor word reads
        {0x50, true, Smb::kBlock, 0x04},      {0x50, true, 4, 0x04},               {0x50, true, 6, 0x04},
        {0x50, true, 7, 0x04},
    };
    for (const Case& c : cases) {
        out(Smb::kHostStatus, 0xFF);
        EXPECT_EQ(transact(c.address, c.read, 0x02, c.protocol, 4), c.status)
            << std::hex << c.address << " " << c.read << " " << c.protocol;
    }
    EXPECT_EQ(smb->block_remaining(), 0u);
    EXPECT_TRUE(dbg.panics.empty());
}

// Send byte sets the EEPROM's register pointer; receive byte reads there and walks on.
// A byte-data read leaves the pointer one past the byte it read (24C02-type EEPROM).
TEST_F(SmbusHost, SendAndReceiveByteWalkTheSpd) {
    EXPECT_EQ(transact(0x50, false, 0x3E, Smb::kByte), 0x02u);
    std::vector<unsigned> got;
    for (int i = 0; i < 3; ++i) {
        out(Smb::kHostStatus, 0xFF);
        EXPECT_EQ(transact(0x50, true, 0x00, Smb::kByte), 0x02u);
        got.push_back(in(Smb::kHostData0));
    }
    EXPECT_EQ(got, (std::vector<unsigned>{0x12, 0x9D, 0x00}));
    EXPECT_EQ(spd_byte(0x02), 0x04u);
    out(Smb::kHostStatus, 0xFF);
    EXPECT_EQ(transact(0x50, true, 0x77, Smb::kByte), 0x02u);
    EXPECT_EQ(in(Smb::kHostData0), 0x0Cu);
}

TEST_F(SmbusHost, RegisterDeviceAt69h) {
    out(Smb::kHostStatus, 0xFF);
    EXPECT_EQ(transact(0x69, true, 0x07, Smb::kByteData), 0x02u);
    EXPECT_EQ(in(Smb::kHostData0), 0x28u);
    EXPECT_EQ(transact(0x69, true, 0x06, Smb::kByteData), 0x02u);
    EXPECT_EQ(in(Smb::kHostData0), 0x01u);
    EXPECT_EQ(transact(0x69, false, 0x10, Smb::kByteData, 0xA5), 0x02u);
    EXPECT_EQ(transact(0x69, true, 0x10, Smb::kByteData), 0x02u);
    EXPECT_EQ(in(Smb::kHostData0), 0xA5u);
    EXPECT_EQ(transact(0x69, true, 0x20, Smb::kByteData), 0x02u);
    EXPECT_EQ(in(Smb::kHostData0), 0x00u);
}

TEST_F(SmbusHost, WordDataReachesBothRegistersOfARegisteredSlave) {
    FakeSlave slave;
    smb->register_smbus_device(&slave, 0x2C);
    EXPECT_EQ(transact(0x2C, true, 0x41, Smb::kWordData), 0x02u);
    EXPECT_EQ(in(Smb::kHostData0), 0x41u ^ 0x5A);
    EXPECT_EQ(in(Smb::kHostData1), 0x42u ^ 0x5A);
    out(Smb::kHostData1, 0xBE);
    out(Smb::kHostStatus, 0xFF);
    EXPECT_EQ(transact(0x2C, false, 0xFF, Smb::kWordData, 0xEF), 0x02u);
    EXPECT_EQ(slave.regs[0xFF], 0xEF);
    EXPECT_EQ(slave.regs[0x00], 0xBE);  // the second register wraps to 00h
    EXPECT_EQ(slave.writes, (std::vector<std::pair<unsigned, unsigned>>{{0x2C, 0xFF}, {0x2C, 0x00}}));
    smb->unregister_smbus_device(&slave, 0x2C);
}

// A block of 40 moves 32 bytes, one per status read: 31 reads show byte done, the
// 32nd byte done and completion. Reading HostControl restarts the index.
TEST_F(SmbusHost, BlockReadMovesOneBytePerStatusRead) {
    FakeSlave slave;
    smb->register_smbus_device(&slave, 0x2C);
    out(Smb::kHostAddress, (0x2C << 1) | 1);
    out(Smb::kHostCommand, 0x10);
    out(Smb::kHostData0, 40);
    out(Smb::kHostControl, 0x40 | (Smb::kBlock << 2));
    EXPECT_TRUE(slave.reads.empty());  // nothing moves before the first status read
    for (unsigned i = 0; i < 32; ++i) {
        const unsigned status = in(Smb::kHostStatus);
        EXPECT_EQ(status, i < 31 ? 0x80u : 0x82u) << i;
        EXPECT_EQ(in(Smb::kBlockData), (0x10u + i) ^ 0x5A) << i;
    }
    EXPECT_EQ(slave.reads.size(), 32u);
    EXPECT_EQ(in(Smb::kHostStatus), 0x82u);
    EXPECT_EQ(slave.reads.size(), 32u);
    smb->unregister_smbus_device(&slave, 0x2C);
}

TEST_F(SmbusHost, BlockWriteSendsBlockDataAndHostControlReadRestartsTheIndex) {
    FakeSlave slave;
    smb->register_smbus_device(&slave, 0x2C);
    out(Smb::kHostAddress, 0x2C << 1);
    out(Smb::kHostCommand, 0x80);
    out(Smb::kHostData0, 4);
    out(Smb::kHostControl, 0x40 | (Smb::kBlock << 2));
    out(Smb::kBlockData, 0x11);
    in(Smb::kHostStatus);
    out(Smb::kBlockData, 0x22);
    in(Smb::kHostStatus);
    in(Smb::kHostControl);  // back to the start of the block
    out(Smb::kBlockData, 0x33);
    in(Smb::kHostStatus);
    out(Smb::kBlockData, 0x44);
    EXPECT_EQ(in(Smb::kHostStatus), 0x82u);
    EXPECT_EQ(slave.regs[0x80], 0x33);
    EXPECT_EQ(slave.regs[0x81], 0x44);
    EXPECT_EQ(smb->block_remaining(), 0u);
    smb->unregister_smbus_device(&slave, 0x2C);
}

TEST_F(SmbusHost, BlockOfZeroBytesIsRefusedAndANewTransactionEndsABlock) {
    FakeSlave slave;
    smb->register_smbus_device(&slave, 0x2C);
    EXPECT_EQ(transact(0x2C, true, 0, Smb::kBlock, 0), 0x04u);
    out(Smb::kHostStatus, 0xFF);
    EXPECT_EQ(transact(0x2C, true, 0, Smb::kBlock, 8), 0x80u);
    EXPECT_EQ(smb->block_remaining(), 7u);
    out(Smb::kHostStatus, 0xFF);
    EXPECT_EQ(transact(0x50, true, 0x02, Smb::kByteData), 0x02u);
    EXPECT_EQ(smb->block_remaining(), 0u);
    EXPECT_EQ(in(Smb::kHostStatus), 0x02u);
    EXPECT_EQ(slave.reads.size(), 1u);
    smb->unregister_smbus_device(&slave, 0x2C);
}

// A slave that leaves the bus in the middle of a block is not reached again.
TEST_F(SmbusHost, UnregisteringASlaveEndsItsBlockTransfer) {
    auto slave = std::make_unique<FakeSlave>();
    smb->register_smbus_device(slave.get(), 0x2C);
    transact(0x2C, true, 0, Smb::kBlock, 8);
    smb->unregister_smbus_device(slave.get(), 0x2C);
    slave.reset();
    EXPECT_EQ(smb->block_remaining(), 0u);
    in(Smb::kHostStatus);
    in(Smb::kHostStatus);
    EXPECT_TRUE(dbg.panics.empty());
}

TEST_F(SmbusHost, RegisteringOverAnOccupiedAddressOrUnregisteringAStrangerPanics) {
    FakeSlave a, b;
    smb->register_smbus_device(&a, 0x2C);
    smb->register_smbus_device(&b, 0x2C);
    ASSERT_EQ(dbg.panics.size(), 1u);
    EXPECT_EQ(dbg.panics[0], "Ci815EP_SMBusController_2443::register_smbus_device: $$$ TEMP $$$ :(");
    EXPECT_EQ(smb->smbus_device(0x2C), &a);
    smb->unregister_smbus_device(&b, 0x2C);
    ASSERT_EQ(dbg.panics.size(), 2u);
    EXPECT_EQ(dbg.panics[1], "Ci815EP_SMBusController_2443::unregister_smbus_device: $$$ TEMP $$$ :(");
    EXPECT_EQ(smb->smbus_device(0x2C), &a);
    smb->unregister_smbus_device(&a, 0x2C);
    EXPECT_EQ(smb->smbus_device(0x2C), nullptr);
}

TEST_F(SmbusHost, UndefinedOffsetsPanicReadAllOnesAndChangeNothing) {
    transact(0x50, true, 0x02, Smb::kByteData);
    for (unsigned offset : {1u, 8u, 9u, 12u, 15u}) {
        const size_t before = dbg.panics.size();
        EXPECT_EQ(in(offset), 0xFFu) << offset;
        out(offset, 0x5A);
        ASSERT_EQ(dbg.panics.size(), before + 2) << offset;
    }
    EXPECT_EQ(dbg.panics[0], "SMBus::io_read [5001]: default: val = 0xFFFFFFFF, io_len = 1\n");
    EXPECT_EQ(dbg.panics[1], "SMBus::io_write[5001]: default: value = 5A, len = 1\n");
    EXPECT_EQ(in(Smb::kHostStatus), 0x02u);
    EXPECT_EQ(in(Smb::kHostData0), 0x04u);
}

// One dword write fills HostControl, HostCommand, HostAddress and HostData0; the start
// bit sees the other three bytes of the same write.
TEST_F(SmbusHost, WideAccessesCoverConsecutiveRegisters) {
    bus.outp(kBase + Smb::kHostControl, 0x00A13F48u, 4);
    EXPECT_EQ(in(Smb::kHostStatus), 0x02u);
    EXPECT_EQ(in(Smb::kHostData0), 0x9Du);
    out(Smb::kHostData1, 0x42);
    EXPECT_EQ(bus.inp(kBase + Smb::kHostData0, 2), 0x429Du);
    EXPECT_TRUE(dbg.panics.empty());
}

TEST_F(SmbusHost, DestroyGivesBackThePorts) {
    EXPECT_EQ(bus.readers[kBase], smb);
    EXPECT_EQ(bus.writers[kBase + 15], smb);
    smb->destroy();
    smb = nullptr;
    for (unsigned i = 0; i < Smb::kIoPorts; ++i) {
        EXPECT_EQ(bus.readers[kBase + i], nullptr);
        EXPECT_EQ(bus.writers[kBase + i], nullptr);
    }
    smb = new Smb(&dbg);  // for TearDown
}

}  // namespace
