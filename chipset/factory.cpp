#include <cstring>

#include "chipset/chipset.h"
#include "chipset/host_bridge.h"
#include "chipset/i815ep.h"
#include "config/options_storage.h"
#include "vm/vdbg.h"

// A RAM size the host bridge cannot serve is refused here, before anything is built,
// with a message that names the setting.
CChipSet* CreateChipset(IOptionsStorage* storage, IVDbgManager* dbg, const char* flash_chip, const char* rom_image) {
    const unsigned megs = storage ? storage->get_int("memory", "megs", 4, nullptr) : 4;
    if (megs < CHostBridge::kMinRamMegs || megs > CHostBridge::kMaxRamMegs) {
        if (dbg) {
            dbg->panic("CreateChipset: memory/megs = %u: the i815EP machine needs between %u and %u MiB of RAM", megs,
                       CHostBridge::kMinRamMegs, CHostBridge::kMaxRamMegs);
        }
        return nullptr;
    }
    return new CChipSet_i815EP(storage, dbg, flash_chip, rom_image);
}

// The identifier is always terminated, even when cut short: a caller's buffer never
// ends up holding an unterminated string.
int GetChipsetId(char* buffer, int size) {
    static const char id[] = "Intel:i815:Rev1";
    if (!buffer || size <= 0) return 0;
    int n = static_cast<int>(sizeof id) < size ? static_cast<int>(sizeof id) : size;
    std::memcpy(buffer, id, static_cast<size_t>(n));
    buffer[n - 1] = 0;
    return n;
}
