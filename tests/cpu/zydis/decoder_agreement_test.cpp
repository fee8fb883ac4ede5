// The decoder against Zydis, a reference disassembler used only here: over every
// one-byte and 0F opcode with a sweep of ModRM bytes, and over random byte strings,
// in 16- and 32-bit code, both agree on whether the encoding is an instruction of
// this processor and on its length. The processor is a P6 with MMX that announces
// neither SSE nor FXSR, so forms Zydis files under those extensions or later ones
// (SSE2, VEX, 3DNow!, long mode) must decode as reserved here, apart from the few
// 66h XMM forms of SSE2 it carries out (xmm_subset below).
#include <Zydis/Zydis.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "cpu/cpu.h"

namespace {

bool p6_isa(ZydisISASet set) {
    switch (set) {
    case ZYDIS_ISA_SET_I86: case ZYDIS_ISA_SET_I186: case ZYDIS_ISA_SET_I286REAL:
    case ZYDIS_ISA_SET_I286PROTECTED: case ZYDIS_ISA_SET_I386: case ZYDIS_ISA_SET_I486:
    case ZYDIS_ISA_SET_I486REAL: case ZYDIS_ISA_SET_PENTIUMREAL: case ZYDIS_ISA_SET_PENTIUMMMX:
    case ZYDIS_ISA_SET_PPRO: case ZYDIS_ISA_SET_CMOV: case ZYDIS_ISA_SET_FCMOV: case ZYDIS_ISA_SET_X87:
    case ZYDIS_ISA_SET_FAT_NOP: case ZYDIS_ISA_SET_PREFETCH_NOP: case ZYDIS_ISA_SET_RDPMC:
    case ZYDIS_ISA_SET_LAHF: case ZYDIS_ISA_SET_PAUSE:
    // PREFETCHh (0F 18 /0-/3) executes as a hint NOP on every family-6 processor.
    case ZYDIS_ISA_SET_SSE_PREFETCH:
        return true;
    default:
        return false;
    }
}

// Zydis files the SSE integer instructions on MMX registers with MMX, and AMD's
// PREFETCH/PREFETCHW (0F 0D) with the hint NOPs; both need features this processor
// does not have (CPUID.SSE; Intel's hint NOPs are 0F 18-0F 1F).
bool p6_extension(const ZydisDecodedInstruction& insn) {
    if (insn.meta.isa_ext == ZYDIS_ISA_EXT_AMD3DNOW_PREFETCH) return false;
    switch (insn.mnemonic) {
    case ZYDIS_MNEMONIC_PSHUFW: case ZYDIS_MNEMONIC_PINSRW: case ZYDIS_MNEMONIC_PEXTRW:
    case ZYDIS_MNEMONIC_PMOVMSKB: case ZYDIS_MNEMONIC_PMINUB: case ZYDIS_MNEMONIC_PMINSW:
    case ZYDIS_MNEMONIC_PMAXUB: case ZYDIS_MNEMONIC_PMAXSW: case ZYDIS_MNEMONIC_PAVGB:
    case ZYDIS_MNEMONIC_PAVGW: case ZYDIS_MNEMONIC_PMULHUW: case ZYDIS_MNEMONIC_PSADBW:
    case ZYDIS_MNEMONIC_MASKMOVQ: case ZYDIS_MNEMONIC_MOVNTQ:
        return false;
    default:
        return true;
    }
}

// The SSE2 forms on XMM registers this processor carries out with a 66h prefix
// although CPUID announces neither SSE nor SSE2 (cpu/simd/sse.cpp): MOVD, MOVDQA,
// PINSRW, PEXTRW and group 14.
bool xmm_subset(const ZydisDecodedInstruction& insn) {
    if (insn.meta.isa_set != ZYDIS_ISA_SET_SSE2 || insn.opcode_map != ZYDIS_OPCODE_MAP_0F) return false;
    switch (insn.mnemonic) {
    case ZYDIS_MNEMONIC_MOVD: return insn.opcode == 0x6E || insn.opcode == 0x7E;
    case ZYDIS_MNEMONIC_MOVDQA: return insn.opcode == 0x6F || insn.opcode == 0x7F;
    case ZYDIS_MNEMONIC_PINSRW: return insn.opcode == 0xC4;
    case ZYDIS_MNEMONIC_PEXTRW: return insn.opcode == 0xC5;
    case ZYDIS_MNEMONIC_PSRLQ: case ZYDIS_MNEMONIC_PSRLDQ: case ZYDIS_MNEMONIC_PSLLQ:
    case ZYDIS_MNEMONIC_PSLLDQ:
        return insn.opcode == 0x73;
    default:
        return false;
    }
}

struct Verdict {
    bool valid;
    unsigned length;
    std::string what;
};

class Reference {
public:
    explicit Reference(bool is32) {
        ZydisDecoderInit(&decoder_, is32 ? ZYDIS_MACHINE_MODE_LEGACY_32 : ZYDIS_MACHINE_MODE_LEGACY_16,
                         is32 ? ZYDIS_STACK_WIDTH_32 : ZYDIS_STACK_WIDTH_16);
        // MPX, CET and CLDEMOTE reuse hint-NOP encodings: on this processor they stay NOPs.
        ZydisDecoderEnableMode(&decoder_, ZYDIS_DECODER_MODE_MPX, ZYAN_FALSE);
        ZydisDecoderEnableMode(&decoder_, ZYDIS_DECODER_MODE_CET, ZYAN_FALSE);
        ZydisDecoderEnableMode(&decoder_, ZYDIS_DECODER_MODE_CLDEMOTE, ZYAN_FALSE);
    }
    Verdict decode(const uint8_t* bytes, unsigned n) const {
        ZydisDecodedInstruction insn;
        ZydisDecoderContext ctx;
        if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder_, &ctx, bytes, n, &insn))) return {false, 0, "reserved"};
        std::string name = ZydisMnemonicGetString(insn.mnemonic);
        // UD0, UD1 and UD2 are encodings defined to raise #UD.
        if (insn.mnemonic == ZYDIS_MNEMONIC_UD0 || insn.mnemonic == ZYDIS_MNEMONIC_UD1 ||
            insn.mnemonic == ZYDIS_MNEMONIC_UD2)
            return {false, insn.length, name};
        if (xmm_subset(insn)) return {true, insn.length, name};
        if (!p6_isa(insn.meta.isa_set) || !p6_extension(insn)) return {false, insn.length, name + " (not on this processor)"};
        return {true, insn.length, name};
    }

