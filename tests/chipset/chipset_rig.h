// A whole i815EP chipset on a recording device manager: a temporary flash database
// with small test chips, a BIOS image with a known pattern, and the options storage
// that CreateChipset reads.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "chipset/chipset_fakes.h"
#include "chipset/i815ep.h"
#include "chipset/lpc_bridge.h"
#include "config/options_storage.h"
#include "config/vm_options.h"
#include "devices/flash/flash_chip.h"
#include "devices/flash/flash_db.h"

// Kept apart from the helpers of other test folders linked into the same executables.
namespace chipset_test {

// Answers integers from ints under "section/key", or the default when the key is absent. Strings
// always give the default, writes and enumeration report failure, and the flash database is
// whatever db points to.
class FakeStorage final : public IOptionsStorage {
public:
    std::map<std::string, unsigned> ints;  // "section/key"
    IFlashDB* db = nullptr;

    // The value is returned whether or not out is null.
    unsigned get_int(const char* section, const char* key, unsigned def, unsigned* out) override {
        auto it = ints.find(std::string(section) + "/" + key);
        unsigned v = it == ints.end() ? def : it->second;
        if (out) *out = v;
        return v;
    }
    unsigned get_str(const char*, const char*, const char* def, char* buffer, unsigned size) override {
        if (!buffer || !size) return 0;
        // snprintf truncates to size-1 characters and always terminates, so the returned length is
        // that of the possibly shortened copy.
        std::snprintf(buffer, size, "%s", def ? def : "");
        return static_cast<unsigned>(std::strlen(buffer));
    }
    bool write_int(const char*, const char*, long, const char*) override { return false; }
    bool write_str(const char*, const char*, const char*) override { return false; }
    bool enum_sections(char*, unsigned) override { return false; }
    bool enum_entries(const char*, char*, unsigned) override { return false; }
    IFlashDB* get_flash_db() override { return db; }
};

// Three fixed-sector test chips that share one vendor byte: 64 KiB, 128 KiB, and 256 KiB. Only
// T256 also has 16 KiB blocks; it is the rig's default chip.
inline const char* kTestFlashDb = R"(
[T64]
vid=0xBF
did=0x01
size=0x10000
dontcare=0x7FFF
type=SECTOR_FIXED
ssize=0x1000

[T128]
vid=0xBF
did=0x02
size=0x20000
dontcare=0x7FFF
type=SECTOR_FIXED
ssize=0x1000

[T256]
vid=0xBF
did=0x57
size=0x40000
dontcare=0x7FFF
type=SECTOR_FIXED|BLOCK_FIXED
ssize=0x1000
bsize=0x4000
)";

class ChipsetRig {
public:
    explicit ChipsetRig(const char* chip = "T256", uint32_t chip_size = 0x40000, unsigned megs = 16)
        : image(pattern_image(chip_size)), db(dir.write("flashdb.ini", kTestFlashDb).c_str()) {
        image_path = dir.write_bytes("bios.bin", image);
        storage.ints["memory/megs"] = megs;
        storage.db = &db;
        chipset = CreateChipset(&storage, &dbg, chip, image_path.c_str());
        // CreateChipset returns null when it refuses the options, such as a bad memory size. The
        // other pointers then stay null, and the panic is left in dbg for the test to check.
        if (!chipset) return;
        i815 = static_cast<CChipSet_i815EP*>(chipset);
        host = i815->host_bridge();
        lpc = i815->lpc_bridge();
        flash = static_cast<CFlash*>(lpc->flash());
        bus.mc = chipset->get_mem_ctrlr();
        bus.pci = chipset->get_pci_manager();
        bus.smbus = chipset->get_smbus_controller();
        // The PCI manager must be initialised and reset before tests send configuration cycles
        // through bus.
        bus.pci->pci_init(&bus);
        bus.pci->pci_reset();
    }
    ~ChipsetRig() {
        // Only a created chipset is destroyed; a refused one leaves nothing to free.
        if (chipset) chipset->destroy();
    }

    // Host bridge configuration bytes, through mechanism #1 as firmware writes them.
    void host_reg(int reg, uint8_t value) { bus.cfg_write(0, 0, 0, reg, value, 1); }
    // Bus 0, device 31, function 0, with len as the access width in bytes.
    void lpc_reg(int reg, unsigned value, unsigned len) { bus.cfg_write(0, 31, 0, reg, value, len); }

    // Declared first so it exists before image and db use it.
    TempDir dir;
    std::vector<uint8_t> image;
    std::string image_path;
    CFlashDB db;
    RecordingDbg dbg;
    RecordingBus bus;
    FakeStorage storage;
    CChipSet* chipset = nullptr;
    CChipSet_i815EP* i815 = nullptr;
    Ci815EP_HostBridge_1130* host = nullptr;
    Ci815EP_PCItoLPCBridge_2440* lpc = nullptr;
    CFlash* flash = nullptr;
};

}  // namespace chipset_test
