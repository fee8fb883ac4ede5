// The 8042 keyboard controller (IBM PS/2 technical reference: status register,
// command byte, controller commands, output port), the keyboard and PS/2 mouse
// protocols, the serial delay and IRQ 1 / IRQ 12, for both controller variants.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "devices/keyboard/kbc.h"
#include "devices/support/fake_bus.h"
#include "vm/screen.h"

namespace {

// A screen that hands over queued key bytes when the keyboard polls it.
class FakeScreen final : public IScreenUI {
public:
    void handle_events(IKeyboard* keyboard) override {
        ++polls;
        while (!keys.empty()) {
            unsigned char b = keys.front();
            keys.pop_front();
            keyboard->put_scancode(&b, 1);
        }
    }
    void clear_screen() override {}
    void flush() override {}
    void graphics_tile_update(unsigned char*, unsigned, unsigned, unsigned, unsigned) override {}
    void graphics_update(unsigned char*, int, int) override {}
    unsigned palette_change(unsigned, unsigned, unsigned, unsigned) override { return 0; }
    void dimension_update(unsigned, unsigned) override {}
    void text_update(unsigned char*, unsigned char*, unsigned long, unsigned long, unsigned short, unsigned,
                     int, unsigned, int, int, int) override {}
    void set_text_charmap(unsigned char*) override {}
    void set_text_charbyte(unsigned short, unsigned char) override {}

    std::deque<unsigned char> keys;
    unsigned polls = 0;
};

class KbcFixture : public ::testing::Test {
protected:
    // Sets the global option before creating the controller because create_keyboard_controller is
    // also handed g_vm_options. Type 0 is used by KbcTest and MouseTest, and type 1 by AmiKbcTest.
    // If the ASSERT fails it returns from make with kbc still null, and TearDown then skips
    // destroy.
    void make(unsigned type) {
        g_vm_options.kbd_controller_type = type;
        kbc = create_keyboard_controller(type, &rig.vdbg, &screen, g_vm_options);
        ASSERT_NE(kbc, nullptr);
        kbc->init(&rig.bus);
    }
    void TearDown() override {
        if (kbc) kbc->destroy();
    }
    unsigned status() { return in8(rig.bus, 0x64); }
    // Waits (in 100 us ticks, at most 50 ms) for the output buffer, then reads it.
    int next_byte() {
        // Polls bit 0 (output buffer full) of status_byte() for at most 500 ticks of 100 us, which
        // is 50 ms of virtual time. Returns -1 if no byte arrives in that window, which the
        // overflow test relies on.
        for (int i = 0; i < 500; ++i) {
            if (kbc->status_byte() & 0x01) return static_cast<int>(in8(rig.bus, 0x60));
            rig.advance_usec(100);
        }
        return -1;
    }
    void command(uint8_t c) { out8(rig.bus, 0x64, c); }
    void data(uint8_t d) { out8(rig.bus, 0x60, d); }

