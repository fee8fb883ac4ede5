// Random byte strings through the decoder (which answers 1 with the instruction's
// length in `instruction_t::length`, or 0 for "incomplete"): it either reports a
// complete instruction no longer than the bytes it was given, or asks for more; it never reads past them
// (each string sits in its own exactly-sized heap block, so AddressSanitizer sees any
// over-read).
#include <gtest/gtest.h>

#include <memory>
#include <algorithm>
#include <random>

#include "cpu/cpu.h"

namespace {

TEST(DecodeFuzz, RandomBytesNeverOverreadOrOverclaim) {
    std::mt19937 rng(20261216);
    // Prefix-heavy strings are where length bookkeeping goes wrong: bias towards them.
    const uint8_t prefixes[] = {0x0F, 0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3};
    for (int round = 0; round < 200000; ++round) {
        // Mostly instruction-sized strings, some of several hundred bytes.
        unsigned len = round % 16 == 0 ? 1 + rng() % 600 : 1 + rng() % 16;
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[len]);
        for (unsigned k = 0; k < len; ++k)
            bytes[k] = (rng() % 4 == 0) ? prefixes[rng() % sizeof prefixes] : static_cast<uint8_t>(rng());
        for (unsigned is32 = 0; is32 < 2; ++is32) {
            instruction_t i{};
            if (CCpu::fetch_decode(bytes.get(), &i, len, is32)) {
                ASSERT_GE(i.length, 1u) << "round " << round;
                ASSERT_LE(i.length, len) << "round " << round;
                ASSERT_LE(i.length, CCpu::MAX_INSTRUCTION_LENGTH) << "round " << round;
            } else {
                ASSERT_LT(len, CCpu::MAX_INSTRUCTION_LENGTH) << "15 bytes always decide";
            }
        }
    }
}

TEST(DecodeFuzz, CompleteDecodeIsStableUnderExtraBytes) {
    // The length of a complete instruction does not depend on what follows it.
    std::mt19937 rng(7);
    for (int round = 0; round < 50000; ++round) {
        uint8_t buf[16];
        for (uint8_t& b : buf) b = static_cast<uint8_t>(rng());
        for (unsigned is32 = 0; is32 < 2; ++is32) {
            instruction_t full{};
            if (!CCpu::fetch_decode(buf, &full, 16, is32)) continue;
            unsigned n = full.length;
            std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
            std::copy(buf, buf + n, exact.get());
            instruction_t again{};
            ASSERT_EQ(CCpu::fetch_decode(exact.get(), &again, n, is32), 1u) << "round " << round;
            ASSERT_EQ(again.length, n) << "round " << round;
            if (n > 1) {
                instruction_t shorter{};
                ASSERT_EQ(CCpu::fetch_decode(exact.get(), &shorter, n - 1, is32), 0u) << "round " << round;
            }
        }
    }
}

}  // namespace

// Runs of one prefix, however long, end in an instruction of at most 15 bytes: the
// too-long marker at exactly 15 once the run reaches 15 bytes.
TEST(DecodeFuzz, LongPrefixRunsStopAtFifteenBytes) {
    const uint8_t prefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3};
    for (uint8_t p : prefixes)
        for (unsigned run : {1u, 13u, 14u, 15u, 16u, 60u, 140u, 200u, 500u})
            for (unsigned is32 = 0; is32 < 2; ++is32) {
                const unsigned len = run + 1;
                std::unique_ptr<uint8_t[]> bytes(new uint8_t[len]);
                std::fill(bytes.get(), bytes.get() + run, p);
                bytes[run] = 0x90;
                instruction_t i{};
                ASSERT_EQ(CCpu::fetch_decode(bytes.get(), &i, len, is32), 1u);
                if (run <= 14)
                    EXPECT_EQ(i.length, run + 1) << int(p) << " x" << run;
                else
                    EXPECT_EQ(i.length, CCpu::MAX_INSTRUCTION_LENGTH) << int(p) << " x" << run;
                EXPECT_EQ(i.handler == &CCpu::InstructionTooLong, run >= 15) << int(p) << " x" << run;
            }
}
