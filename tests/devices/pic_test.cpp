// The cascaded 8259A pair against the Intel 8259A datasheet (ICW/OCW formats, the
// fully nested mode, EOI forms, rotation, special masks, poll) and the PC/AT wiring.
#include <gtest/gtest.h>

#include "devices/pic/pic.h"
#include "devices/support/fake_bus.h"

namespace {

class PicTest : public ::testing::Test {
protected:
    void SetUp() override {
        pic = new CPic(&rig.vdbg, g_vm_options);
        pic->init(&rig.bus);
        rig.bus.pic = pic;
    }
    void TearDown() override { pic->destroy(); }

    // The initialisation every PC BIOS performs: edge-triggered cascade, ICW4 for an
    // 80x86, vectors 08h and 70h, slave on IR2, then the masks.
    void bios_init(uint8_t master_icw4 = 0x01, uint8_t slave_icw4 = 0x01) {
        out8(rig.bus, 0x20, 0x11);
        out8(rig.bus, 0x21, 0x08);
        out8(rig.bus, 0x21, 0x04);
        out8(rig.bus, 0x21, master_icw4);
        out8(rig.bus, 0xA0, 0x11);
        out8(rig.bus, 0xA1, 0x70);
        out8(rig.bus, 0xA1, 0x02);
        out8(rig.bus, 0xA1, slave_icw4);
        out8(rig.bus, 0x21, 0x00);
        out8(rig.bus, 0xA1, 0x00);
    }
    unsigned intr() const { return rig.machine->intr; }
    unsigned isr(unsigned short cmd_port) {
        out8(rig.bus, cmd_port, 0x0B);
        unsigned v = in8(rig.bus, cmd_port);
        out8(rig.bus, cmd_port, 0x0A);
        return v;
    }

