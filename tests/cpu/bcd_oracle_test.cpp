// DAA, DAS, AAA, AAS against the table in oracle32/bcd_oracle.txt, and that table
// against the host processor run in 32-bit mode by the cpu_bcd_oracle32 helper where
// the kernel can execute 32-bit programs; AAM and AAD against their SDM definitions.
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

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

namespace {

// Defined flags (Intel SDM Vol. 2A): DAA/DAS define CF, AF, SF, ZF, PF (OF
// undefined); AAA/AAS define CF and AF only.
const uint32_t kDefined[4] = {0x0D5, 0x0D5, 0x011, 0x011};

struct TableLine {
    unsigned op, ah, flags;
    uint32_t ax[256], out[256];
};

// Reads the table format of oracle32/bcd_oracle.c; false on a malformed line.
bool parse_table(FILE* in, std::vector<TableLine>& lines) {
    TableLine l;
    while (fscanf(in, "%u %u %u ", &l.op, &l.ah, &l.flags) == 3) {
        if (l.op > 3) return false;
        for (unsigned al = 0; al < 256; ++al) {
            char digits[8] = {};
            if (fread(digits, 1, 7, in) != 7) return false;
            unsigned v = 0;
            for (char c : std::string(digits, 7)) {
                if (!isxdigit(static_cast<unsigned char>(c))) return false;
                v = v * 16 + unsigned(isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10));
            }
            l.ax[al] = v >> 12;
            l.out[al] = v & 0xFFF;
        }
        lines.push_back(l);
    }
    return feof(in) != 0;
}

std::vector<TableLine> recorded_table() {
    std::vector<TableLine> lines;
    FILE* in = fopen(ZEL_SOURCE_DIR "/tests/cpu/oracle32/bcd_oracle.txt", "r");
    if (!in) return lines;
    if (!parse_table(in, lines)) lines.clear();
    fclose(in);
    return lines;
}

}  // namespace

// The emulator against the recorded table, on every machine.
TEST_F(BcdOracle, DecimalAdjustMatchesTheRecordedTable) {
    dbg.record_events = false;
    const std::vector<TableLine> table = recorded_table();
    ASSERT_EQ(table.size(), 4u * 3 * 4) << "tests/cpu/oracle32/bcd_oracle.txt missing or malformed";
    const uint8_t opcodes[4] = {0x27, 0x2F, 0x37, 0x3F};
    for (const TableLine& l : table)
        for (unsigned al = 0; al < 256; ++al) {
            Out out = emulate(opcodes[l.op], (l.ah << 8) | al, l.flags);
            ASSERT_EQ(out.ax, l.ax[al]) << "op " << l.op << " al " << al << " ah " << l.ah << " flags " << l.flags;
            ASSERT_EQ(out.flags & kDefined[l.op], l.out[al] & kDefined[l.op])
                << "op " << l.op << " al " << al << " ah " << l.ah << " flags " << l.flags;
        }
}

// The recorded table against the host processor, where 32-bit programs can run (the
// helper executes the instructions natively in 32-bit mode).
TEST_F(BcdOracle, RecordedTableMatchesTheHostProcessor) {
    const std::string helper = std::string(ZEL_BINARY_DIR) + "/bin/cpu_bcd_oracle32 2>/dev/null";
    FILE* pipe = popen(helper.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<TableLine> host;
    const bool parsed = parse_table(pipe, host);
    const int status = pclose(pipe);
    if (host.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 126)
        GTEST_SKIP() << "this kernel cannot execute 32-bit programs: the recorded table is used alone";
    ASSERT_TRUE(parsed);
    ASSERT_EQ(status, 0);
    const std::vector<TableLine> table = recorded_table();
    ASSERT_EQ(host.size(), table.size());
    for (size_t n = 0; n < host.size(); ++n) {
        const TableLine& h = host[n];
        const TableLine& t = table[n];
        ASSERT_EQ(h.op, t.op);
        ASSERT_EQ(h.ah, t.ah);
        ASSERT_EQ(h.flags, t.flags);
        for (unsigned al = 0; al < 256; ++al) {
            ASSERT_EQ(h.ax[al], t.ax[al]) << "op " << h.op << " al " << al << " ah " << h.ah;
            ASSERT_EQ(h.out[al] & kDefined[h.op], t.out[al] & kDefined[h.op])
                << "op " << h.op << " al " << al << " ah " << h.ah;
        }
    }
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
