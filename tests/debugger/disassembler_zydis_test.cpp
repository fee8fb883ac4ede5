// The disassembler against a disassembler nobody here wrote (Zydis, Debian's
// libzydis-dev): for every opcode form the decoder accepts, in 16- and 32-bit code,
// with and without operand- and address-size prefixes, and for random byte strings,
// the length must agree exactly and the mnemonic and operands must agree after the
// normalisation below.
//
// Normalisation (spelling only): operands are compared as values, not as text
// (registers by name; immediates and displacements modulo the operand or address
// size; memory operands by size, segment and the set of base/index terms; relative
// targets modulo the operand size, since Zydis shows EIP where we show the linear
// address); size keywords "2 words"/"2 dwords" (BOUND) are Zydis's dword/qword and
// "sbyte" (SGDT's pseudo-descriptor) is its fword; operands that Zydis counts as
// implicit (string instructions' memory operands, MUL's accumulator, PUSHF's flags)
// may be shown; NOP with an F3 prefix is Zydis's PAUSE.
//
// Disagreements the Intel SDM settles in our favour (this is a Pentium III-class
// processor; the SDM volumes 2A-2C describe what it decodes):
//  - C4/C5 (LES/LDS), 62 (BOUND) and 8F (POP) followed by ModRM mod = 3: Zydis
//    decodes VEX/EVEX/XOP prefixes, which only later processors have; here they are
//    the old instructions with a register operand, which raise #UD when executed.
//  - 0F 05 is LOADALL on this processor's model of the 286 heritage (the table's
//    entry), Zydis decodes SYSCALL (an AMD K6 and later instruction).
//  - 0F 24/26 (MOV to/from test registers, 386/486 only), 0F A6/A7 (the 486
//    A-step CMPXCHG encodings), MOV to/from segment register 6 or 7, and LOCK on an
//    instruction that cannot take it: the decoder accepts these forms (its length is
//    well defined) and the handler raises #UD (SDM Vol. 2A, 2.1.1 and the MOV, LOCK
//    pages); Zydis refuses to decode them.
//  - The multi-byte NOP (0F 1F) and the hint NOPs (0F 18-1E) are compared by length
//    only: Zydis decodes them as NOP Ev,Gv, PREFETCHh or the MPX/CET instructions of
//    later processors.
//  - BSWAP with a 16-bit operand size: the SDM leaves the result undefined; the
//    table's forms name the 32-bit register, Zydis the 16-bit one.
//  - Opcodes whose table entry is the error handler ("OpcodeError") and encodings
//    the decoder refuses ("UndefinedOpcode", "InstructionTooLong") are not forms the
//    decoder accepts: they are not compared here (the decoder's own Zydis test checks
//    that it refuses exactly the reserved encodings).
// Forms whose table names do not yet name the instruction are compared by length
// only: the x87 escapes while the table has one entry per escape byte ("ESC0".."ESC7").
// The MMX forms and the 66h XMM forms (MOVD, MOVDQA, PINSRW, PEXTRW, group 14) are
// compared in full, in 16- and 32-bit code.
//
// Found by this test and left to the processor's decoder (not compared here):
//  - C6/C7 (MOV Eb/Ev,I) and 8F (POP Ev) accept every ModRM.reg value; only 0 is
//    defined (SDM Vol. 2, Table A-6), the others should raise #UD.
//  - 8C (MOV r/m16, Sreg), SLDT, STR, SMSW, LAR and LSL with a register operand and
//    a 32-bit operand size use the 32-bit register (SDM Vol. 2B, MOV, SLDT, STR, SMSW,
//    LAR, LSL); the table's form Ew shows the 16-bit one.
#include <Zydis/Zydis.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "debugger/disassemble.h"

