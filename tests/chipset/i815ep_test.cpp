// The i815EP host bridge's decisions for A0000h-FFFFFh: the PAM registers and the
// SMRAM field, each checked by where a read comes from and where a write lands.
#include <gtest/gtest.h>

#include "chipset/chipset_rig.h"

namespace {

using namespace chipset_test;

class Legacy : public ::testing::Test {
protected:
    // Puts a RAM byte at `a` that differs from what the bus would answer there, then
    // says whether a read returns it.
    bool reads_ram(uint32_t a) {
        const uint8_t bus_byte = bus_value(a);
        uint8_t v = static_cast<uint8_t>(bus_byte ^ 0x5A);
        if (v == 0xFF) v = static_cast<uint8_t>(bus_byte ^ 0x3C);
        rig.host->ram()[a] = v;
        const uint8_t got = rig.bus.read_physical_byte(a);
        EXPECT_TRUE(got == v || got == bus_byte) << std::hex << a;
        return got == v;
    }
    bool writes_ram(uint32_t a) {
        rig.host->ram()[a] = 0x00;
        rig.bus.write_physical_byte(a, 0xA5);
        return rig.host->ram()[a] == 0xA5;
    }
    // What the bus answers: the flash in E0000h-FFFFFh, open bus elsewhere.
    uint8_t bus_value(uint32_t a) const {
        if (a >= 0xE0000 && a < 0x100000) return rig.image[rig.image.size() - (0x100000 - a)];
        return 0xFF;
    }

    ChipsetRig rig;
};

TEST_F(Legacy, AfterResetTheWholeLegacyRegionIsOnTheBus) {
    for (uint32_t a = 0xA0000; a < 0x100000; a += 0x4000) {
        EXPECT_FALSE(reads_ram(a)) << std::hex << a;
        EXPECT_FALSE(writes_ram(a)) << std::hex << a;
    }
    EXPECT_EQ(rig.bus.read_physical_byte(0xFFFF0), rig.image[rig.image.size() - 16]);
    EXPECT_TRUE(reads_ram(0x9FFFF));
    EXPECT_TRUE(reads_ram(0x100000));
    EXPECT_TRUE(writes_ram(0x100000));
}

struct PamRange {
    uint32_t start, size;
    int reg;
    int shift;  // 0: low nibble, 4: high nibble
};

const PamRange kPam[] = {
    {0xC0000, 0x4000, 0x5A, 0}, {0xC4000, 0x4000, 0x5A, 4}, {0xC8000, 0x4000, 0x5B, 0},
    {0xCC000, 0x4000, 0x5B, 4}, {0xD0000, 0x4000, 0x5C, 0}, {0xD4000, 0x4000, 0x5C, 4},
    {0xD8000, 0x4000, 0x5D, 0}, {0xDC000, 0x4000, 0x5D, 4}, {0xE0000, 0x4000, 0x5E, 0},
    {0xE4000, 0x4000, 0x5E, 4}, {0xE8000, 0x4000, 0x5F, 0}, {0xEC000, 0x4000, 0x5F, 4},
    {0xF0000, 0x10000, 0x59, 4},
};

TEST_F(Legacy, EachPamNibbleEnablesReadsAndWritesOfItsSegmentIndependently) {
    for (const PamRange& r : kPam) {
        for (unsigned enables = 0; enables < 4; ++enables) {
            rig.host_reg(r.reg, static_cast<uint8_t>(enables << r.shift));
            for (uint32_t a : {r.start, r.start + r.size - 1}) {
                EXPECT_EQ(reads_ram(a), (enables & 1) != 0) << std::hex << a << " " << enables;
                EXPECT_EQ(writes_ram(a), (enables & 2) != 0) << std::hex << a << " " << enables;
            }
            // The neighbours keep going to the bus.
            if (r.start > 0xC0000) {
                EXPECT_FALSE(reads_ram(r.start - 1)) << std::hex << r.start;
            }
            if (r.start + r.size < 0x100000) {
                EXPECT_FALSE(reads_ram(r.start + r.size)) << std::hex << r.start;
            }
        }
        rig.host_reg(r.reg, 0);
    }
}

TEST_F(Legacy, ShadowingSequenceCopiesTheBiosOntoItself) {
    rig.host_reg(0x59, 0x20);  // F segment: read the bus, write RAM
    for (uint32_t a = 0xF0000; a < 0x100000; a += 4) rig.bus.write_physical_dword(a, rig.bus.read_physical_dword(a));
    rig.host_reg(0x59, 0x10);  // read RAM, write the bus
    for (uint32_t a = 0xF0000; a < 0x100000; a += 0x1111) EXPECT_EQ(rig.host->ram()[a], bus_value(a));
    EXPECT_TRUE(reads_ram(0xF1234));
    EXPECT_FALSE(writes_ram(0xF1234));
    EXPECT_EQ(rig.bus.get_fetch_ptr(0xFFFF0), rig.host->ram() + 0xFFFF0);
}

TEST_F(Legacy, SmramFieldAndSmiactDecideTheVideoWindow) {
    struct Case {
        uint8_t field;
        bool smiact, read_ram, write_ram;
    } cases[] = {
        {0, false, false, false}, {0, true, false, false}, {1, false, true, true},  {1, true, true, true},
        {2, false, false, false}, {2, true, true, false},  {3, false, false, false}, {3, true, true, true},
    };
    for (const Case& c : cases) {
        rig.host_reg(0x70, static_cast<uint8_t>((c.field << 2) | 0xC0));  // other bits do not matter
        rig.bus.smiact = c.smiact;
        for (uint32_t a : {0xA0000u, 0xBFFFFu}) {
            EXPECT_EQ(reads_ram(a), c.read_ram) << int(c.field) << c.smiact;
            EXPECT_EQ(writes_ram(a), c.write_ram) << int(c.field) << c.smiact;
        }
        EXPECT_FALSE(reads_ram(0xC0000));
    }
}

}  // namespace