    MachineRig rig;
    FakeScreen screen;
    CKbcBase* kbc = nullptr;
};

class KbcTest : public KbcFixture {
protected:
    void SetUp() override { make(0); }
};

// Status 18h has bits 3 and 4 set. The two bus lookups show that the controller registered itself
// for both the data port and the command port.
TEST_F(KbcTest, PowerOnStatusAndRegistrations) {
    EXPECT_EQ(status(), 0x18u) << "keylock (not inhibited) and command/data";
    EXPECT_STREQ(kbc->get_name(), "Keyboard Controller");
    EXPECT_STREQ(rig.bus.irq_names[1], "8042 Keyboard controller");
    EXPECT_EQ(rig.bus.readers[0x60], kbc);
    EXPECT_EQ(rig.bus.writers[0x64], kbc);
    // Type 2 yields no controller, even though the type-0 one was already built.
    EXPECT_EQ(create_keyboard_controller(2, &rig.vdbg, nullptr, g_vm_options), nullptr);
}

// Traces the serial delay. At 1900 us the buffer is still empty, at 2000 us the ACK is in it, and
// IRQ 1 is counted one 100 us tick later, at 2100 us.
TEST_F(KbcTest, KeyboardResetAnswersAckThenSelfTestPassed) {
    data(0xFF);
    rig.advance_usec(1900);
    EXPECT_EQ(status() & 0x01u, 0u) << "one serial delay (2000 us) first";
    rig.advance_usec(100);
    EXPECT_EQ(status() & 0x01u, 1u);
    EXPECT_EQ(rig.bus.irq_raised[1], 0u);
    rig.advance_usec(100);
    EXPECT_EQ(rig.bus.irq_raised[1], 1u) << "IRQ 1 on the tick after the byte arrives";
    EXPECT_EQ(in8(rig.bus, 0x60), 0xFAu);
    // next_byte advances time until AAh lands. It stops before the following tick, so the IRQ
    // count is still 1.
    EXPECT_EQ(next_byte(), 0xAA);
    EXPECT_EQ(rig.bus.irq_raised[1], 1u + 0u) << "not yet: the tick after arrival";
    rig.advance_usec(100);
    EXPECT_EQ(rig.bus.irq_raised[1], 2u);
    EXPECT_EQ(in8(rig.bus, 0x60), 0xAAu) << "an empty buffer repeats the last byte";
}

// AAh answers 55h and sets status bit 2. Command byte 67h has bits 0, 1, 2, 5 and 6 set.
TEST_F(KbcTest, SelfTestSetsTheSystemFlag) {
    command(0xAA);
    EXPECT_EQ(in8(rig.bus, 0x60), 0x55u);
    EXPECT_EQ(status() & 0x04u, 0x04u);
    command(0x20);
    EXPECT_EQ(in8(rig.bus, 0x60), 0x67u) << "IRQ 1 and 12 allowed, system flag, aux clock off, translation";
    // ABh (keyboard interface test) and A9h (auxiliary interface test) both answer 00h, meaning no
    // error.
    command(0xAB);
    EXPECT_EQ(in8(rig.bus, 0x60), 0x00u);
    command(0xA9);
    EXPECT_EQ(in8(rig.bus, 0x60), 0x00u);
}

TEST_F(KbcTest, CommandByteWrite) {
    // 74h clears IRQ bits 0 and 1 and sets bit 4, which holds back keyboard data. The scan code
    // therefore stays queued through 5000 us.
    command(0x60);
    data(0x74);  // no IRQs, system flag, both clocks off, translation
    command(0x20);
    EXPECT_EQ(in8(rig.bus, 0x60), 0x74u);
    kbc->put_scancode(reinterpret_cast<const unsigned char*>("\x1E"), 1);
    rig.advance_usec(5000);
    EXPECT_EQ(status() & 0x01u, 0u) << "keyboard clock disabled";
    // 44h clears bit 4 so the queued 1Eh comes out. Bit 0 is still clear, so no IRQ 1 is counted.
    command(0x60);
    data(0x44);  // keyboard clock on, IRQ 1 still off
    rig.advance_usec(5000);
    EXPECT_EQ(in8(rig.bus, 0x60), 0x1Eu);
    EXPECT_EQ(rig.bus.irq_raised[1], 0u);
}

TEST_F(KbcTest, OutputPortDrivesA20AndReset) {
    struct Case { uint8_t value; unsigned a20; int resets; };
    // In the output port, bit 1 drives A20 and bit 0 is reset, active low. DFh sets both bits: A20
    // on, no reset. DDh clears bit 1, so A20 turns off. DEh clears bit 0, so one CPU reset is
    // recorded while A20 comes back on. cpu_resets is cumulative across cases.
    for (Case c : {Case{0xDF, 1, 0}, Case{0xDD, 0, 0}, Case{0xDE, 1, 1}}) {
        command(0xD1);
        data(c.value);
        EXPECT_EQ(rig.bus.a20, c.a20) << int(c.value);
        EXPECT_EQ(static_cast<int>(rig.bus.cpu_resets.size()), c.resets) << int(c.value);
        // The controller's reset line is the processor's (INIT#): devices keep their state.
        EXPECT_EQ(rig.bus.pci_resets, 0) << int(c.value);
    }
    // D0h reads the output port back. Its low two bits are still 11b from DFh, the last value
    // written in the loop.
    command(0xD0);
    EXPECT_EQ(in8(rig.bus, 0x60) & 0x03u, 0x03u);
    // DDh and DFh sent as controller commands gate A20 directly, without a data byte.
    command(0xDD);
    EXPECT_EQ(rig.bus.a20, 0u);
    command(0xDF);
    EXPECT_EQ(rig.bus.a20, 1u);
}

TEST_F(KbcTest, PulseOutputPortResetsTheMachine) {
    // FEh pulses only bit 0, the reset line, so reset_signals becomes 1. FFh selects no bit to
    // pulse.
    command(0xFF);
    EXPECT_EQ(rig.bus.reset_signals, 0) << "FFh pulses nothing";
    command(0xFE);
    EXPECT_EQ(rig.bus.reset_signals, 1);
}

TEST_F(KbcTest, KeystrokesWaitWhileTheKeyboardIsDisabled) {
    // ADh disables the keyboard. The screen is still polled, but both bytes stay queued until AEh,
    // and then they drain in order.
    command(0xAD);
    screen.keys = {0x1E, 0x9E};
    rig.advance_usec(10'000);
    EXPECT_GT(screen.polls, 0u);
    EXPECT_EQ(status() & 0x01u, 0u);
    EXPECT_EQ(kbc->keyboard_queued(), 2u);
    command(0xAE);
    EXPECT_EQ(next_byte(), 0x1E);
    EXPECT_EQ(next_byte(), 0x9E);
}

TEST_F(KbcTest, SeventeenthScanCodeIsDropped) {
    std::vector<unsigned char> codes(17);
    for (unsigned i = 0; i < 17; ++i) codes[i] = static_cast<unsigned char>(0x10 + i);
    // The queue holds 16 bytes, so the 17th byte, 20h, is lost. After the 16 bytes come out, the
    // output buffer stays empty.
    kbc->put_scancode(codes.data(), 17);
    EXPECT_EQ(kbc->keyboard_queued(), 16u);
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(next_byte(), static_cast<int>(0x10 + i));
    EXPECT_EQ(next_byte(), -1);
}

TEST_F(KbcTest, KeyboardCommandsWithParameters) {
    // EDh (LEDs) and F3h (typematic) are each acked once for the command and once for their
    // parameter. F0h with 00h queries the scan code set and gets an ACK followed by 02h.
    data(0xED);
    EXPECT_EQ(next_byte(), 0xFA);
    data(0x07);
    EXPECT_EQ(next_byte(), 0xFA);
    data(0xF3);
    EXPECT_EQ(next_byte(), 0xFA);
    data(0x2B);
    EXPECT_EQ(next_byte(), 0xFA);
    data(0xF0);
    EXPECT_EQ(next_byte(), 0xFA);
    data(0x00);
    EXPECT_EQ(next_byte(), 0xFA);
    EXPECT_EQ(next_byte(), 0x02) << "scan code set 2";
    data(0xEE);
    EXPECT_EQ(next_byte(), 0xEE);
    // F2h is read straight from port 60h with no time advanced. Unlike the reset ACK, this answer
    // skips the serial delay.
    data(0xF2);
    EXPECT_EQ(in8(rig.bus, 0x60), 0xFAu) << "identify is answered at once";
    EXPECT_TRUE(rig.vdbg.panics.empty());
}

TEST_F(KbcTest, ControllerResponseWaitsBehindAFullOutputBuffer) {
    // 1Ch fills the output buffer after the 2000 us delay. The 55h self-test reply must then queue
    // behind it, and status bit 5 stays clear because both bytes are keyboard-side.
    kbc->put_scancode(reinterpret_cast<const unsigned char*>("\x1C"), 1);
    rig.advance_usec(2000);
    ASSERT_EQ(status() & 0x01u, 1u);
    command(0xAA);
    EXPECT_EQ(in8(rig.bus, 0x60), 0x1Cu);
    EXPECT_EQ(status() & 0x21u, 0x01u) << "the queued response is keyboard-side data";
    EXPECT_EQ(in8(rig.bus, 0x60), 0x55u);
}

class MouseTest : public KbcFixture {
protected:
    // The mouse option must be set before make so that the controller is built with the mouse. A8h
    // then enables the auxiliary interface.
    void SetUp() override {
        g_vm_options.kbd_mouse_enabled = 1;
        make(0);
        command(0xA8);
    }
    int mouse_byte() { return next_byte(); }
};

TEST_F(MouseTest, MovementPacketOnIrq12) {
    // D4h routes the next data byte to the mouse. F4h enables reporting, and its ACK appears at
    // once with status bits 0 and 5 set.
    command(0xD4);
    data(0xF4);
    EXPECT_EQ(status() & 0x21u, 0x21u) << "mouse data in the output buffer";
    EXPECT_EQ(in8(rig.bus, 0x60), 0xFAu);
    // The packet bytes arrive through the same output buffer. The first byte, 29h, has bits 0, 3
    // and 5 set, and -3 appears as FDh.
    kbc->mouse_motion(20, -3, 1);
    EXPECT_EQ(mouse_byte(), 0x29);
    EXPECT_EQ(mouse_byte(), 0x0A);
    EXPECT_EQ(mouse_byte(), 0xFD);
    rig.advance_usec(100);
    // The count of 4 is the ACK plus the three packet bytes. The last IRQ 12 needs one more 100 us
    // tick.
    EXPECT_EQ(rig.bus.irq_raised[12], 4u);
}

TEST_F(MouseTest, NoPacketsUntilTheGuestEnablesReporting) {
    // F4h was never sent, so the motion is discarded rather than queued.
    kbc->mouse_motion(5, 5, 0);
    EXPECT_EQ(kbc->mouse_queued(), 0u);
}

TEST_F(MouseTest, StatusRequestAndReset) {
    command(0xD4);
    // E8h with 03h sets the resolution. E9h answers ACK and then three status bytes, and the third
    // is 100 decimal. Reset (FFh) gives ACK, AAh, 00h, and identify (F2h) gives ACK, 00h. Every
    // byte is readable without advancing time.
    data(0xE8);
    EXPECT_EQ(in8(rig.bus, 0x60), 0xFAu);
    command(0xD4);
    data(0x03);
    EXPECT_EQ(in8(rig.bus, 0x60), 0xFAu);
    command(0xD4);
    data(0xE9);
    EXPECT_EQ(in8(rig.bus, 0x60), 0xFAu);
    EXPECT_EQ(in8(rig.bus, 0x60), 0x00u);
    EXPECT_EQ(in8(rig.bus, 0x60), 0x03u) << "8 counts/mm";
    EXPECT_EQ(in8(rig.bus, 0x60), 100u);
    command(0xD4);
    data(0xFF);
    EXPECT_EQ(in8(rig.bus, 0x60), 0xFAu);
    EXPECT_EQ(in8(rig.bus, 0x60), 0xAAu);
    EXPECT_EQ(in8(rig.bus, 0x60), 0x00u);
    command(0xD4);
    data(0xF2);
    EXPECT_EQ(in8(rig.bus, 0x60), 0xFAu);
    EXPECT_EQ(in8(rig.bus, 0x60), 0x00u) << "standard PS/2 mouse id";
}

TEST_F(MouseTest, WriteMouseOutputBuffer) {
    // D3h places the next data byte in the output buffer as mouse data, with bits 0 and 5 set. IRQ
    // 12 follows one tick later.
    command(0xD3);
    data(0x5A);
    EXPECT_EQ(status() & 0x21u, 0x21u);
    EXPECT_EQ(in8(rig.bus, 0x60), 0x5Au);
    rig.advance_usec(100);
    EXPECT_EQ(rig.bus.irq_raised[12], 1u);
}

class AmiKbcTest : public KbcFixture {
protected:
    void SetUp() override { make(1); }
};

TEST_F(AmiKbcTest, InputBufferStaysBusyForTwoStatusReads) {
    // On this variant, status bit 1 stays set for two status reads after a write and clears on the
    // third. The first data write therefore succeeds. The second comes with no status reads in
    // between and panics with the quoted text.
    command(0xAD);
    EXPECT_EQ(status() & 0x02u, 0x02u);
    EXPECT_EQ(status() & 0x02u, 0x02u);
    EXPECT_EQ(status() & 0x02u, 0x00u);
    data(0xF4);
    EXPECT_TRUE(rig.vdbg.panics.empty());
    data(0xF4);
    ASSERT_EQ(rig.vdbg.panics.size(), 1u) << "a write without waiting for the input buffer";
    EXPECT_EQ(rig.vdbg.panics[0], "KBD::io_write[60]: not ready for write\n");
}

TEST_F(KbcTest, PlainControllerNeverShowsInputBufferFull) {
    command(0xAD);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(status() & 0x02u, 0x00u);
}

TEST_F(AmiKbcTest, AmiCommands) {
    // wait_ready spins on status reads alone. On this controller those reads are what clear bit 1.
    auto wait_ready = [this] {
        while (status() & 0x02) {
        }
    };
    // A2h answers BBh. B8h makes the controller absorb the next three data bytes, so the command
    // byte read back is not taken from any of them.
    command(0xA2);
    wait_ready();
    EXPECT_EQ(in8(rig.bus, 0x60), 0xBBu);
    command(0xB8);
    wait_ready();
    for (uint8_t b : {0x11, 0x22, 0x33}) {
        data(b);
        wait_ready();
    }
    command(0x20);
    wait_ready();
    EXPECT_EQ(in8(rig.bus, 0x60), 0x63u) << "the three bytes after B8h were swallowed";
    EXPECT_TRUE(rig.vdbg.panics.empty());
}

// A BIOS's keyboard initialisation: controller self test, interface test, command
// byte, keyboard reset, set LEDs, enable scanning.
TEST_F(AmiKbcTest, BiosInitSequence) {
    // Both helpers wait for bit 1 to clear before each write, so the AMI variant never reports
    // "not ready for write" during the sequence.
    auto send_cmd = [this](uint8_t c) {
        while (status() & 0x02) {
        }
        command(c);
    };
    auto send_data = [this](uint8_t d) {
        while (status() & 0x02) {
        }
        data(d);
    };
    send_cmd(0xAA);
    EXPECT_EQ(next_byte(), 0x55);
    send_cmd(0xAB);
    EXPECT_EQ(next_byte(), 0x00);
    // 45h sets IRQ 1 enable, the system flag and translation, and keeps the keyboard clock on.
    send_cmd(0x60);
    send_data(0x45);
    send_data(0xFF);
    EXPECT_EQ(next_byte(), 0xFA);
    EXPECT_EQ(next_byte(), 0xAA);
    send_data(0xED);
    EXPECT_EQ(next_byte(), 0xFA);
    send_data(0x00);
    EXPECT_EQ(next_byte(), 0xFA);
    send_data(0xF4);
    EXPECT_EQ(next_byte(), 0xFA);
    EXPECT_TRUE(rig.vdbg.panics.empty());
    // Confirms that the keyboard's data bytes (FFh, EDh, 00h, F4h) were not taken as controller
    // parameters.
    EXPECT_EQ(kbc->command_byte(), 0x45);
    // The keys reach the controller only through FakeScreen polling while next_byte advances time.
    screen.keys = {0x1C, 0x9C};
    EXPECT_EQ(next_byte(), 0x1C);
    EXPECT_EQ(next_byte(), 0x9C);
}

}  // namespace
