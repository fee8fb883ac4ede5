// Decoder against the Intel SDM opcode maps (Vol. 2, Appendix A): instruction lengths
// for every one-byte and 0F opcode with register and memory operands in both address
// sizes, prefixes, and the classification queries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"

namespace {

// One-byte map facts (Table A-2): which opcodes take a ModRM byte, and their
// immediate: b = 1 byte, w = 2, z = 2/4 by operand size, p = far pointer (z + 2),
// e = ENTER (3), o = moffs (2/4 by address size), g = group F6/F7 (/0 takes b/z).
const char* const kModrm1 =
    // 0123456789ABCDEF
    "MMMM....MMMM...."  // 0
    "MMMM....MMMM...."  // 1
    "MMMM....MMMM...."  // 2
    "MMMM....MMMM...."  // 3
    "................"  // 4
    "................"  // 5
    "..MM.....M.M...."  // 6
    "................"  // 7
    "MMMMMMMMMMMMMMMM"  // 8
    "................"  // 9
    "................"  // A
    "................"  // B
    "MM..MMMM........"  // C
    "MMMM....MMMMMMMM"  // D
    "................"  // E
    "......MM......MM";  // F
const char* const kImm1 =
    // 0123456789ABCDEF
    "....bz......bz.."  // 0
    "....bz......bz.."  // 1
    "....bz......bz.."  // 2
    "....bz......bz.."  // 3
    "................"  // 4
    "................"  // 5
    "........zzbb...."  // 6
    "bbbbbbbbbbbbbbbb"  // 7
    "bzbb............"  // 8
    "..........p....."  // 9
    "oooo....bz......"  // A
    "bbbbbbbbzzzzzzzz"  // B
    "bbw...bze.w..b.."  // C
    "....bb.........."  // D
    "bbbbbbbbzzpb...."  // E
    "......gg........";  // F

bool is_prefix(unsigned op) {
    switch (op) {
    case 0x0F: case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65: case 0x66:
    case 0x67: case 0xF0: case 0xF2: case 0xF3: return true;
    default: return false;
    }
}

unsigned imm_size(char kind, bool op32, bool addr32) {
    switch (kind) {
    case 'b': case 'g': return kind == 'b' ? 1 : 0;
    case 'w': return 2;
    case 'z': return op32 ? 4 : 2;
    case 'p': return op32 ? 6 : 4;
    case 'e': return 3;
    case 'o': return addr32 ? 4 : 2;
    default: return 0;
    }
}

struct Form {
    const char* name;
    uint8_t modrm;     // reg field 0
    unsigned extra;    // bytes after the ModRM byte (SIB and displacement)
    bool addr32;
};
// Register operand, 16-bit [disp16], 32-bit [SIB + disp32].
const Form kForms[] = {{"reg", 0xC0, 0, false}, {"disp16", 0x06, 2, false}, {"sib+disp32", 0x84, 5, true}};

unsigned decode(const std::vector<uint8_t>& bytes, instruction_t* i, unsigned is32, unsigned count = 16) {
    uint8_t buf[32];
    std::memset(buf, 0, sizeof buf);
    std::memcpy(buf, bytes.data(), bytes.size());
    return CCpu::fetch_decode(buf, i, count, is32);
}

}  // namespace

TEST(DecodeMap, EveryOneByteOpcodeHasTheIntelLength) {
    for (unsigned op = 0; op < 256; ++op) {
        if (is_prefix(op)) continue;
        const bool modrm = kModrm1[op] == 'M';
        for (unsigned is32 = 0; is32 < 2; ++is32) {
            for (const Form& f : kForms) {
                if (!modrm && f.modrm != 0xC0) continue;
                const bool addr32 = modrm ? f.addr32 : is32;
                std::vector<uint8_t> bytes;
                if (modrm && addr32 != bool(is32)) bytes.push_back(0x67);
                bytes.push_back(uint8_t(op));
                if (modrm) bytes.push_back(f.modrm);
                unsigned expected = unsigned(bytes.size()) + (modrm ? f.extra : 0) +
                                    imm_size(kImm1[op], is32, addr32);
                if (kImm1[op] == 'g') expected += op == 0xF6 ? 1 : (is32 ? 4 : 2);  // /0 is TEST r/m, imm
                instruction_t i{};
                ASSERT_EQ(decode(bytes, &i, is32), 1u) << std::hex << op;
                EXPECT_EQ(i.length, expected) << "opcode " << std::hex << op << " is32 " << is32 << " " << f.name;
                EXPECT_EQ(i.opcode, op);
                // One byte short of the instruction is incomplete.
                instruction_t short_i{};
                EXPECT_EQ(decode(bytes, &short_i, is32, expected - 1), 0u) << std::hex << op;
            }
        }
    }
}

