// Decoded-instruction, opcode-table and segment-register records of the processor.
#pragma once

#include <cstdint>

class CCpu;
struct instruction_t;

// Handlers and effective-address routines are processor members taking the decoded
// instruction.
using ExecutePtr_t = void (CCpu::*)(instruction_t*);

// Opcode attribute bits (low nibble: immediate kind).
enum : uint16_t {
    IMM_NONE = 0,
    IMM_BYTE = 1,       // imm8
    IMM_BYTE_W = 2,     // one byte sign-extended into imm16
    IMM_BYTE_D = 3,     // one byte sign-extended into imm32
    IMM_WORD = 4,       // imm16
    IMM_DWORD = 5,      // imm32
    IMM_PTR16 = 6,      // imm16 offset + imm16_2 selector
    IMM_PTR32 = 7,      // imm32 offset + imm16_2 selector
    IMM_ENTER = 8,      // imm16 + imm8_2
    IMM_MOFFS = 9,      // 2 or 4 bytes by address size into imm32
    IMM_JB = 10,        // sign-extended 8-bit displacement into imm32
    IMM_JW = 11,        // sign-extended 16-bit displacement into imm32
    IMM_JD = 12,        // 32-bit displacement into imm32
    IMM_MASK = 0x0F,
    PREFIX = 0x10,
    MODRM = 0x20,
    REPEATABLE = 0x40,
    REPE_REPNE = 0x80,
    GROUP = 0x100,
};

// Classification used by the CPU debugger (Step Over, listings).
enum : int {
    INSTR_CALL = 0,
    INSTR_RET = 1,
    INSTR_IRET = 2,
    INSTR_JMP = 3,
    INSTR_SOFTINT = 4,
    INSTR_OTHER = 5,
};

// How an instruction moves control, read from its table name once when the table is
// built: bits 0-2 the classification above; FLOW_NEAR_RELATIVE a near CALL or JMP
// with a displacement (forms Jb/Jw/Jd, Aw/Ad); FLOW_CONDITIONAL a Jcc; FLOW_LOOP
// LOOP, LOOPE and LOOPNE.
constexpr uint8_t FLOW_TYPE_MASK = 7;
constexpr uint8_t FLOW_NEAR_RELATIVE = 8;
constexpr uint8_t FLOW_CONDITIONAL = 16;
constexpr uint8_t FLOW_LOOP = 32;

constexpr bool name_is(const char* name, const char* mnemonic) {
    for (; *mnemonic; ++name, ++mnemonic)
        if (*name != *mnemonic) return false;
    return *name == 0 || *name == '_';
}
constexpr bool name_starts(const char* name, const char* prefix) {
    for (; *prefix; ++name, ++prefix)
        if (*name != *prefix) return false;
    return true;
}
// The first operand form is a relative displacement.
constexpr bool first_operand_relative(const char* name) {
    while (*name && *name != '_') ++name;
    if (!*name) return false;
    const char kind = name[1], size = name[1] ? name[2] : 0;
    return (kind == 'J' && (size == 'b' || size == 'w' || size == 'd')) ||
           (kind == 'A' && (size == 'w' || size == 'd'));
}
constexpr uint8_t opcode_flow(const char* name) {
    if (!name) return INSTR_OTHER;
    const int relative = first_operand_relative(name) ? FLOW_NEAR_RELATIVE : 0;
    if (name_starts(name, "CALL")) return static_cast<uint8_t>(INSTR_CALL | relative);
    if (name_starts(name, "IRET")) return INSTR_IRET;
    if (name_starts(name, "RET")) return INSTR_RET;
    if (name_starts(name, "JMP")) return static_cast<uint8_t>(INSTR_JMP | relative);
    if (name_is(name, "INT1") || name_is(name, "INT3") || name_is(name, "INT") || name_is(name, "INTO"))
        return INSTR_SOFTINT;
    if (name_is(name, "JCC")) return static_cast<uint8_t>(INSTR_OTHER | FLOW_CONDITIONAL);
    if (name_is(name, "LOOP") || name_is(name, "LOOPE") || name_is(name, "LOOPNE")) return static_cast<uint8_t>(INSTR_OTHER | FLOW_LOOP);
    return INSTR_OTHER;
}

struct opcode_info_t {
    uint16_t attributes;
    ExecutePtr_t execute;
    const char* name;            // "ADD_Eb,Gb"; empty for group entries of the main table
    const opcode_info_t* group;  // 8 entries indexed by ModRM.reg, group entries only
    uint8_t flow = opcode_flow(name);
};

// Entry of the ModRM table: displacement kind (0 none, 1 disp8, 2 disp16, 3 disp32)
// in bits 0-3, bit 4 = SIB follows.
enum : uint32_t { DISP_NONE = 0, DISP8 = 1, DISP16 = 2, DISP32 = 3, SIB = 0x10 };
enum : uint32_t { SEG_NONE = 8 };