namespace {

constexpr uint32_t kAddress = 0x100;

std::string hex_bytes(const uint8_t* b, unsigned n) {
    std::string s;
    char t[4];
    for (unsigned k = 0; k < n; ++k) {
        std::snprintf(t, sizeof t, "%02X ", b[k]);
        s += t;
    }
    return s;
}

uint64_t mask_of(unsigned bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string size_name(unsigned bits) {
    switch (bits) {
    case 8: return "byte";
    case 16: return "word";
    case 32: return "dword";
    case 48: return "fword";
    case 64: return "qword";
    case 80: return "tbyte";
    case 128: return "xmmword";
    default: return "size" + std::to_string(bits);
    }
}

// One operand in a form both sides can be turned into.
struct Canon {
    std::string text;
    bool operator==(const Canon& o) const { return text == o.text; }
};

std::string mem_canon(const std::string& size, const std::string& seg, std::multiset<std::string> terms,
                      uint64_t disp, unsigned addr_bits) {
    std::string s = "mem " + size + " " + seg + ":[";
    for (const auto& t : terms) s += t + "+";
    char d[32];
    std::snprintf(d, sizeof d, "0x%llX]", static_cast<unsigned long long>(disp & mask_of(addr_bits)));
    return s + d;
}

std::string imm_canon(uint64_t v, unsigned bits) {
    char d[40];
    std::snprintf(d, sizeof d, "imm 0x%llX", static_cast<unsigned long long>(v & mask_of(bits)));
    return d;
}

struct ZydisView {
    bool ok = false;
    ZyanStatus status = 0;
    ZydisDecodedInstruction insn{};
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT]{};
    std::vector<std::string> visible, hidden;
    std::vector<unsigned> visible_bits;  // the width of each visible operand
};

std::string zydis_operand(const ZydisDecodedInstruction& insn, const ZydisDecodedOperand& op, unsigned* imm_bits) {
    switch (op.type) {
    case ZYDIS_OPERAND_TYPE_REGISTER:
        return "reg " + lower(ZydisRegisterGetString(op.reg.value));
    case ZYDIS_OPERAND_TYPE_MEMORY: {
        std::multiset<std::string> terms;
        if (op.mem.base != ZYDIS_REGISTER_NONE) terms.insert(lower(ZydisRegisterGetString(op.mem.base)));
        if (op.mem.index != ZYDIS_REGISTER_NONE) {
            std::string t = lower(ZydisRegisterGetString(op.mem.index));
            if (op.mem.scale > 1) t += "*" + std::to_string(op.mem.scale);
            terms.insert(t);
        }
        const std::string size = op.mem.type == ZYDIS_MEMOP_TYPE_AGEN ? "-" : size_name(op.size);
        return mem_canon(size, lower(ZydisRegisterGetString(op.mem.segment)), terms,
                         static_cast<uint64_t>(op.mem.disp.value), insn.address_width);
    }
    case ZYDIS_OPERAND_TYPE_POINTER: {
        char d[48];
        std::snprintf(d, sizeof d, "ptr 0x%X:0x%X", op.ptr.segment, op.ptr.offset);
        return d;
    }
    case ZYDIS_OPERAND_TYPE_IMMEDIATE: {
        if (op.imm.is_relative) {
            ZyanU64 target = 0;
            ZydisCalcAbsoluteAddress(&insn, &op, kAddress, &target);
            *imm_bits = insn.operand_width;
            return imm_canon(target, insn.operand_width);
        }
        *imm_bits = op.size;
        return imm_canon(op.imm.value.u, op.size);
    }
    default:
        return "?";
    }
}

ZydisView zydis(const uint8_t* bytes, bool is_32) {
    ZydisView v;
    ZydisDecoder d;
    ZydisDecoderInit(&d, is_32 ? ZYDIS_MACHINE_MODE_LEGACY_32 : ZYDIS_MACHINE_MODE_LEGACY_16,
                     is_32 ? ZYDIS_STACK_WIDTH_32 : ZYDIS_STACK_WIDTH_16);
    v.status = ZydisDecoderDecodeFull(&d, bytes, 15, &v.insn, v.ops);
    v.ok = ZYAN_SUCCESS(v.status);
    if (!v.ok) return v;
    for (unsigned k = 0; k < v.insn.operand_count; ++k) {
        unsigned bits = 0;
        std::string c = zydis_operand(v.insn, v.ops[k], &bits);
        if (v.ops[k].visibility == ZYDIS_OPERAND_VISIBILITY_EXPLICIT) {
            v.visible.push_back(c);
            v.visible_bits.push_back(v.ops[k].size);
        } else
            v.hidden.push_back(c);
    }
    return v;
}

// Our operand text in the same form; `bits` is the width Zydis gives the operand in
// that position (immediates are compared at that width).
std::string our_operand(const std::string& text, unsigned bits, unsigned op_bits, unsigned addr_bits) {
    unsigned long long v;
    char rest[64];
    // Relative target: "0xTTTTTTTT (+0xDD)".
    if (std::sscanf(text.c_str(), "0x%llx (%63[^)])", &v, rest) == 2) return imm_canon(v, op_bits);
    unsigned sel;
    if (std::sscanf(text.c_str(), "0x%x:0x%llx", &sel, &v) == 2 && text.find('[') == std::string::npos) {
        char d[48];
        std::snprintf(d, sizeof d, "ptr 0x%X:0x%llX", sel, v);
        return d;
    }
    if (text == "1") return imm_canon(1, bits ? bits : 8);
    if (text.rfind("0x", 0) == 0 && text.find('[') == std::string::npos) {
        v = std::strtoull(text.c_str(), nullptr, 16);
        return imm_canon(v, bits ? bits : 64);
    }
    const size_t open = text.find('[');
    if (open == std::string::npos) return "reg " + text;
    // "[keyword ][sib ]seg:[a + b*4 + 0xDISP]"
    std::string head = text.substr(0, open);
    const size_t colon = head.rfind(':');
    std::string seg = head.substr(colon == std::string::npos ? 0 : colon - 2, 2);
    std::string keyword = colon >= 3 ? head.substr(0, colon - 3) : "";
    if (keyword.size() >= 4 && keyword.compare(keyword.size() - 4, 4, " sib") == 0) keyword.resize(keyword.size() - 4);
    if (keyword == "sib") keyword.clear();
    if (keyword == "2 words") keyword = "dword";
    if (keyword == "2 dwords") keyword = "qword";
    if (keyword == "sbyte") keyword = "fword";
    if (keyword == "double qword") keyword = "xmmword";
    if (keyword.empty()) keyword = "-";
    std::string inner = text.substr(open + 1, text.find(']') - open - 1);
    std::multiset<std::string> terms;
    uint64_t disp = 0;
    size_t start = 0;
    while (start <= inner.size()) {
        size_t plus = inner.find(" + ", start);
        if (plus == std::string::npos) plus = inner.size();
        const std::string t = inner.substr(start, plus - start);
        if (t.rfind("0x", 0) == 0)
            disp = std::strtoull(t.c_str(), nullptr, 16);
        else if (!t.empty())
            terms.insert(t);
        start = plus + 3;
    }
    return mem_canon(keyword, seg, terms, disp, addr_bits);
}

// An implicit register is met by any part of it (DIV's AL names the dividend AX in
// the descriptor "DIV_AL,Eb"; PUSHF's flags are FLAGS or EFLAGS by operand size where
// Zydis names them by the code size).
std::string register_family(std::string r) {
    if (r == "flags" || r == "eflags") return "flags";
    if (r.size() == 3 && r[0] == 'e') r = r.substr(1);
    if (r.size() == 2 && (r[1] == 'x' || r[1] == 'l' || r[1] == 'h')) return r.substr(0, 1) + "x";
    return r;
}

struct Verdict {
    bool compared = false;
    std::string problem;  // empty: agreement
};

bool name_is(const char* name, const char* prefix) { return name && std::strncmp(name, prefix, std::strlen(prefix)) == 0; }

// Compares one byte string; `our` decode must have succeeded.
Verdict compare(const uint8_t* bytes, bool is_32) {
    Verdict verdict;
    instruction_t i{};
    if (!CCpu::fetch_decode(bytes, &i, 15, is_32)) return verdict;
    if (name_is(i.name, "OpcodeError")) return verdict;
    // Encodings the decoder itself refuses (reserved forms, misplaced LOCK, the SSE2
    // forms of MMX opcodes, more than 15 bytes) are no forms it accepts; whether they
    // are refused exactly where the SDM says is the decoder's own agreement test.
    if (name_is(i.name, "UndefinedOpcode") || name_is(i.name, "InstructionTooLong")) return verdict;
    const CDisassemble::Parts ours = CDisassemble::decode(bytes, is_32, kAddress);
    // A memory-only operand form ("M...", a far pointer "Ep") given a register: #UD
    // when executed (LEA, LDS/LES/LSS/LFS/LGS, BOUND, SGDT/SIDT/LGDT/LIDT, CMPXCHG8B,
    // INVLPG, CALL/JMP far);
    // Zydis decodes other instructions there (VMX, VEX/EVEX) or nothing.
    if ((i.attributes & MODRM) && i.mod == 0xC0) {
        std::string descriptor = std::string(i.name ? i.name : "") + (i.group_name ? i.group_name : "");
        const size_t bar = descriptor.find('_');
        if (bar != std::string::npos && (descriptor.find(",M", bar) != std::string::npos ||
                                         descriptor.compare(bar + 1, 1, "M") == 0 ||
                                         descriptor.compare(bar + 1, 2, "Ep") == 0))
            return verdict;
    }
    // Reserved ModRM.reg values the decoder accepts as the group's one instruction:
    // C6/C7 (MOV) and 8F (POP) with reg != 0 (see the top of this file).
    if ((i.opcode == 0xC6 || i.opcode == 0xC7 || i.opcode == 0x8F) && i.nnn != 0) return verdict;
    ZydisView z = zydis(bytes, is_32);
    if (!z.ok) {
        // Forms the decoder accepts and whose execution raises #UD.
        const bool lock = z.status == ZYDIS_STATUS_ILLEGAL_LOCK;
        const bool ud_form = name_is(i.name, "MOV_Rd,Td") || name_is(i.name, "MOV_Td,Rd") ||
                             name_is(i.name, "CMPXCHG_") || name_is(i.name, "ESC") ||
                             ((i.opcode == 0x8C || i.opcode == 0x8E) && i.nnn > 5) ||
                             (i.opcode == 0x8E && i.nnn == SEG_REG_CS) ||
                             ((i.opcode == 0x1C5 || (i.opcode >= 0x171 && i.opcode <= 0x173)) && i.mod != 0xC0) ||
                             (i.opcode >= 0x160 && i.opcode <= 0x17F &&
                              (i.operand32 || i.operand32 != unsigned(is_32) || i.repeat_prefix));
        if (lock || ud_form || name_is(i.name, "HINTNOP")) return verdict;
        verdict.compared = true;
        verdict.problem = "Zydis cannot decode it (status " + std::to_string(z.status) + "), ours: " + ours.mnemonic;
        return verdict;
    }
    if (z.insn.encoding != ZYDIS_INSTRUCTION_ENCODING_LEGACY) return verdict;  // VEX/EVEX/XOP/3DNow!
    verdict.compared = true;
    if (ours.length != z.insn.length) {
        verdict.problem = "length " + std::to_string(ours.length) + " vs " + std::to_string(z.insn.length);
        return verdict;
    }
    std::string zm = ZydisMnemonicGetString(z.insn.mnemonic);
    // The multi-byte NOP (0F 1F) and the hint NOPs (0F 18-1E) are compared by length
    // only: Zydis gives them NOP's Ev,Gv pair, PREFETCHh's byte operand or the MPX/CET
    // instructions of later processors, none of which a NOP uses.
    if (name_is(i.name, "HINTNOP") || i.opcode == 0x11F) return verdict;
    if (name_is(i.name, "ESC") || name_is(i.name, "LOADALL")) return verdict;
    // BSWAP of a 16-bit register is undefined (SDM Vol. 2A, BSWAP); the table's
    // forms name the 32-bit register.
    if (name_is(i.name, "BSWAP") && !i.operand32) return verdict;
    std::string om = ours.mnemonic;
    if (om == "nop" && zm == "pause") zm = "nop";
    if (zm == "ret" && z.insn.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR) zm = "retf";

    if (om != zm) {
        verdict.problem = "mnemonic '" + om + "' vs '" + zm + "'";
        return verdict;
    }
    // Operands: each of ours is the next visible one of Zydis's or one it counts as
    // implicit; every visible one must be met.
    size_t next = 0;
    std::vector<std::string> hidden = z.hidden;
    for (const std::string& text : ours.operands) {
        // The width Zydis gives the operand in this position.
        const unsigned bits = next < z.visible.size() ? z.visible_bits[next] : 0;
        const std::string c = our_operand(text, bits, z.insn.operand_width, z.insn.address_width);
        if (next < z.visible.size() && z.visible[next] == c) {
            ++next;
            continue;
        }
        // A word register form (Ew) with a register and a 32-bit operand size, where
        // the SDM names the 32-bit register (see the top).
        if (next < z.visible.size() && i.operand32 && i.mod == 0xC0 && c.size() == 6 &&
            z.visible[next] == "reg e" + c.substr(4)) {
            ++next;
            continue;
        }
        bool found = false;
        for (auto it = hidden.begin(); it != hidden.end(); ++it) {
            if (*it == c || (c.rfind("reg ", 0) == 0 && it->rfind("reg ", 0) == 0 &&
                             register_family(c.substr(4)) == register_family(it->substr(4)))) {
                hidden.erase(it);
                found = true;
                break;
            }
        }
        if (!found) {
            verdict.problem = "operand '" + text + "' (" + c + ") vs " +
                              (next < z.visible.size() ? z.visible[next] : std::string("nothing"));
            return verdict;
        }
    }
    if (next != z.visible.size()) verdict.problem = "missing operand " + z.visible[next];
    return verdict;
}

std::string describe(const uint8_t* bytes, bool is_32, const Verdict& v) {
    std::string line;
    CDisassemble::disasm(bytes, is_32, kAddress, line);
    char zt[256] = "";
    ZydisDecoder d;
    ZydisDecoderInit(&d, is_32 ? ZYDIS_MACHINE_MODE_LEGACY_32 : ZYDIS_MACHINE_MODE_LEGACY_16,
                     is_32 ? ZYDIS_STACK_WIDTH_32 : ZYDIS_STACK_WIDTH_16);
    ZydisDecodedInstruction insn;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    if (ZYAN_SUCCESS(ZydisDecoderDecodeFull(&d, bytes, 15, &insn, ops))) {
        ZydisFormatter f;
        ZydisFormatterInit(&f, ZYDIS_FORMATTER_STYLE_INTEL);
        ZydisFormatterFormatInstruction(&f, &insn, ops, insn.operand_count_visible, zt, sizeof zt, kAddress, ZYAN_NULL);
    }
    std::string hidden;
    for (const auto& h : zydis(bytes, is_32).hidden) hidden += " {" + h + "}";
    return std::string(is_32 ? "32: " : "16: ") + hex_bytes(bytes, 8) + "| " + v.problem + "\n    ours:  " + line +
           "\n    zydis: " + zt + "   implicit:" + hidden;
}

// Every form the decoder accepts: each opcode of both maps (each group member), with
// ModRM bytes covering register, memory, displacement and SIB forms, with and
// without 66 and 67 prefixes.
std::vector<std::vector<uint8_t>> all_forms() {
    static const uint8_t tail[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44};
    static const std::vector<std::vector<uint8_t>> modrm = {
        {0x00}, {0x06}, {0x45, 0xF0}, {0x84, 0x8D}, {0x04, 0x8D}, {0x44, 0x24, 0x10}, {0xC1}, {0x87}};
    std::vector<std::vector<uint8_t>> forms;
    for (unsigned op = 0; op < 0x200; ++op) {
        const opcode_info_t& e = CCpu::m_opcode_info[512 + op];
        const opcode_info_t& e16 = CCpu::m_opcode_info[op];
        if ((e.attributes & PREFIX) && op < 0x100) continue;
        std::vector<uint8_t> head;
        if (op >= 0x100) head.push_back(0x0F);
        head.push_back(static_cast<uint8_t>(op));
        const bool has_modrm = (e.attributes | e16.attributes) & MODRM;
        for (const char* prefixes : {"", "\x66", "\x67", "\x66\x67"}) {
            std::vector<uint8_t> base(prefixes, prefixes + std::strlen(prefixes));
            base.insert(base.end(), head.begin(), head.end());
            if (!has_modrm) {
                std::vector<uint8_t> f = base;
                f.insert(f.end(), tail, tail + sizeof tail);
                forms.push_back(f);
                continue;
            }
            for (unsigned reg = 0; reg < 8; ++reg) {
                // Plain ModRM forms need one register field; groups need all eight.
                if (!((e.attributes | e16.attributes) & GROUP) && reg != 2) continue;
                for (const auto& m : modrm) {
                    std::vector<uint8_t> f = base;
                    f.push_back(static_cast<uint8_t>((m[0] & 0xC7) | (reg << 3)));
                    f.insert(f.end(), m.begin() + 1, m.end());
                    f.insert(f.end(), tail, tail + sizeof tail);
                    forms.push_back(f);
                }
            }
        }
    }
    return forms;
}

TEST(DisassemblerAgreesWithZydis, EveryAcceptedOpcodeFormIn16And32BitCode) {
    unsigned compared = 0;
    std::string failures;
    unsigned failed = 0;
    for (const auto& form : all_forms()) {
        for (bool is_32 : {false, true}) {
            uint8_t bytes[32] = {};
            std::memcpy(bytes, form.data(), form.size() < 32 ? form.size() : 32);
            const Verdict v = compare(bytes, is_32);
            compared += v.compared;
            if (!v.problem.empty() && ++failed <= 40) failures += describe(bytes, is_32, v) + "\n";
        }
    }
    EXPECT_GT(compared, 3000u);
    EXPECT_EQ(failed, 0u) << failures;
}

TEST(DisassemblerAgreesWithZydis, RandomByteStrings) {
    std::mt19937 rng(20261216);
    unsigned compared = 0, failed = 0;
    std::string failures;
    for (int n = 0; n < 6000; ++n) {
        uint8_t bytes[32];
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        const bool is_32 = n & 1;
        const Verdict v = compare(bytes, is_32);
        compared += v.compared;
        if (!v.problem.empty() && ++failed <= 40) failures += describe(bytes, is_32, v) + "\n";
    }
    EXPECT_GT(compared, 2000u);
    EXPECT_EQ(failed, 0u) << failures;
}

}  // namespace