TEST(DecodeMap, TwoByteOpcodesFollowTheIntelMap) {
    // Table A-3 facts for the opcodes this processor implements: ModRM and immediate.
    struct Row {
        unsigned lo, hi;
        bool modrm;
        char imm;
    };
    const Row rows[] = {
        {0x00, 0x03, true, '.'}, {0x05, 0x06, false, '.'}, {0x08, 0x09, false, '.'},
        {0x0B, 0x0B, false, '.'}, {0x18, 0x1F, true, '.'}, {0x30, 0x35, false, '.'}, {0x40, 0x4F, true, '.'}, {0x60, 0x6B, true, '.'}, {0x6E, 0x6F, true, '.'},
        {0x71, 0x73, true, 'b'}, {0x74, 0x76, true, '.'}, {0x7E, 0x7F, true, '.'},
        {0x80, 0x8F, false, 'z'}, {0x90, 0x9F, true, '.'}, {0xA0, 0xA2, false, '.'},
        {0xA3, 0xA3, true, '.'}, {0xA4, 0xA4, true, 'b'}, {0xA5, 0xA5, true, '.'},
        {0xA8, 0xAA, false, '.'}, {0xAB, 0xAB, true, '.'}, {0xAC, 0xAC, true, 'b'},
        {0xAD, 0xAD, true, '.'}, {0xAF, 0xB7, true, '.'}, {0xBA, 0xBA, true, 'b'},
        {0xBB, 0xBF, true, '.'}, {0xC0, 0xC1, true, '.'},
        {0xC7, 0xC7, true, '.'}, {0xC8, 0xCF, false, '.'},
    };
    bool covered[256] = {};
    for (const Row& r : rows) {
        for (unsigned op = r.lo; op <= r.hi; ++op) {
            covered[op] = true;
            for (unsigned is32 = 0; is32 < 2; ++is32) {
                std::vector<uint8_t> bytes = {0x0F, uint8_t(op)};
                unsigned expected = 2;
                if (r.modrm) {
                    bytes.push_back(is32 ? 0x05 : 0x06);  // [disp32] / [disp16]
                    // MOV to/from CRn/DRn/TRn ignore mod: always a register, no
                    // displacement (SDM Vol. 2B, MOV—Move to/from Control Registers).
                    expected += (op & 0xF8) == 0x20 ? 1 : 1 + (is32 ? 4 : 2);
                }
                expected += imm_size(r.imm, is32, is32);
                instruction_t i{};
                ASSERT_EQ(decode(bytes, &i, is32), 1u);
                EXPECT_EQ(i.length, expected) << "0F " << std::hex << op << " is32 " << is32;
                EXPECT_EQ(i.opcode, 0x100 + op);
            }
        }
    }
    const std::vector<unsigned> mmx = {0xD1, 0xD2, 0xD3, 0xD5, 0xD8, 0xD9, 0xDB, 0xDC, 0xDD, 0xDF,
                                       0xE1, 0xE2, 0xE5, 0xE8, 0xE9, 0xEB, 0xEC, 0xED, 0xEF, 0xF1,
                                       0xF2, 0xF3, 0xF5, 0xF8, 0xF9, 0xFA, 0xFC, 0xFD, 0xFE};
    for (unsigned op : mmx) covered[op] = true;
    covered[0x77] = true;
    // MOV to and from CR and DR: the mod field is ignored, no SIB or displacement.
    for (unsigned op = 0x20; op <= 0x23; ++op) {
        covered[op] = true;
        for (unsigned is32 = 0; is32 < 2; ++is32) {
            instruction_t i{};
            ASSERT_EQ(decode({0x0F, uint8_t(op), 0x04, 0x25}, &i, is32), 1u);
            EXPECT_EQ(i.length, 3u) << "0F " << std::hex << op;
        }
    }
    // Reserved on the P6 family: MOV TRx, the A-step 486 CMPXCHG, and PINSRW/PEXTRW
    // (SSE, not announced).
    for (unsigned op : {0x24u, 0x26u, 0xA6u, 0xA7u, 0xC4u, 0xC5u}) {
        covered[op] = true;
        instruction_t i{};
        ASSERT_EQ(decode({0x0F, uint8_t(op), 0xC0}, &i, 0), 1u);
        EXPECT_STREQ(i.name, "UndefinedOpcode") << "0F " << std::hex << op;
    }
    for (unsigned op = 0; op < 256; ++op) {
        if (covered[op]) continue;
        instruction_t i{};
        ASSERT_EQ(decode({0x0F, uint8_t(op), 0xC0}, &i, 0), 1u);
        EXPECT_EQ(i.length, 2u) << "0F " << std::hex << op;
        EXPECT_STREQ(i.name, "OpcodeError") << "0F " << std::hex << op;
    }
}

