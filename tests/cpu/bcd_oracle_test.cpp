// DAA, DAS, AAA, AAS against the host processor run in 32-bit mode by the
// cpu_bcd_oracle32 helper; AAM and AAD against their SDM definitions.
#include <cstdio>

#include "cpu_rig.h"

namespace {

class BcdOracle : public CpuRig {
protected:
    struct Out {
        uint32_t ax, flags;
    };
    Out emulate(uint8_t opcode, uint32_t ax, uint32_t flags, std::vector<uint8_t> extra = {}) {
        real_mode_at(0x100, 0);
        std::vector<uint8_t> code = {opcode};
        code.insert(code.end(), extra.begin(), extra.end());
        load(0x1000, code);
        cpu->EAX = ax;
        cpu->write_eflags(flags, false, false, false, false);
        step(1);
        return {cpu->EAX & 0xFFFF, cpu->read_eflags() & 0x8D5};
    }
};

}  // namespace

TEST_F(BcdOracle, DecimalAdjustMatchesTheHostProcessor) {
    dbg.record_events = false;
    const std::string helper = std::string(ZEL_BINARY_DIR) + "/bin/cpu_bcd_oracle32";
    FILE* pipe = popen(helper.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // Defined flags (Intel SDM Vol. 2A): DAA/DAS define CF, AF, SF, ZF, PF (OF
    // undefined); AAA/AAS define CF and AF only.
    const uint8_t opcodes[4] = {0x27, 0x2F, 0x37, 0x3F};
    const uint32_t defined[4] = {0x0D5, 0x0D5, 0x011, 0x011};
    unsigned op, al, ah, fin, ax, fout, cases = 0;
    while (fscanf(pipe, "%u %u %u %u %u %u", &op, &al, &ah, &fin, &ax, &fout) == 6) {
        ASSERT_LT(op, 4u);
        Out out = emulate(opcodes[op], (ah << 8) | al, fin);
        ASSERT_EQ(out.ax, ax) << "op " << op << " al " << al << " ah " << ah << " flags " << fin;
        ASSERT_EQ(out.flags & defined[op], fout & defined[op])
            << "op " << op << " al " << al << " ah " << ah << " flags " << fin;
        ++cases;
    }
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(cases, 4u * 256 * 3 * 4);
}

// AAM: AH = AL / imm8, AL = AL mod imm8; AAD: AL = AL + AH * imm8, AH = 0; SF, ZF,
// PF from AL (Intel SDM Vol. 2A).
TEST_F(BcdOracle, AamAndAadFollowTheirDefinitions) {
    dbg.record_events = false;
    for (unsigned imm : {10u, 16u, 7u, 255u})
        for (unsigned ax = 0; ax < 0x10000; ax += 0x133) {
            const uint8_t al = ax & 0xFF, ah = ax >> 8;
            Out aam = emulate(0xD4, ax, 0, {uint8_t(imm)});
            const uint32_t aam_ax = ((al / imm) << 8) | (al % imm);
            EXPECT_EQ(aam.ax, aam_ax);
            const uint8_t r = uint8_t(al % imm);
            EXPECT_EQ(aam.flags & 0xC4, (r == 0 ? 0x40u : 0) | (r & 0x80) | (__builtin_parity(r) ? 0 : 4u));
            Out aad = emulate(0xD5, ax, 0, {uint8_t(imm)});
            const uint8_t s = uint8_t(al + ah * imm);
            EXPECT_EQ(aad.ax, s);
            EXPECT_EQ(aad.flags & 0xC4, (s == 0 ? 0x40u : 0) | (s & 0x80) | (__builtin_parity(s) ? 0 : 4u));
        }
}
