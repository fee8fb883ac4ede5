// The Serial Presence Detect EEPROM of the board's memory module: a 256-byte image in
// the JEDEC SPD layout for SDRAM modules (JEDEC Standard 21-C, 4.1.2.4), read by
// firmware over the SMBus to learn the module's geometry and timing.
#pragma once

#include <array>
#include <cstdint>

namespace spd {

constexpr unsigned kSize = 256;
using Image = std::array<uint8_t, kSize>;

// Byte numbers of the fields firmware uses to size and time memory.
enum : uint8_t {
    kBytesUsed = 0x00,
    kTotalBytes = 0x01,
    kMemoryType = 0x02,
    kRowBits = 0x03,
    kColumnBits = 0x04,
    kModuleBanks = 0x05,
    kDataWidth = 0x06,
    kCycleTime = 0x09,
    kDeviceWidth = 0x0D,
    kDeviceBanks = 0x11,
    kCasLatencies = 0x12,
    kBankDensity = 0x1F,
    kSpdRevision = 0x3E,
    kChecksum = 0x3F,
};

}  // namespace spd

// The one module image the board carries (a 64 MB single-bank DIMM).
extern const spd::Image DIMM64_SPD_EEPROM;