TEST(DecodePrefixes, OperandAndAddressSizeAndSegments) {
    instruction_t i{};
    // 66h in 16-bit code selects the 32-bit half; twice does not toggle back.
    ASSERT_EQ(decode({0x66, 0xB8, 1, 2, 3, 4}, &i, 0), 1u);
    EXPECT_EQ(i.length, 6u);
    EXPECT_STREQ(i.name, "MOV_ERX,Id");
    ASSERT_EQ(decode({0x66, 0x66, 0xB8, 1, 2, 3, 4}, &i, 0), 1u);
    EXPECT_EQ(i.length, 7u);
    EXPECT_EQ(i.operand32, 1u);
    // 0F 0F is opcode 10Fh, an opcode error.
    ASSERT_EQ(decode({0x0F, 0x0F}, &i, 0), 1u);
    EXPECT_EQ(i.opcode, 0x10Fu);
    EXPECT_STREQ(i.name, "OpcodeError");
    // 8B 04 24: mov eax, [esp] takes SIB base ESP and defaults to SS.
    ASSERT_EQ(decode({0x8B, 0x04, 0x24}, &i, 1), 1u);
    EXPECT_EQ(i.length, 3u);
    EXPECT_EQ(i.segment_index, unsigned(SEG_REG_SS));
    // [bp+si] defaults to SS; a segment prefix overrides it.
    ASSERT_EQ(decode({0x8B, 0x02}, &i, 0), 1u);
    EXPECT_EQ(i.segment_index, unsigned(SEG_REG_SS));
    ASSERT_EQ(decode({0x26, 0x8B, 0x02}, &i, 0), 1u);
    EXPECT_EQ(i.segment_index, unsigned(SEG_REG_ES));
    // SIB with base 5 and mod 0 is disp32 without base, DS.
    ASSERT_EQ(decode({0x8B, 0x04, 0x85, 0x10, 0, 0, 0}, &i, 1), 1u);
    EXPECT_EQ(i.length, 7u);
    EXPECT_EQ(i.segment_index, unsigned(SEG_REG_DS));
    // E8 in 16-bit code: 16-bit displacement sign-extended into imm32.
    ASSERT_EQ(decode({0xE8, 0xFE, 0xFF}, &i, 0), 1u);
    EXPECT_EQ(i.imm32, 0xFFFFFFFEu);
    // Repeat and segment prefixes: the last one wins.
    ASSERT_EQ(decode({0xF2, 0xF3, 0xA4}, &i, 0), 1u);
    EXPECT_EQ(i.repeat_prefix, 0xF3u);
    EXPECT_EQ(i.length, 3u);
    // 83 /0 sign-extends its byte into the word immediate.
    ASSERT_EQ(decode({0x83, 0xC0, 0x80}, &i, 0), 1u);
    EXPECT_EQ(i.imm16, 0xFF80u);
    EXPECT_STREQ(i.name, "ADD_Ew,Iw");
    // A prefix alone is incomplete.
    EXPECT_EQ(decode({0x66}, &i, 0, 1), 0u);
}

TEST(DecodeClassification, TypesAndRelativeJumps) {
    struct Case {
        std::vector<uint8_t> bytes;
        unsigned is32;
        int type;
        bool relative;
    };
    const Case cases[] = {
        {{0xE8, 0, 0}, 0, INSTR_CALL, true},       {{0xE8, 0, 0, 0, 0}, 1, INSTR_CALL, true},
        {{0x9A, 0, 0, 0, 0}, 0, INSTR_CALL, false}, {{0xFF, 0xD0}, 0, INSTR_CALL, false},
        {{0xFF, 0x18}, 1, INSTR_CALL, false},       {{0xC3}, 0, INSTR_RET, false},
        {{0xC2, 4, 0}, 1, INSTR_RET, false},        {{0xCB}, 0, INSTR_RET, false},
        {{0xCF}, 1, INSTR_IRET, false},             {{0xEB, 0}, 0, INSTR_JMP, true},
        {{0xE9, 0, 0, 0, 0}, 1, INSTR_JMP, true},   {{0xEA, 0, 0, 0, 0}, 0, INSTR_JMP, false},
        {{0xFF, 0x28}, 0, INSTR_JMP, false},        {{0xCC}, 0, INSTR_SOFTINT, false},
        {{0xCD, 0x10}, 0, INSTR_SOFTINT, false},    {{0xCE}, 0, INSTR_SOFTINT, false},
        {{0xF1}, 0, INSTR_SOFTINT, false},          {{0x74, 0}, 0, INSTR_OTHER, false},
        {{0x90}, 0, INSTR_OTHER, false},
    };
    for (const Case& c : cases) {
        instruction_t i{};
        ASSERT_EQ(decode(c.bytes, &i, c.is32), 1u);
        EXPECT_EQ(i.get_type(), c.type) << i.name;
        EXPECT_EQ(i.is_relative_jump(), c.relative) << i.name;
    }
}
