// One instruction as one line of text, for the register window's current line, the
// trace printer and the listings. There is no opcode table here: the processor's own
// decoder reads the bytes and the line is formatted from the descriptor string of the
// opcode-table entry it chose ("ADD_Eb,Gb": mnemonic, then operand forms), so the
// decoder and the disassembler cannot disagree about what an instruction is.
//
// Operand forms (Intel SDM Vol. 2, Appendix A.2 letters): E ModRM operand, G ModRM
// reg, I immediate, J relative target, A relative call target or far pointer (Ap),
// O memory offset, X/Y string source/destination, S segment register, C/D/T
// control/debug/test register, R register of r/m, F flags, M memory only, P/Q MMX,
// V/W XMM; second letter b/w/d/q/v (v: by operand size), a/p/s/t pairs, pointers,
// pseudo-descriptors and 80-bit values. Upper-case register names (AL, DX, ES, ST0)
// stand for themselves; RL/RH/RX/ERX and STi take the register from the opcode or
// r/m; "1" stands for itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct instruction_t;

class CDisassemble {
public:
    static const char* const segment_name[8];
    static const char* const general_8bit_reg_name[8];
    static const char* const general_16bit_reg_name[8];
    static const char* const general_32bit_reg_name[8];
    static const char* const base_name32[8];
    static const char* const index_name32[8];
    static const char* const base_index_name16[8];
    static const char* const jump_mnem[16];

    // An instruction taken apart: what the line is made of.
    struct Parts {
        bool decoded = false;   // false: the bytes do not form an instruction
        unsigned length = 1;    // bytes used (1 when not decoded)
        std::string prefix;     // "rep ", "repz ", "repnz " or empty
        std::string mnemonic;   // lower case
        std::vector<std::string> operands;
        std::string descriptor; // the table's string, with a group's own string and " G "
    };

    // `bytes` holds at least 16 readable bytes; `is_32` is the code segment's default
    // size (CS.D); `address` is where the instruction is shown to be (relative targets
    // are computed from it). Writes the line to `text`; returns the length (1 when the
    // bytes do not decode, shown as "db XXh   ; undefined opcode").
    static unsigned disasm(const unsigned char* bytes, bool is_32, uint32_t address, std::string& text);
    static Parts decode(const unsigned char* bytes, bool is_32, uint32_t address);
    // The instruction alone, without padding and descriptor: "mov ax, word ds:[bx]"
    // ("db XXh" when the bytes do not decode). `length` receives the length when given.
    static std::string instruction_text(const unsigned char* bytes, bool is_32, uint32_t address,
                                        unsigned* length = nullptr);

    // The text of one operand form of a decoded instruction.
    static std::string format_operand(uint32_t address, const instruction_t& i, const std::string& form);
    static std::string format_modrm_address(const instruction_t& i, const std::string& form,
                                            const std::string& keyword);
    static std::string format_sib(const instruction_t& i, const std::string& keyword);
    static std::string get_operand_size_keyword(const instruction_t& i, const std::string& form);
    // The mnemonic as written (lower case) for a decoded instruction.
    static std::string mnemonic(const instruction_t& i);
};
