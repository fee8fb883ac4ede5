// The chipset as the device manager builds it from a configuration file: the reset
// vector and the E/F segments show the BIOS image from the flash chip named in the
// configuration, through the real device manager (A20 mask included).
#include <gtest/gtest.h>

#include <filesystem>

#include "chipset/chipset_fakes.h"
#include "support/host_ui.h"
#include "config/ini_file.h"
#include "config/vm_options.h"
#include "devices/flash/flash_db.h"
#include "vm/devices.h"
#include "vm/host.h"
#include "vm/instrument.h"
#include "vm/pc_system.h"

namespace {

using namespace chipset_test;

class DeviceManagerChipset : public ::testing::Test {
protected:
    void TearDown() override { g_vm_options.set_defaults(); }

    // Loads a configuration naming `chip` and an image of `size` bytes.
    void configure(const char* chip, size_t size, unsigned megs) {
        image = pattern_image(size);
        image_path = dir.write_bytes("bios.rom", image);
        vm_path = dir.write("m.vm", "[memory]\nmegs=" + std::to_string(megs) + "\n[sysboard]\nrom=" + image_path +
                                        "\nflash=" + chip + "\n");
        ini.open_storage(vm_path.c_str());
        ini.attach_flash_db(&flash_db);
        ASSERT_TRUE(g_vm_options.load_vm_configuration(&ini));
        machine.reset_clock(g_vm_options.ips);
    }

    ScriptedHost host;
    HostGuard guard{&host};
    TempDir dir;
    CIniFile ini{(std::string(ZEL_SOURCE_DIR) + "/flashdb.ini").c_str()};
    CFlashDB flash_db{ini.flash_db_path()};
    CPcSystem machine;
    std::vector<uint8_t> image;
    std::string image_path, vm_path;
};

TEST_F(DeviceManagerChipset, ResetVectorAndLegacyWindowReadTheConfiguredImage) {
    configure("SST49LF004A", 0x80000, 32);
    CDevices devices(machine.instrument);
    ASSERT_TRUE(devices.init_devices(&machine, nullptr));
    const size_t n = image.size();
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(devices.read_physical_byte(0xFFFFFFF0 + i), image[n - 16 + i]) << i;
        EXPECT_EQ(devices.read_physical_byte(0xFFFF0 + i), image[n - 16 + i]) << i;
    }
    EXPECT_EQ(devices.read_physical_byte(0xFFF80000), image[0]);
    EXPECT_EQ(devices.read_physical_byte(0xE0000), image[n - 0x20000]);
    EXPECT_EQ(devices.read_physical_byte(0xEFFFF), image[n - 0x10001]);
    EXPECT_EQ(devices.read_physical_byte(0xF0000), image[n - 0x10000]);
    const uint8_t* fetch = devices.get_fetch_ptr(0xFFFFFFF0);
    ASSERT_NE(fetch, nullptr);
    EXPECT_EQ(fetch[0], image[n - 16]);
    EXPECT_EQ(devices.get_fetch_ptr(0xF0000), fetch - 0xFFF0);

    // RAM around the legacy region, and its top at the configured size.
    devices.write_physical_dword(0x9FFFC, 0x11223344);
    EXPECT_EQ(devices.read_physical_dword(0x9FFFC), 0x11223344u);
    devices.write_physical_byte(32u << 20 | 0x5, 0x77);
    EXPECT_EQ(devices.read_physical_byte(32u << 20 | 0x5), 0xFF);
    devices.write_physical_byte((32u << 20) - 1, 0x77);
    EXPECT_EQ(devices.read_physical_byte((32u << 20) - 1), 0x77);

    // The host bridge answers configuration cycles through the device manager's ports.
    devices.outp(0xCF8, 0x80000000, 4);
    EXPECT_EQ(devices.inp(0xCFC, 4), 0x11308086u);
    devices.outp(0xCF8, 0x8000F800, 4);
    EXPECT_EQ(devices.inp(0xCFC, 4), 0x24408086u);

    // With A20 masked the reset vector folds onto a hole below the flash window.
    devices.set_gate_a20(0);
    EXPECT_EQ(devices.read_physical_byte(0xFFFFFFF0), 0xFF);
    devices.set_gate_a20(1);
    EXPECT_TRUE(host.panics.empty()) << host.panics.front();

    devices.destroy_devices();
    // Nothing programmed the chip: no side file appears beside the image.
    EXPECT_FALSE(std::filesystem::exists(image_path + ".modified"));
}

TEST_F(DeviceManagerChipset, UnknownChipStopsMachineCreationWithATextError) {
    configure("NO_SUCH_CHIP", 0x40000, 8);
    CDevices devices(machine.instrument);
    try {
        devices.init_devices(&machine, nullptr);
        ADD_FAILURE() << "machine built without a flash chip";
    } catch (const char* text) {
        EXPECT_EQ(std::string(text).rfind("ERROR::flash::ctor: flash chip `NO_SUCH_CHIP' (sysboard/flash) is not "
                                          "described in the flash database `",
                                          0),
                  0u)
            << text;
    }
    devices.destroy_devices();
    EXPECT_FALSE(std::filesystem::exists(image_path + ".modified"));
    EXPECT_EQ(TempDir::read_bytes(image_path), image);
}

}  // namespace
