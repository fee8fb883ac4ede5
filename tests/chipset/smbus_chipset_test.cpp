// The SMBus function inside the whole i815EP chipset: its configuration space through
// mechanism #1, the fixed host-register range, and the Super I/O's hardware monitor
// reached over the bus.
#include <gtest/gtest.h>

#include "chipset/chipset_rig.h"
#include "chipset/smbus_controller.h"
#include "chipset/w83627hf.h"

namespace {

using namespace chipset_test;
using Smb = Ci815EP_SMBusController_2443;

class SmbusChipset : public ::testing::Test {
protected:
    void out(unsigned offset, unsigned value) { rig.bus.outp(static_cast<unsigned short>(0x5000 + offset), value, 1); }
    unsigned in(unsigned offset) { return rig.bus.inp(static_cast<unsigned short>(0x5000 + offset), 1); }
    unsigned byte_data_read(unsigned address, unsigned command) {
        out(Smb::kHostStatus, 0xFF);
        out(Smb::kHostAddress, (address << 1) | 1);
        out(Smb::kHostCommand, command);
        out(Smb::kHostControl, 0x48);
        return in(Smb::kHostStatus);
    }

    ChipsetRig rig;
};

// ICH2 datasheet, D31:F3 configuration registers after reset.
TEST_F(SmbusChipset, ConfigurationSpaceResetValues) {
    struct Case {
        int reg;
        uint32_t value;
    } cases[] = {
        {0x00, 0x24438086}, {0x04, 0x02800001}, {0x08, 0x0C050002}, {0x20, 0x00000000}, {0x2C, 0x24428086},
    };
    for (const Case& c : cases) EXPECT_EQ(rig.bus.cfg_read(0, 31, 3, c.reg, 4), c.value) << std::hex << c.reg;
}

// The base register is absent: firmware may program it as for any ICH2, but it keeps
// reading 0 and the host registers stay at 5000h.
TEST_F(SmbusChipset, BaseRegisterIgnoresWritesAndThePortsStayAt5000h) {
    rig.bus.cfg_write(0, 31, 3, 0x20, 0x0000EF01, 4);
    rig.bus.cfg_write(0, 31, 3, 0x40, 0x01, 1);  // HOSTC.HST_EN
    EXPECT_EQ(rig.bus.cfg_read(0, 31, 3, 0x20, 4), 0u);
    EXPECT_EQ(byte_data_read(0x50, 0x02), 0x02u);
    EXPECT_EQ(in(Smb::kHostData0), 0x04u);
    EXPECT_EQ(rig.bus.readers[0xEF00], nullptr);
    EXPECT_TRUE(rig.dbg.panics.empty());
}

// The monitor answers at 2Dh with its own serial-bus address register (48h); its
// temperature-sensor addresses answer FFh.
TEST_F(SmbusChipset, TheHardwareMonitorAnswersOverTheBus) {
    EXPECT_EQ(byte_data_read(0x2D, 0x48), 0x02u);
    EXPECT_EQ(in(Smb::kHostData0), 0x2Du);
    EXPECT_EQ(byte_data_read(0x48, 0x48), 0x02u);
    EXPECT_EQ(in(Smb::kHostData0), 0xFFu);
    EXPECT_EQ(byte_data_read(0x4C, 0x48), 0x04u);
    // Block read of 48h-4Bh: serial-bus address, then the registers after it.
    out(Smb::kHostStatus, 0xFF);
    out(Smb::kHostAddress, (0x2D << 1) | 1);
    out(Smb::kHostCommand, 0x48);
    out(Smb::kHostData0, 4);
    out(Smb::kHostControl, 0x54);
    const unsigned expected[] = {0x2D, 0x02, 0x01, 0x44};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(in(Smb::kHostStatus), i < 3 ? 0x80u : 0x82u);
        EXPECT_EQ(in(Smb::kBlockData), expected[i]) << i;
    }
    // Vendor ID over the bus: bank select 80h shows the high byte, 00h the low.
    EXPECT_EQ(byte_data_read(0x2D, 0x4F), 0x02u);
    EXPECT_EQ(in(Smb::kHostData0), 0x5Cu);
    out(Smb::kHostAddress, 0x2D << 1);
    out(Smb::kHostCommand, 0x4E);
    out(Smb::kHostData0, 0x00);
    out(Smb::kHostControl, 0x48);
    EXPECT_EQ(byte_data_read(0x2D, 0x4F), 0x02u);
    EXPECT_EQ(in(Smb::kHostData0), 0xA3u);
    EXPECT_TRUE(rig.dbg.panics.empty());
}

// A PCI reset puts the controller's and the monitor's registers back.
TEST_F(SmbusChipset, PciResetClearsHostRegistersAndMonitor) {
    byte_data_read(0x2D, 0x20);
    rig.bus.outp(0x295, 0x4E, 1);
    rig.bus.outp(0x296, 0x03, 1);
    rig.chipset->get_pci_manager()->pci_reset();
    EXPECT_EQ(in(Smb::kHostStatus), 0x00u);
    EXPECT_EQ(in(Smb::kHostAddress), 0x00u);
    EXPECT_EQ(rig.lpc->superio()->monitor_register(0x4E), 0x80u);
    EXPECT_EQ(rig.i815->smbus_controller()->smbus_device(0x2D), rig.lpc->superio());
}

// Nothing in the machine's tables points at the chipset's SMBus pieces once it is gone.
TEST_F(SmbusChipset, DestroyReleasesPortsAndBusAddresses) {
    Smb* smb = rig.i815->smbus_controller();
    for (unsigned char a : CW83627HF_SuperIO::kSmbusAddresses) EXPECT_NE(smb->smbus_device(a), nullptr);
    for (unsigned port : {0x2Eu, 0x2Fu, 0x295u, 0x296u, 0x5000u, 0x500Fu}) EXPECT_NE(rig.bus.readers[port], nullptr);
    rig.chipset->destroy();
    rig.chipset = nullptr;
    for (unsigned port : {0x2Eu, 0x2Fu, 0x295u, 0x296u, 0x5000u, 0x500Fu}) {
        EXPECT_EQ(rig.bus.readers[port], nullptr) << std::hex << port;
        EXPECT_EQ(rig.bus.writers[port], nullptr) << std::hex << port;
    }
    EXPECT_TRUE(rig.dbg.panics.empty());
}

}  // namespace