struct modrm_info_t {
    uint32_t attributes;
    ExecutePtr_t ea_routine;  // null for register operands
    uint32_t default_segment;   // 0 ES .. 5 GS, 8 none
};

struct instruction_t {
    uint32_t attributes;
    uint32_t opcode;         // 0-FFh one-byte map, 100h-1FFh after 0Fh
    uint32_t repeat_prefix;  // 0, F2h or F3h
    uint32_t modrm_byte, mod, nnn, rm;  // mod is ModRM & C0h, not shifted
    uint16_t disp16;
    uint32_t disp32;
    uint32_t segment_index;  // 0-5, or SEG_NONE while undecided
    uint32_t sib_byte, sib_scale, sib_index, sib_base;
    uint32_t effective_address;
    uint32_t imm32;
    uint16_t imm16;
    uint8_t imm8;
    uint8_t imm8_2;
    uint16_t imm16_2;
    uint32_t length;
    uint32_t operand32, address32;
    ExecutePtr_t ea_routine;
    ExecutePtr_t handler;
    const char* name;
    const char* group_name;
    uint8_t flow;  // the table entry's opcode_flow
    uint8_t bytes[16];

    int get_type() const;
    bool is_relative_jump() const;
};

// Segment selector and descriptor cache. System descriptors (LDT, TSS, gates) use
// the same cache: gates fill the gate fields.
struct selector_t {
    uint16_t value;
    uint16_t index;
    uint8_t ti;
    uint8_t rpl;
};

struct descriptor_t {
    uint32_t valid;
    uint32_t p;
    uint8_t dpl;
    uint32_t segment;  // 1 = code/data, 0 = system
    uint8_t type;
    uint32_t executable;
    uint32_t c_ed;  // conforming (code) or expand-down (data)
    uint32_t r_w;   // readable (code) or writable (data)
    uint32_t accessed;
    uint32_t base;
    uint32_t limit;       // as in the descriptor
    uint32_t byte_limit;  // in bytes after granularity
    uint32_t g;
    uint32_t d_b;
    uint32_t available;
    // Gates: target selector, offset and parameter count.
    uint16_t gate_selector;
    uint32_t gate_offset;
    uint8_t gate_param_count;
};

struct segment_reg_t {
    selector_t selector;
    descriptor_t cache;
};

enum : unsigned {
    SEG_REG_ES = 0,
    SEG_REG_CS = 1,
    SEG_REG_SS = 2,
    SEG_REG_DS = 3,
    SEG_REG_FS = 4,
    SEG_REG_GS = 5,
};

// Thrown to leave an instruction once an exception has been delivered (code 1), or
// when it could not be resolved (code 0: the run loop resets the processor).
struct CpuException {
    uint32_t code;
};

// Lazy-flags record: operands, result and operation of the last flag-setting
// instruction of one family.
struct lf_record_t {
    uint8_t lhs8, rhs8, result8;
    uint16_t lhs16, rhs16, result16;
    uint32_t lhs32, rhs32, result32;
    uint32_t carry_in;
    uint32_t op_code;
};

// Operation codes of the lazy-flags records; 8-, 16- and 32-bit forms in a row.
enum : uint32_t {
    INSTR_ADD8 = 1, INSTR_ADD16, INSTR_ADD32,
    INSTR_SUB8, INSTR_SUB16, INSTR_SUB32,
    INSTR_ADC8, INSTR_ADC16, INSTR_ADC32,
    INSTR_SBB8, INSTR_SBB16, INSTR_SBB32,
    INSTR_CMP8, INSTR_CMP16, INSTR_CMP32,
    INSTR_INC8, INSTR_INC16, INSTR_INC32,
    INSTR_DEC8, INSTR_DEC16, INSTR_DEC32,
    INSTR_NEG8, INSTR_NEG16, INSTR_NEG32,
    INSTR_XADD8, INSTR_XADD16, INSTR_XADD32,
    INSTR_OR8, INSTR_OR16, INSTR_OR32,
    INSTR_AND8, INSTR_AND16, INSTR_AND32,
    INSTR_TEST8, INSTR_TEST16, INSTR_TEST32,
    INSTR_XOR8, INSTR_XOR16, INSTR_XOR32,
    INSTR_CMPS8, INSTR_CMPS16, INSTR_CMPS32,
    INSTR_SCAS8, INSTR_SCAS16, INSTR_SCAS32,
    INSTR_SHR8, INSTR_SHR16, INSTR_SHR32,
    INSTR_SHL8, INSTR_SHL16, INSTR_SHL32,
};

// lazy_flags_status selectors: one nibble per flag.
enum : uint32_t {
    LF_MASK_CF = 0x00000F,
    LF_MASK_PF = 0x0000F0,
    LF_MASK_AF = 0x000F00,
    LF_MASK_ZF = 0x00F000,
    LF_MASK_SF = 0x0F0000,
    LF_MASK_OF = 0xF00000,
    LF_OSZAPC = 0x111111,
    LF_OSZAP = 0x222220,
    LF_PF_PARITY_BYTE = 0x000030,
};
