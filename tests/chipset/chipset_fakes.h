// The shared stand-ins under the names the chipset and flash tests use, and a patterned
// image for flash contents.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chipset/chipset.h"
#include "vm/device.h"
#include "vm/vdbg.h"
#include "support/fake_bus.h"
#include "support/recording_dbg.h"
#include "support/temp_dir.h"

// Kept apart from the helpers of other test folders linked into the same executables.
namespace chipset_test {

// Records log lines and panics; the chipset reads its log levels from `levels`.
using RecordingDbg = RecordingDbgManager;
// Ports go to whoever registered them; memory goes to the memory controller `mc`.
using RecordingBus = FakeBus;

// An image whose byte i is a function of i (so a misplaced byte shows), optionally
// with a marker at the top (the reset vector's bytes).
inline std::vector<uint8_t> pattern_image(size_t size) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>((i * 7 + (i >> 8)) & 0xFF);
    return v;
}

}  // namespace chipset_test
