// The environment image in protected mode (Intel SDM Vol. 1, 8.1.10, figures 8-9 and
// 8-10): 28 bytes with a 32-bit operand size, 14 with a 16-bit one.
#include <gtest/gtest.h>

#include "cpu/pm_rig.h"

using namespace pm_rig;

namespace {

class FpuPm : public PmRig {};

constexpr uint32_t kEnv = 0x8000;

}  // namespace

TEST_F(FpuPm, StoreEnvironmentIn32BitCodeWrites28BytesAndMasksExceptions) {
    for (uint32_t k = 0; k < 32; k += 4) put32(kEnv + k, 0xA5A5A5A5u);
    put32(0x8100, 0x0360);
    run({0xD9, 0x2D, 0x00, 0x81, 0x00, 0x00});  // FLDCW [8100h]
    run({0xD9, 0xE8});                          // FLD1
    run({0xD9, 0x35, 0x00, 0x80, 0x00, 0x00});  // FNSTENV [8000h]
    EXPECT_EQ(get32(kEnv + 0), 0xFFFF0360u);
    EXPECT_EQ(get32(kEnv + 4), 0xFFFF3800u) << "TOP = 7";
    EXPECT_EQ(get32(kEnv + 8), 0xFFFF3FFFu) << "ST(0) valid, the rest empty";
    EXPECT_EQ(get32(kEnv + 12), CODE) << "FLD1's offset";
    EXPECT_EQ(get32(kEnv + 16), (0x1E8u << 16) | CODE0) << "opcode D9 E8 and CS";
    EXPECT_EQ(get32(kEnv + 24) >> 16, 0xFFFFu);
    EXPECT_EQ(get32(kEnv + 28), 0xA5A5A5A5u) << "nothing beyond 28 bytes";
    EXPECT_EQ(cpu->fpu.control_word & 0x3F, 0x3F) << "every exception masked afterwards";

    // FLDENV of the same image brings the control word back.
    run({0xD9, 0x25, 0x00, 0x80, 0x00, 0x00});
    EXPECT_EQ(cpu->fpu.control_word, 0x0360);
}

TEST_F(FpuPm, StoreEnvironmentWith16BitOperandSizeWrites14Bytes) {
    for (uint32_t k = 0; k < 32; k += 4) put32(kEnv + k, 0xA5A5A5A5u);
    run({0x66, 0xD9, 0x35, 0x00, 0x80, 0x00, 0x00});  // FNSTENV with 66h
    EXPECT_EQ(bus.read_physical_word(kEnv + 0), 0x037F);
    EXPECT_EQ(bus.read_physical_word(kEnv + 4), 0xFFFF);
    EXPECT_EQ(bus.read_physical_word(kEnv + 14), 0xA5A5) << "nothing beyond 14 bytes";
}