private:
    ZydisDecoder decoder_;
};

Verdict ours(const uint8_t* bytes, unsigned n, bool is32) {
    instruction_t i{};
    if (!CCpu::fetch_decode(bytes, &i, n, is32)) return {false, 0, "incomplete"};
    const bool valid = i.handler != &CCpu::OpcodeError && i.handler != &CCpu::UndefinedOpcode &&
                       i.handler != &CCpu::InstructionTooLong;
    return {valid, i.length, i.name ? i.name : "?"};
}

// Where the Intel SDM, or this processor's own definition, decides otherwise than the
// reference, with the reason.
bool known_difference(const uint8_t* b, unsigned n) {
    unsigned p = 0;
    while (p < n && (b[p] == 0x26 || b[p] == 0x2E || b[p] == 0x36 || b[p] == 0x3E || b[p] == 0x64 ||
                     b[p] == 0x65 || b[p] == 0x66 || b[p] == 0x67 || b[p] == 0xF0 || b[p] == 0xF2 || b[p] == 0xF3))
        ++p;
    if (p + 1 >= n) return false;
    // 0F 05: the 80286 LOADALL this machine keeps for firmware that uses it.
    if (b[p] == 0x0F && b[p + 1] == 0x05) return true;
    // 0F 0D: AMD's PREFETCH/PREFETCHW group, which the P6 family does not have (#UD);
    // its hint NOPs are 0F 18-0F 1F.
    if (b[p] == 0x0F && b[p + 1] == 0x0D) return true;
    return false;
}

std::string hex(const uint8_t* b, unsigned n) {
    std::ostringstream s;
    for (unsigned k = 0; k < n; ++k) s << std::hex << (b[k] < 16 ? "0" : "") << unsigned(b[k]) << ' ';
    return s.str();
}

// Compares one string; answers an empty text when both agree.
std::string compare(const Reference& ref, const uint8_t* b, unsigned n, bool is32) {
    const Verdict z = ref.decode(b, n), o = ours(b, n, is32);
    if (!z.valid && !o.valid) return "";
    if (z.valid && o.valid && z.length == o.length) return "";
    if (known_difference(b, n)) return "";
    std::ostringstream s;
    s << (is32 ? "32: " : "16: ") << hex(b, z.valid ? z.length : (o.length ? o.length : 4)) << "ref " << z.what
      << (z.valid ? "" : " invalid") << " len " << z.length << ", ours " << o.what << (o.valid ? "" : " invalid")
      << " len " << o.length;
    return s.str();
}

}  // namespace

TEST(DecoderAgreement, EveryOpcodeWithAModRmSweep) {
    unsigned differences = 0, shown = 0;
    for (bool is32 : {false, true}) {
        const Reference ref(is32);
        for (unsigned map = 0; map < 2; ++map)
            for (unsigned op = 0; op < 256; ++op)
                for (unsigned modrm = 0; modrm < 256; ++modrm)
                    for (uint8_t sib : {0x00, 0x25}) {
                        uint8_t b[16];
                        std::memset(b, 0x11, sizeof b);
                        unsigned k = 0;
                        if (map) b[k++] = 0x0F;
                        b[k++] = uint8_t(op);
                        b[k++] = uint8_t(modrm);
                        b[k++] = sib;
                        const std::string d = compare(ref, b, 15, is32);
                        if (!d.empty()) {
                            ++differences;
                            if (++shown <= 40) ADD_FAILURE() << d;
                        }
                    }
    }
    EXPECT_EQ(differences, 0u);
}

TEST(DecoderAgreement, RandomByteStrings) {
    std::mt19937 rng(9);
    const uint8_t prefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3, 0x0F};
    unsigned differences = 0, shown = 0;
    const Reference refs[2] = {Reference(false), Reference(true)};
    for (int round = 0; round < 200000; ++round) {
        uint8_t b[15];
        for (uint8_t& x : b) x = (rng() % 5 == 0) ? prefixes[rng() % sizeof prefixes] : uint8_t(rng());
        const bool is32 = round & 1;
        const std::string d = compare(refs[is32], b, 15, is32);
        if (!d.empty()) {
            ++differences;
            if (++shown <= 40) ADD_FAILURE() << d;
        }
    }
    EXPECT_EQ(differences, 0u);
}
