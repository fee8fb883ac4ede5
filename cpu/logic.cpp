// AND, OR, XOR, TEST, NOT.
#include "cpu/ops.h"

namespace {
// TEST computes like AND but stores nothing.
enum : int { OP_AND = 0, OP_OR = 1, OP_XOR = 2, OP_TEST = 3 };
}

// T picks the width and CODE the family's 8-bit lazy-flags code. FORM_EG writes E from E and G,
// FORM_GE writes G, and FORM_EI writes E with an immediate. The remaining form uses the
// accumulator, register 0, with an immediate.
template <class T, uint32_t CODE, int OP, int FORM>
void CCpu::logic_op(instruction_t* i) {
    constexpr bool store = OP != OP_TEST;
    T op1, op2;
    if constexpr (FORM == FORM_EG || FORM == FORM_EI) {
        // TEST reads E with read_E instead of read_RMW_E, so no write-back is prepared for its
        // operand.
        if constexpr (store)
            read_RMW_E<T>(i, &op1);
        else
            op1 = read_E<T>(i);
        op2 = FORM == FORM_EG ? regT<T>(i->nnn) : imm_of<T>(i);
    } else if constexpr (FORM == FORM_GE) {
        op2 = read_E<T>(i);
        op1 = regT<T>(i->nnn);
    } else {
        op1 = regT<T>(0);
        op2 = imm_of<T>(i);
    }
    // The AND branch serves both OP_AND and OP_TEST.
    T result = OP == OP_OR ? T(op1 | op2) : OP == OP_XOR ? T(op1 ^ op2) : T(op1 & op2);
    if constexpr (store) {
        if constexpr (FORM == FORM_EG || FORM == FORM_EI)
            write_RMW_E<T>(i, result);
        else if constexpr (FORM == FORM_GE)
            regT<T>(i->nnn) = result;
        else
            regT<T>(0) = result;
    }
    // Flags are recorded for every form, TEST included. width_index<T>() steps from the 8-bit code
    // to the code for T in the enum's consecutive 8/16/32-bit run. That is why the word and dword
    // TEST forms also pass INSTR_TEST8.
    set_oszapc<T>(CODE + width_index<T>(), op1, op2, result);
}

#define DEFINE_LOGIC(NAME, CODE, OP)                                                                   \
    void CCpu::NAME##_EbGb(instruction_t* i) { logic_op<uint8_t, CODE, OP, FORM_EG>(i); }           \
    void CCpu::NAME##_GbEb(instruction_t* i) { logic_op<uint8_t, CODE, OP, FORM_GE>(i); }           \
    void CCpu::NAME##_ALIb(instruction_t* i) { logic_op<uint8_t, CODE, OP, FORM_AI>(i); }           \
    void CCpu::NAME##_EbIb(instruction_t* i) { logic_op<uint8_t, CODE, OP, FORM_EI>(i); }           \
    void CCpu::NAME##_EwGw(instruction_t* i) { logic_op<uint16_t, CODE, OP, FORM_EG>(i); }          \
    void CCpu::NAME##_GwEw(instruction_t* i) { logic_op<uint16_t, CODE, OP, FORM_GE>(i); }          \
    void CCpu::NAME##_AXIw(instruction_t* i) { logic_op<uint16_t, CODE, OP, FORM_AI>(i); }          \
    void CCpu::NAME##_EwIw(instruction_t* i) { logic_op<uint16_t, CODE, OP, FORM_EI>(i); }          \
    void CCpu::NAME##_EdGd(instruction_t* i) { logic_op<uint32_t, CODE, OP, FORM_EG>(i); }          \
    void CCpu::NAME##_GdEd(instruction_t* i) { logic_op<uint32_t, CODE, OP, FORM_GE>(i); }          \
    void CCpu::NAME##_EAXId(instruction_t* i) { logic_op<uint32_t, CODE, OP, FORM_AI>(i); }         \
    void CCpu::NAME##_EdId(instruction_t* i) { logic_op<uint32_t, CODE, OP, FORM_EI>(i); }

DEFINE_LOGIC(AND, INSTR_AND8, OP_AND)
DEFINE_LOGIC(OR, INSTR_OR8, OP_OR)
DEFINE_LOGIC(XOR, INSTR_XOR8, OP_XOR)
#undef DEFINE_LOGIC

void CCpu::TEST_EbGb(instruction_t* i) { logic_op<uint8_t, INSTR_TEST8, OP_TEST, FORM_EG>(i); }
void CCpu::TEST_ALIb(instruction_t* i) { logic_op<uint8_t, INSTR_TEST8, OP_TEST, FORM_AI>(i); }
void CCpu::TEST_EbIb(instruction_t* i) { logic_op<uint8_t, INSTR_TEST8, OP_TEST, FORM_EI>(i); }
void CCpu::TEST_EwGw(instruction_t* i) { logic_op<uint16_t, INSTR_TEST8, OP_TEST, FORM_EG>(i); }
void CCpu::TEST_AXIw(instruction_t* i) { logic_op<uint16_t, INSTR_TEST8, OP_TEST, FORM_AI>(i); }
void CCpu::TEST_EwIw(instruction_t* i) { logic_op<uint16_t, INSTR_TEST8, OP_TEST, FORM_EI>(i); }
void CCpu::TEST_EdGd(instruction_t* i) { logic_op<uint32_t, INSTR_TEST8, OP_TEST, FORM_EG>(i); }
void CCpu::TEST_EAXId(instruction_t* i) { logic_op<uint32_t, INSTR_TEST8, OP_TEST, FORM_AI>(i); }
void CCpu::TEST_EdId(instruction_t* i) { logic_op<uint32_t, INSTR_TEST8, OP_TEST, FORM_EI>(i); }

// NOT stores the complement through the read-modify-write pair and records no flags.
#define DEFINE_NOT(name, T)                 \
    void CCpu::name(instruction_t* i) { \
        T op1;                          \
        read_RMW_E<T>(i, &op1);         \
        write_RMW_E<T>(i, T(~op1));     \
    }
DEFINE_NOT(NOT_Eb, uint8_t)
DEFINE_NOT(NOT_Ew, uint16_t)
DEFINE_NOT(NOT_Ed, uint32_t)
#undef DEFINE_NOT
