// Decoded-instruction, opcode-table and segment-register records of the processor.
#pragma once

#include <cstdint>

class CCpu;
struct instruction_t;

// Handlers and effective-address routines are processor members taking the decoded
// instruction.
using BxExecutePtr_t = void (CCpu::*)(instruction_t*);

// Opcode attribute bits (low nibble: immediate kind).
enum : uint16_t {
    BX_IMM_NONE = 0,
    BX_IMM_BYTE = 1,       // imm8
    BX_IMM_BYTE_W = 2,     // one byte sign-extended into imm16
    BX_IMM_BYTE_D = 3,     // one byte sign-extended into imm32
    BX_IMM_WORD = 4,       // imm16
    BX_IMM_DWORD = 5,      // imm32
    BX_IMM_PTR16 = 6,      // imm16 offset + imm16_2 selector
    BX_IMM_PTR32 = 7,      // imm32 offset + imm16_2 selector
    BX_IMM_ENTER = 8,      // imm16 + imm8_2
    BX_IMM_MOFFS = 9,      // 2 or 4 bytes by address size into imm32
    BX_IMM_JB = 10,        // sign-extended 8-bit displacement into imm32
    BX_IMM_JW = 11,        // sign-extended 16-bit displacement into imm32
    BX_IMM_JD = 12,        // 32-bit displacement into imm32
    BX_IMM_MASK = 0x0F,
    BX_PREFIX = 0x10,
    BX_MODRM = 0x20,
    BX_REPEATABLE = 0x40,
    BX_REPE_REPNE = 0x80,
    BX_GROUP = 0x100,
};

struct opcode_info_t {
    uint16_t attributes;
    BxExecutePtr_t execute;
    const char* name;            // "ADD_Eb,Gb"; empty for group entries of the main table
    const opcode_info_t* group;  // 8 entries indexed by ModRM.reg, group entries only
};

// Entry of the ModRM table: displacement kind (0 none, 1 disp8, 2 disp16, 3 disp32)
// in bits 0-3, bit 4 = SIB follows.
enum : uint32_t { BX_DISP_NONE = 0, BX_DISP8 = 1, BX_DISP16 = 2, BX_DISP32 = 3, BX_SIB = 0x10 };
enum : uint32_t { BX_SEG_NONE = 8 };

struct modrm_info_t {
    uint32_t attributes;
    BxExecutePtr_t ea_routine;  // null for register operands
    uint32_t default_segment;   // 0 ES .. 5 GS, 8 none
};

// Classification used by the CPU debugger (Step Over, listings).
enum : int {
    BX_INSTR_CALL = 0,
    BX_INSTR_RET = 1,
    BX_INSTR_IRET = 2,
    BX_INSTR_JMP = 3,
    BX_INSTR_SOFTINT = 4,
    BX_INSTR_OTHER = 5,
};

struct instruction_t {
    uint32_t attributes;
    uint32_t opcode;         // 0-FFh one-byte map, 100h-1FFh after 0Fh
    uint32_t repeat_prefix;  // 0, F2h or F3h
    uint32_t modrm_byte, mod, nnn, rm;  // mod is ModRM & C0h, not shifted
    uint16_t disp16;
    uint32_t disp32;
    uint32_t segment_index;  // 0-5, or BX_SEG_NONE while undecided
    uint32_t sib_byte, sib_scale, sib_index, sib_base;
    uint32_t effective_address;
    uint32_t imm32;
    uint16_t imm16;
    uint8_t imm8;
    uint8_t imm8_2;
    uint16_t imm16_2;
    uint32_t length;
    uint32_t operand32, address32;
    BxExecutePtr_t ea_routine;
    BxExecutePtr_t handler;
    const char* name;
    const char* group_name;
    uint8_t bytes[16];

    int get_type() const;
    bool is_relative_jump() const;
};

// Segment selector and descriptor cache. System descriptors (LDT, TSS, gates) use
// the same cache: gates fill the gate fields.
struct bx_selector_t {
    uint16_t value;
    uint16_t index;
    uint8_t ti;
    uint8_t rpl;
};

struct bx_descriptor_t {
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

struct bx_segment_reg_t {
    bx_selector_t selector;
    bx_descriptor_t cache;
};

enum : unsigned {
    BX_SEG_REG_ES = 0,
    BX_SEG_REG_CS = 1,
    BX_SEG_REG_SS = 2,
    BX_SEG_REG_DS = 3,
    BX_SEG_REG_FS = 4,
    BX_SEG_REG_GS = 5,
};

// Thrown to leave an instruction once an exception has been delivered (code 1), or
// when it could not be resolved (code 0: the run loop resets the processor).
struct CpuException {
    uint32_t code;
};

// Lazy-flags record: operands, result and operation of the last flag-setting
// instruction of one family.
struct bx_lf_record_t {
    uint8_t lhs8, rhs8, result8;
    uint16_t lhs16, rhs16, result16;
    uint32_t lhs32, rhs32, result32;
    uint32_t carry_in;
    uint32_t op_code;
};

// Operation codes of the lazy-flags records; 8-, 16- and 32-bit forms in a row.
enum : uint32_t {
    BX_INSTR_ADD8 = 1, BX_INSTR_ADD16, BX_INSTR_ADD32,
    BX_INSTR_SUB8, BX_INSTR_SUB16, BX_INSTR_SUB32,
    BX_INSTR_ADC8, BX_INSTR_ADC16, BX_INSTR_ADC32,
    BX_INSTR_SBB8, BX_INSTR_SBB16, BX_INSTR_SBB32,
    BX_INSTR_CMP8, BX_INSTR_CMP16, BX_INSTR_CMP32,
    BX_INSTR_INC8, BX_INSTR_INC16, BX_INSTR_INC32,
    BX_INSTR_DEC8, BX_INSTR_DEC16, BX_INSTR_DEC32,
    BX_INSTR_NEG8, BX_INSTR_NEG16, BX_INSTR_NEG32,
    BX_INSTR_XADD8, BX_INSTR_XADD16, BX_INSTR_XADD32,
    BX_INSTR_OR8, BX_INSTR_OR16, BX_INSTR_OR32,
    BX_INSTR_AND8, BX_INSTR_AND16, BX_INSTR_AND32,
    BX_INSTR_TEST8, BX_INSTR_TEST16, BX_INSTR_TEST32,
    BX_INSTR_XOR8, BX_INSTR_XOR16, BX_INSTR_XOR32,
    BX_INSTR_CMPS8, BX_INSTR_CMPS16, BX_INSTR_CMPS32,
    BX_INSTR_SCAS8, BX_INSTR_SCAS16, BX_INSTR_SCAS32,
    BX_INSTR_SHR8, BX_INSTR_SHR16, BX_INSTR_SHR32,
    BX_INSTR_SHL8, BX_INSTR_SHL16, BX_INSTR_SHL32,
};

// lazy_flags_status selectors: one nibble per flag.
enum : uint32_t {
    BX_LF_MASK_CF = 0x00000F,
    BX_LF_MASK_PF = 0x0000F0,
    BX_LF_MASK_AF = 0x000F00,
    BX_LF_MASK_ZF = 0x00F000,
    BX_LF_MASK_SF = 0x0F0000,
    BX_LF_MASK_OF = 0xF00000,
    BX_LF_OSZAPC = 0x111111,
    BX_LF_OSZAP = 0x222220,
    BX_LF_PF_PARITY_BYTE = 0x000030,
};
