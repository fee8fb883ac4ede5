// The 8237A pair against its datasheet register map (address/count through the byte
// pointer flip-flop, mode, masks, status, master clear) and the PC page registers,
// with the DREQ/HRQ/HLDA handshake moving bytes between a device and memory.
#include <gtest/gtest.h>

#include <vector>

#include "devices/dma/dma.h"
#include "devices/support/fake_bus.h"
#include "support/test_device.h"

namespace {

// A DMA slave: supplies a counting byte pattern, records what it receives and
// whether the machine's TC line was up during each cycle.
class DmaSlave final : public TestDevice {
public:
    // Device-to-memory cycle. It records whether TC was up and returns a counting byte, so the
    // n-th byte transferred is n mod 256.
    unsigned char dma_write() override {
        tc.push_back(g_machine->tc != 0);
        return next++;
    }
    // Memory-to-device cycle. It records TC and keeps the byte.
    void dma_read(unsigned char value) override {
        tc.push_back(g_machine->tc != 0);
        received.push_back(value);
    }
    const char* get_name() const override { return "DMA slave"; }

    uint8_t next = 0;
    std::vector<bool> tc;
    std::vector<uint8_t> received;
};

class DmaTest : public ::testing::Test {
protected:
    // The rig's bus gets the controller so that drq and raise_hlda reach it. Channels 2 and 5
    // share the one slave, and so share a single byte counter.
    void SetUp() override {
        dma = new CDma(&rig.vdbg, g_vm_options);
        dma->init(&rig.bus);
        rig.bus.dma = dma;
        dma->set_channel_device(2, &slave);
        dma->set_channel_device(5, &slave);
    }
    void TearDown() override { dma->destroy(); }

    // What the floppy BIOS code does: mask, clear flip-flop, mode, address, page,
    // count, unmask.
    void program_channel2(uint8_t mode, uint8_t page, uint16_t address, uint16_t count) {
        // 06h masks channel 2 while it is programmed and 02h unmasks it at the end, as
        // MaskedChannelRequestsNothing checks.
        out8(rig.bus, 0x0A, 0x06);
        // Any write to 0Ch clears the byte-pointer flip-flop, so the next address byte is taken as
        // the low byte.
        out8(rig.bus, 0x0C, 0x00);
        out8(rig.bus, 0x0B, mode);
        out8(rig.bus, 0x04, address & 0xFF);
        out8(rig.bus, 0x04, address >> 8);
        out8(rig.bus, 0x81, page);
        out8(rig.bus, 0x05, count & 0xFF);
        out8(rig.bus, 0x05, count >> 8);
        out8(rig.bus, 0x0A, 0x02);
    }
    // HRQ is the controller's hold request. Each raise_hlda in the loops below grants it for one
    // cycle.
    unsigned hrq() const { return rig.machine->hrq; }