    MachineRig rig;
    CPic* pic = nullptr;
};

TEST_F(PicTest, PowerOnStateMasksEverythingWithAtVectors) {
    EXPECT_EQ(in8(rig.bus, 0x21), 0xFFu);
    EXPECT_EQ(in8(rig.bus, 0xA1), 0xFFu);
    EXPECT_EQ(pic->master().interrupt_offset, 0x08);
    EXPECT_EQ(pic->slave().interrupt_offset, 0x70);
    pic->trigger_irq(0);
    EXPECT_EQ(intr(), 0u) << "a masked request must not reach INTR";
    EXPECT_EQ(in8(rig.bus, 0x20), 0x01u) << "but it is latched in IRR";
    EXPECT_STREQ(pic->get_name(), "Programmable Interrupt Controller");
}

TEST_F(PicTest, TimerInterruptIsLatchedUntilEndOfInterrupt) {
    bios_init();
    out8(rig.bus, 0x21, 0xFE);
    pic->trigger_irq(0);
    EXPECT_EQ(intr(), 1u);
    EXPECT_EQ(pic->IAC(), 0x08);
    EXPECT_EQ(intr(), 0u);
    EXPECT_EQ(isr(0x20), 0x01u);
    pic->trigger_irq(0);
    EXPECT_EQ(intr(), 0u) << "IR0 in service blocks IR0 (fully nested mode)";
    EXPECT_EQ(in8(rig.bus, 0x20), 0x01u);
    out8(rig.bus, 0x20, 0x20);  // non-specific EOI
    EXPECT_EQ(isr(0x20), 0x00u);
    EXPECT_EQ(intr(), 1u);
    EXPECT_EQ(pic->IAC(), 0x08);
}

TEST_F(PicTest, SlaveInterruptGoesThroughTheCascadeAndNeedsTwoEois) {
    bios_init();
    pic->trigger_irq(12);
    EXPECT_EQ(intr(), 1u);
    EXPECT_EQ(pic->IAC(), 0x74);
    EXPECT_EQ(isr(0x20), 0x04u);
    EXPECT_EQ(isr(0xA0), 0x10u);
    out8(rig.bus, 0xA0, 0x20);
    EXPECT_EQ(isr(0xA0), 0x00u);
    EXPECT_EQ(isr(0x20), 0x04u);
    out8(rig.bus, 0x20, 0x62);  // specific EOI for IR2
    EXPECT_EQ(isr(0x20), 0x00u);
}

// Fully nested mode (datasheet, "Fully Nested Mode"): while an IS bit is set, requests
// of the same or lower priority are inhibited and higher ones are let through.
TEST_F(PicTest, InServiceLevelBlocksItselfAndLowerLevels) {
    struct Case {
        unsigned in_service;  // the IRQ acknowledged first
        unsigned request;     // then this one is raised
        uint8_t master_icw4;
        bool delivered;
        uint8_t vector;
    };
    const Case cases[] = {
        {3, 3, 0x01, false, 0}, {3, 5, 0x01, false, 0}, {3, 1, 0x01, true, 0x09},
        {0, 1, 0x01, false, 0},
        // Slave level 3 (IRQ 11) in service: the master's IR2 is in service too, so
        // even IRQ 10 waits in fully nested mode ...
        {11, 10, 0x01, false, 0}, {11, 12, 0x01, false, 0},
        // ... and reaches the processor when the master runs in special fully nested
        // mode (ICW4 bit 4), which exists for that purpose.
        {11, 10, 0x11, true, 0x72}, {11, 12, 0x11, false, 0}, {11, 1, 0x01, true, 0x09},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "IRQ " << c.in_service << " in service, IRQ "
                                          << c.request << " raised, ICW4 " << int(c.master_icw4));
        bios_init(c.master_icw4);
        pic->trigger_irq(c.in_service);
        pic->IAC();
        pic->trigger_irq(c.request);
        EXPECT_EQ(intr(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            EXPECT_EQ(pic->IAC(), c.vector);
        }
    }
}

TEST_F(PicTest, LoweringALineWithdrawsOnlyAMaskedRequest) {
    bios_init();
    pic->trigger_irq(4);
    pic->untrigger_irq(4);
    EXPECT_EQ(intr(), 1u) << "an unmasked request stays latched";
    EXPECT_EQ(pic->IAC(), 0x0C);
    out8(rig.bus, 0x20, 0x20);

    out8(rig.bus, 0x21, 0x10);
    pic->trigger_irq(4);
    pic->untrigger_irq(4);
    EXPECT_EQ(in8(rig.bus, 0x20), 0x00u);
    out8(rig.bus, 0x21, 0x00);
    EXPECT_EQ(intr(), 0u);
}

TEST_F(PicTest, MaskingKeepsTheRequestAndUnmaskingDeliversIt) {
    bios_init();
    out8(rig.bus, 0x21, 0x02);
    pic->trigger_irq(1);
    EXPECT_EQ(intr(), 0u);
    out8(rig.bus, 0x21, 0x00);
    EXPECT_EQ(intr(), 1u);
    EXPECT_EQ(pic->IAC(), 0x09);
}

TEST_F(PicTest, Icw1ClearsMaskRequestsAndInService) {
    bios_init();
    out8(rig.bus, 0x21, 0xB8);
    pic->trigger_irq(0);
    pic->IAC();
    pic->trigger_irq(1);
    // Datasheet, ICW1: "the interrupt mask register is cleared", the edge-sense
    // circuit reset, status read set to IRR.
    out8(rig.bus, 0x20, 0x11);
    EXPECT_EQ(in8(rig.bus, 0x21), 0x00u);
    EXPECT_EQ(in8(rig.bus, 0x20), 0x00u);
    EXPECT_EQ(isr(0x20), 0x00u);
    EXPECT_EQ(intr(), 0u);
    out8(rig.bus, 0x21, 0x20);  // ICW2 -> vectors 20h
    out8(rig.bus, 0x21, 0x04);
    out8(rig.bus, 0x21, 0x01);
    out8(rig.bus, 0x21, 0xFA);  // now OCW1
    EXPECT_EQ(in8(rig.bus, 0x21), 0xFAu);
    pic->trigger_irq(0);
    EXPECT_EQ(pic->IAC(), 0x20);
}

TEST_F(PicTest, Ocw3SelectsTheRegisterReadOnTheCommandPort) {
    bios_init();
    out8(rig.bus, 0x21, 0xFF);
    pic->trigger_irq(5);
    out8(rig.bus, 0x21, 0x00);
    pic->IAC();
    pic->trigger_irq(7);
    out8(rig.bus, 0x20, 0x0B);
    EXPECT_EQ(in8(rig.bus, 0x20), 0x20u);
    EXPECT_EQ(in8(rig.bus, 0x20), 0x20u) << "the selection persists";
    out8(rig.bus, 0x20, 0x0A);
    EXPECT_EQ(in8(rig.bus, 0x20), 0x80u);
    out8(rig.bus, 0x20, 0x08);  // RR = 0: no change
    EXPECT_EQ(in8(rig.bus, 0x20), 0x80u);
}

TEST_F(PicTest, SpecificPriorityAndRotationReorderRequests) {
    bios_init();
    out8(rig.bus, 0x21, 0xFF);
    pic->trigger_irq(1);
    pic->trigger_irq(5);
    out8(rig.bus, 0x20, 0xC3);  // set priority: IR3 lowest, IR4 highest
    out8(rig.bus, 0x21, 0x00);
    EXPECT_EQ(pic->IAC(), 0x0D) << "IR5 now outranks IR1";
    out8(rig.bus, 0x20, 0xA0);  // rotate on non-specific EOI: IR5 becomes lowest
    EXPECT_EQ(isr(0x20), 0x00u);
    pic->trigger_irq(5);
    EXPECT_EQ(pic->IAC(), 0x09) << "IR1 (pending) now outranks IR5";
    out8(rig.bus, 0x20, 0xE1);  // rotate on specific EOI 1: IR1 lowest
    EXPECT_EQ(pic->IAC(), 0x0D);
}

TEST_F(PicTest, AutomaticEoiLeavesNothingInService) {
    bios_init(0x03);
    pic->trigger_irq(3);
    EXPECT_EQ(pic->IAC(), 0x0B);
    EXPECT_EQ(isr(0x20), 0x00u);
    pic->trigger_irq(3);
    EXPECT_EQ(intr(), 1u);
}

TEST_F(PicTest, PollCommandReturnsAndAcknowledgesTheHighestRequest) {
    bios_init();
    pic->trigger_irq(6);
    pic->trigger_irq(4);
    out8(rig.bus, 0x20, 0x0C);  // OCW3 with P = 1
    EXPECT_EQ(in8(rig.bus, 0x20), 0x84u);
    EXPECT_EQ(isr(0x20), 0x10u);
    out8(rig.bus, 0x20, 0x0C);
    EXPECT_EQ(in8(rig.bus, 0x20), 0x00u) << "IR6 is blocked by IR4 in service";
    out8(rig.bus, 0x20, 0x20);
    out8(rig.bus, 0x20, 0x0C);
    EXPECT_EQ(in8(rig.bus, 0x21), 0x86u) << "the poll word comes on the next read of either port";
}

TEST_F(PicTest, SpecialMaskModeLetsLowerLevelsThrough) {
    bios_init();
    pic->trigger_irq(3);
    EXPECT_EQ(pic->IAC(), 0x0B);
    out8(rig.bus, 0x21, 0x08);  // the handler masks its own level ...
    out8(rig.bus, 0x20, 0x68);  // ... and sets special mask mode
    pic->trigger_irq(5);
    EXPECT_EQ(intr(), 1u);
    EXPECT_EQ(pic->IAC(), 0x0D);
    out8(rig.bus, 0x20, 0x48);  // reset special mask mode
    pic->trigger_irq(6);
    EXPECT_EQ(intr(), 0u) << "fully nested again: IR3 in service blocks IR6";
}

TEST_F(PicTest, AcknowledgeWithNothingPendingGivesSpuriousIr7) {
    bios_init();
    EXPECT_EQ(pic->IAC(), 0x0F);
    EXPECT_EQ(isr(0x20), 0x00u);
    // A slave request that is masked between INTR and INTA: the master still answers
    // on IR2 and the slave gives its own IR7 vector.
    pic->trigger_irq(9);
    out8(rig.bus, 0xA1, 0x02);
    EXPECT_EQ(intr(), 0u);
    out8(rig.bus, 0xA1, 0x00);
    EXPECT_EQ(pic->IAC(), 0x71);
}

TEST_F(PicTest, WideAccessesPanicAndActOnTheLowByte) {
    bios_init();
    rig.bus.outp(0x21, 0x12FE, 2);
    ASSERT_EQ(rig.vdbg.panics.size(), 1u);
    EXPECT_EQ(rig.vdbg.panics[0], "pic::io_write[21]: unsupported io_len = 2\n");
    EXPECT_EQ(in8(rig.bus, 0x21), 0xFEu);
}

TEST_F(PicTest, NonX86Icw4Panics) {
    out8(rig.bus, 0x20, 0x11);
    out8(rig.bus, 0x21, 0x08);
    out8(rig.bus, 0x21, 0x04);
    out8(rig.bus, 0x21, 0x00);
    ASSERT_EQ(rig.vdbg.panics.size(), 1u);
    EXPECT_EQ(rig.vdbg.panics[0], "pic[master]::io_write[21]: init command 4 = 00 -- not 80x86 mode\n");
    out8(rig.bus, 0x21, 0xAA);
    EXPECT_EQ(in8(rig.bus, 0x21), 0xAAu) << "initialisation is over";
}

}  // namespace