    MachineRig rig;
    CDma* dma = nullptr;
    DmaSlave slave;
};

TEST_F(DmaTest, PowerOnStateIsMaskedAndIdle) {
    // All four mask bits of the first controller are set and its status is zero.
    EXPECT_EQ(in8(rig.bus, 0x0F) & 0x0Fu, 0x0Fu);
    EXPECT_EQ(in8(rig.bus, 0x08), 0x00u);
    EXPECT_STREQ(dma->get_name(), "Direct Memory Access Controller");
    EXPECT_EQ(rig.bus.writers[0x8E], nullptr) << "8Eh is not a DMA port";
    EXPECT_EQ(rig.bus.writers[0x80], nullptr) << "80h is the POST code port";
}

TEST_F(DmaTest, AddressAndCountGoThroughTheFlipFlop) {
    out8(rig.bus, 0x0C, 0);
    out8(rig.bus, 0x02, 0x34);
    out8(rig.bus, 0x02, 0x12);
    out8(rig.bus, 0x03, 0xFF);
    out8(rig.bus, 0x03, 0x01);
    // Both registers take the low byte first: 34h then 12h gives 1234h, and FFh then 01h gives
    // 01FFh.
    EXPECT_EQ(dma->channel(1).base_address, 0x1234);
    EXPECT_EQ(dma->channel(1).current_count, 0x01FF);
    // The read starts at the low byte again, because the four writes left the flip-flop back at 0.
    EXPECT_EQ(in8(rig.bus, 0x02), 0x34u);
    EXPECT_EQ(in8(rig.bus, 0x02), 0x12u);
    // A single address byte leaves the flip-flop at 1: the next count byte is taken
    // as a high byte.
    out8(rig.bus, 0x06, 0x99);
    out8(rig.bus, 0x07, 0x77);
    EXPECT_EQ(dma->channel(3).base_count, 0x7700);
    out8(rig.bus, 0x0C, 0);
    out8(rig.bus, 0x07, 0x55);
    EXPECT_EQ(dma->channel(3).base_count, 0x7755);
}

TEST_F(DmaTest, PageRegisterMap) {
    struct Case { uint16_t port; int channel; };
    const Case cases[] = {{0x87, 0}, {0x83, 1}, {0x81, 2}, {0x82, 3},
                          {0x8F, 4}, {0x8B, 5}, {0x89, 6}, {0x8A, 7}};
    for (const Case& c : cases) {
        // Each page register stores its own value, 40h plus the channel number, so a crossed map
        // shows up as a wrong value in a channel's page_reg.
        out8(rig.bus, c.port, 0x40 + c.channel);
        EXPECT_EQ(in8(rig.bus, c.port), 0x40u + c.channel);
    }
    // The unused ports in the page range still latch a byte and read it back.
    for (uint16_t spare : {0x84, 0x85, 0x86, 0x88, 0x8C, 0x8D}) {
        out8(rig.bus, spare, 0xEE);
        EXPECT_EQ(in8(rig.bus, spare), 0xEEu);
    }
    for (const Case& c : cases) EXPECT_EQ(dma->channel(c.channel).page_reg, 0x40 + c.channel);
}

TEST_F(DmaTest, FloppyReadOf512BytesEndsWithTerminalCount) {
    // Page 02h with address 0 is physical 20000h, and a count of 1FFh means 512 bytes.
    program_channel2(0x46, 0x02, 0x0000, 0x01FF);  // single, write to memory, channel 2
    rig.bus.drq(2, 1);
    EXPECT_EQ(hrq(), 1u);
    unsigned grants = 0;
    // In single mode each grant moves one byte. The loop ends when HRQ drops at terminal count,
    // with 1000 grants as a bound in case it never drops.
    while (hrq() && grants < 1000) {
        rig.bus.raise_hlda();
        ++grants;
    }
    EXPECT_EQ(grants, 512u) << "count + 1 bytes, then the channel masks itself";
    // Byte i holds i mod 256 from the slave's counter, and 20200h, one past the buffer, stays
    // zero.
    for (unsigned i = 0; i < 512; ++i) ASSERT_EQ(rig.bus.ram[0x20000 + i], static_cast<uint8_t>(i));
    EXPECT_EQ(rig.bus.ram[0x20200], 0);
    ASSERT_EQ(slave.tc.size(), 512u);
    EXPECT_TRUE(slave.tc.back()) << "TC is up during the last cycle";
    // Cycle 511 is the last, so entry 510 has TC low.
    EXPECT_FALSE(slave.tc[510]);
    EXPECT_EQ(rig.machine->tc, 0u);
    // 44h is the TC bit of channel 2 (04h) plus its request bit (40h). The request stays as long
    // as DREQ is held.
    EXPECT_EQ(in8(rig.bus, 0x08), 0x44u) << "TC 2, request 2 still raised by the device";
    EXPECT_EQ(in8(rig.bus, 0x08), 0x40u) << "reading clears the TC bits";
    EXPECT_EQ(in8(rig.bus, 0x0F) & 0x04u, 0x04u) << "terminal count masks the channel";
    // After 512 increments the address is 0200h, and the count has gone past 0 to FFFFh.
    EXPECT_EQ(dma->channel(2).current_address, 0x0200);
    EXPECT_EQ(dma->channel(2).current_count, 0xFFFF);
    rig.bus.drq(2, 0);
    // Dropping DREQ clears the request bit.
    EXPECT_EQ(in8(rig.bus, 0x08), 0x00u);
}

TEST_F(DmaTest, FloppyWriteReadsMemoryIntoTheDevice) {
    for (unsigned i = 0; i < 4; ++i) rig.bus.ram[0x7C00 + i] = static_cast<uint8_t>(0xA0 + i);
    // Mode 4Ah reads memory for the device, so the four bytes from 7C00h arrive in order.
    program_channel2(0x4A, 0x00, 0x7C00, 3);  // single, read from memory
    rig.bus.drq(2, 1);
    while (hrq()) rig.bus.raise_hlda();
    EXPECT_EQ(slave.received, (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));
}

TEST_F(DmaTest, MaskedChannelRequestsNothing) {
    program_channel2(0x46, 0x02, 0x0000, 0x000F);
    // Channel 2 is masked after programming. DREQ shows in the status, but HRQ stays low and a
    // grant transfers nothing.
    out8(rig.bus, 0x0A, 0x06);
    rig.bus.drq(2, 1);
    EXPECT_EQ(hrq(), 0u);
    rig.bus.raise_hlda();
    EXPECT_TRUE(slave.tc.empty());
    EXPECT_EQ(in8(rig.bus, 0x08), 0x40u) << "the request is still visible in the status";
    out8(rig.bus, 0x0A, 0x02);
    EXPECT_EQ(hrq(), 1u);
}

TEST_F(DmaTest, AutoinitReloadsAndKeepsTheChannelRunning) {
    // Mode 56h adds autoinitialise to 46h. Page 01h, address 1000h and count 3 make four bytes at
    // 11000h-11003h.
    program_channel2(0x56, 0x01, 0x1000, 3);
    rig.bus.drq(2, 1);
    for (int i = 0; i < 4; ++i) rig.bus.raise_hlda();
    // After four cycles the current address and count are reloaded from the base values.
    EXPECT_EQ(dma->channel(2).current_address, 0x1000);
    EXPECT_EQ(dma->channel(2).current_count, 3);
    EXPECT_EQ(hrq(), 1u) << "not masked at terminal count";
    for (int i = 0; i < 4; ++i) rig.bus.raise_hlda();
    // The slave's counter carries on, so the second round writes 4-7 and 11003h ends at 7.
    EXPECT_EQ(rig.bus.ram[0x11003], 7) << "the second round overwrites the buffer";
}

TEST_F(DmaTest, AddressDecrement) {
    // Mode 66h adds address decrement. Four bytes go from 5003h down to 5000h, with 0 at the top
    // and 3 at the bottom.
    program_channel2(0x66, 0x00, 0x5003, 3);
    rig.bus.drq(2, 1);
    while (hrq()) rig.bus.raise_hlda();
    EXPECT_EQ(rig.bus.ram[0x5003], 0);
    EXPECT_EQ(rig.bus.ram[0x5000], 3);
}

TEST_F(DmaTest, RequestAcross64KiBPanics) {
    // Page 01h, address F000h and count 1FFFh would run from 1F000h to 20FFFh, across the 64 KiB
    // line at 20000h, so the request panics.
    program_channel2(0x46, 0x01, 0xF000, 0x1FFF);
    rig.bus.drq(2, 1);
    ASSERT_EQ(rig.vdbg.panics.size(), 1u);
    EXPECT_EQ(rig.vdbg.panics[0], "dma: DMA request outside 64k boundary\n");
    // Count FFFh ends at 1FFFFh, the last byte before the line.
    program_channel2(0x46, 0x01, 0xF000, 0x0FFF);
    // DREQ is dropped and raised again, so the new programming is checked on a fresh request.
    rig.bus.drq(2, 0);
    rig.bus.drq(2, 1);
    EXPECT_EQ(rig.vdbg.panics.size(), 1u) << "exactly up to the boundary is fine";
}

TEST_F(DmaTest, WordChannelOfTheSecondController) {
    out8(rig.bus, 0xD8, 0);        // clear flip-flop
    out8(rig.bus, 0xD6, 0x45);     // channel 5: single, write to memory
    out8(rig.bus, 0xC4, 0x00);     // word address 8000h ...
    out8(rig.bus, 0xC4, 0x80);
    out8(rig.bus, 0x8B, 0x02);     // ... in the 128 KiB page 02h: byte address 30000h
    out8(rig.bus, 0xC6, 0x01);     // two words
    out8(rig.bus, 0xC6, 0x00);
    out8(rig.bus, 0xD4, 0x01);     // unmask channel 5
    // Two words are four bytes, 30000h-30003h, holding 0-3 from the slave's counter.
    rig.bus.drq(5, 1);
    while (hrq()) rig.bus.raise_hlda();
    EXPECT_EQ(rig.bus.ram[0x30000], 0);
    EXPECT_EQ(rig.bus.ram[0x30003], 3);
    EXPECT_EQ(in8(rig.bus, 0xD0), 0x22u) << "controller 2 status: TC and request of its channel 1";
}

TEST_F(DmaTest, ControllerDisableAndMaskCommands) {
    program_channel2(0x46, 0x02, 0x0000, 0x000F);
    // While disabled the controller ignores DREQ. Enabling it again lets the pending request raise
    // HRQ.
    out8(rig.bus, 0x08, 0x04);  // command: controller disable
    rig.bus.drq(2, 1);
    EXPECT_EQ(hrq(), 0u);
    out8(rig.bus, 0x08, 0x00);
    EXPECT_EQ(hrq(), 1u);
    // 0Fh to the all-mask port masks channels 0-3. 00h to 0Eh clears every mask, and master clear
    // sets them all again.
    out8(rig.bus, 0x0F, 0x0F);  // write all mask bits
    EXPECT_EQ(hrq(), 0u);
    out8(rig.bus, 0x0E, 0x00);  // clear mask register
    EXPECT_EQ(hrq(), 1u);
    out8(rig.bus, 0x0D, 0x00);  // master clear masks everything
    EXPECT_EQ(hrq(), 0u);
    EXPECT_EQ(in8(rig.bus, 0x0F) & 0x0Fu, 0x0Fu);
}

TEST_F(DmaTest, SoftwareRequestRunsTheChannel) {
    program_channel2(0x86, 0x03, 0x0000, 1);  // block mode
    // With no DREQ from the device, 06h to the request register asks for channel 2. In block mode
    // the transfer runs count + 1 = 2 bytes.
    out8(rig.bus, 0x09, 0x06);  // request channel 2
    EXPECT_EQ(hrq(), 1u);
    while (hrq()) rig.bus.raise_hlda();
    EXPECT_EQ(rig.bus.ram[0x30001], 1);
    EXPECT_EQ(in8(rig.bus, 0x08), 0x04u) << "TC set, software request cleared";
}

// A BIOS's DMA initialisation: master clear both, cascade mode for channel 4, verify
// mode on the others, unmask the cascade.
TEST_F(DmaTest, BiosInitSequence) {
    out8(rig.bus, 0x0D, 0);
    out8(rig.bus, 0xDA, 0);
    // C0h on the second controller's channel 0 is cascade mode, shown below by channel 4's
    // mode_type of 3.
    out8(rig.bus, 0xD6, 0xC0);
    // 40h | ch is single-mode verify on each channel, checked on channel 1 through mode_type 1 and
    // transfer_type 0.
    for (unsigned ch = 0; ch < 4; ++ch) out8(rig.bus, 0x0B, 0x40 | ch);
    for (unsigned ch = 1; ch < 4; ++ch) out8(rig.bus, 0xD6, 0x40 | ch);
    // Clearing the mask of the second controller's channel 0 enables the cascade, as bit 0 of port
    // DEh shows.
    out8(rig.bus, 0xD4, 0x00);
    out8(rig.bus, 0x08, 0x00);
    out8(rig.bus, 0xD0, 0x00);
    EXPECT_TRUE(rig.vdbg.panics.empty());
    EXPECT_EQ(dma->channel(4).mode_type, 3);
    EXPECT_EQ(dma->channel(1).mode_type, 1);
    EXPECT_EQ(dma->channel(1).transfer_type, 0);
    EXPECT_EQ(in8(rig.bus, 0xDE) & 0x01u, 0x00u);
}

}  // namespace
