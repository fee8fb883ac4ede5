// ADD, ADC, SUB, SBB, CMP, XADD, NEG, INC, DEC. Flags are left in the lazy records.
#include "cpu/ops.h"

// One body serves ADD, ADC, SUB, SBB and CMP at every width. T is the operand width and CARRY adds
// the old CF as a third operand. SUBTRACT picks minus over plus. STORE is false only for CMP,
// which computes the result for the flags and writes nothing back. FORM chooses where the two
// operands come from.
template <class T, uint32_t CODE, bool CARRY, bool SUBTRACT, bool STORE, int FORM>
void CCpu::alu_op(instruction_t* i) {
    T carry = 0;
    // CF is sampled before any operand is read or written, so the carry-in is the flag as the
    // previous instruction left it.
    if constexpr (CARRY) carry = get_CF() ? 1 : 0;
    T op1, op2;
    if constexpr (FORM == FORM_EG || FORM == FORM_EI) {
        // When the result will be stored to E, the read goes through the read-modify-write path
        // that write_RMW_E below completes; CMP uses a plain read_E because it never writes.
        if constexpr (STORE)
            read_RMW_E<T>(i, &op1);
        else
            op1 = read_E<T>(i);
        // In E,G and E,imm forms E is the first operand, so SUB Eb,Gb computes E minus the
        // register.
        op2 = FORM == FORM_EG ? regT<T>(i->nnn) : imm_of<T>(i);
    } else if constexpr (FORM == FORM_GE) {
        // G,E forms swap the roles: the register is op1 and E is op2, so SUB Gb,Eb computes the
        // register minus E and stores to the register.
        op2 = read_E<T>(i);
        op1 = regT<T>(i->nnn);
    } else {
        // Accumulator forms use register 0 (AL, AX or EAX) as both the first operand and the
        // destination.
        op1 = regT<T>(0);
        op2 = imm_of<T>(i);
    }
    // The cast truncates to the operand width: for bytes, 0x01 - 0x02 with no carry gives 0xFF,
    // and 0xFF + 0x01 + 1 gives 0x01.
    T result = SUBTRACT ? T(op1 - op2 - carry) : T(op1 + op2 + carry);
    if constexpr (STORE) {
        if constexpr (FORM == FORM_EG || FORM == FORM_EI)
            write_RMW_E<T>(i, result);
        else if constexpr (FORM == FORM_GE)
            regT<T>(i->nnn) = result;
        else
            regT<T>(0) = result;
    }
    // No flag is computed here: the instruction code plus width_index, both operands and the
    // result are stored, and later flag reads derive OF, SF, ZF, AF, PF and CF from that record.
    set_oszapc<T>(CODE + width_index<T>(), op1, op2, result);
    // ADC and SBB also record the carry that went in, since with bytes 0xFF + 0x00 + 1 and 0x00 +
    // 0x00 + 0 both give 0x00, yet only the first carries out.
    if constexpr (CARRY) oszapc.carry_in = carry;
}

// Expands to twelve handlers per mnemonic: byte, word and dword widths, each in E,G, G,E,
// accumulator-immediate and E,immediate forms.
#define DEFINE_ARITH(OP, CODE, CARRY, SUB, STORE)                                                                 \
    void CCpu::OP##_EbGb(instruction_t* i) { alu_op<uint8_t, CODE, CARRY, SUB, STORE, FORM_EG>(i); }           \
    void CCpu::OP##_GbEb(instruction_t* i) { alu_op<uint8_t, CODE, CARRY, SUB, STORE, FORM_GE>(i); }           \
    void CCpu::OP##_ALIb(instruction_t* i) { alu_op<uint8_t, CODE, CARRY, SUB, STORE, FORM_AI>(i); }           \
    void CCpu::OP##_EbIb(instruction_t* i) { alu_op<uint8_t, CODE, CARRY, SUB, STORE, FORM_EI>(i); }           \
    void CCpu::OP##_EwGw(instruction_t* i) { alu_op<uint16_t, CODE, CARRY, SUB, STORE, FORM_EG>(i); }          \
    void CCpu::OP##_GwEw(instruction_t* i) { alu_op<uint16_t, CODE, CARRY, SUB, STORE, FORM_GE>(i); }          \
    void CCpu::OP##_AXIw(instruction_t* i) { alu_op<uint16_t, CODE, CARRY, SUB, STORE, FORM_AI>(i); }          \
    void CCpu::OP##_EwIw(instruction_t* i) { alu_op<uint16_t, CODE, CARRY, SUB, STORE, FORM_EI>(i); }          \
    void CCpu::OP##_EdGd(instruction_t* i) { alu_op<uint32_t, CODE, CARRY, SUB, STORE, FORM_EG>(i); }          \
    void CCpu::OP##_GdEd(instruction_t* i) { alu_op<uint32_t, CODE, CARRY, SUB, STORE, FORM_GE>(i); }          \
    void CCpu::OP##_EAXId(instruction_t* i) { alu_op<uint32_t, CODE, CARRY, SUB, STORE, FORM_AI>(i); }         \
    void CCpu::OP##_EdId(instruction_t* i) { alu_op<uint32_t, CODE, CARRY, SUB, STORE, FORM_EI>(i); }

// Each mnemonic passes its byte-width code; alu_op adds width_index for the word and dword
// variants.
DEFINE_ARITH(ADD, INSTR_ADD8, false, false, true)
DEFINE_ARITH(ADC, INSTR_ADC8, true, false, true)
DEFINE_ARITH(SUB, INSTR_SUB8, false, true, true)
DEFINE_ARITH(SBB, INSTR_SBB8, true, true, true)
DEFINE_ARITH(CMP, INSTR_CMP8, false, true, false)
#undef DEFINE_ARITH

// XADD: Intel SDM Vol. 2B — TEMP = SRC + DEST; SRC = DEST; DEST = TEMP.
#define DEFINE_XADD(name, T)                                                   \
    void CCpu::name(instruction_t* i) {                                    \
        T dest;                                                            \
        read_RMW_E<T>(i, &dest);                                           \
        T src = regT<T>(i->nnn);                                           \
        T sum = T(dest + src);                                             \
        if (i->mod == 0xC0) {                                              \
            regT<T>(i->nnn) = dest;                                        \
            regT<T>(i->rm) = sum;                                          \
        } else {                                                           \
            write_RMW_E<T>(i, sum);                                        \
            regT<T>(i->nnn) = dest;                                        \
        }                                                                  \
        set_oszapc<T>(INSTR_XADD8 + width_index<T>(), dest, src, sum);  \
    }
DEFINE_XADD(XADD_EbGb, uint8_t)
DEFINE_XADD(XADD_EwGw, uint16_t)
DEFINE_XADD(XADD_EdGd, uint32_t)
#undef DEFINE_XADD

#define DEFINE_NEG(name, T)                                                          \
    void CCpu::name(instruction_t* i) {                                          \
        T op1;                                                                   \
        read_RMW_E<T>(i, &op1);                                                  \
        T result = T(0 - op1);                                                   \
        write_RMW_E<T>(i, result);                                               \
        set_oszapc<T>(INSTR_NEG8 + width_index<T>(), op1, T(0), result);      \
    }
DEFINE_NEG(NEG_Eb, uint8_t)
DEFINE_NEG(NEG_Ew, uint16_t)
DEFINE_NEG(NEG_Ed, uint32_t)
#undef DEFINE_NEG

#define DEFINE_INCDEC_E(name, T, DELTA, CODE)                    \
    void CCpu::name(instruction_t* i) {                      \
        T op1;                                               \
        read_RMW_E<T>(i, &op1);                              \
        T result = T(op1 + (DELTA));                         \
        write_RMW_E<T>(i, result);                           \
        set_oszap<T>(CODE + width_index<T>(), result);       \
    }
DEFINE_INCDEC_E(INC_Eb, uint8_t, 1, INSTR_INC8)
DEFINE_INCDEC_E(INC_Ew, uint16_t, 1, INSTR_INC8)
DEFINE_INCDEC_E(INC_Ed, uint32_t, 1, INSTR_INC8)
DEFINE_INCDEC_E(DEC_Eb, uint8_t, -1, INSTR_DEC8)
DEFINE_INCDEC_E(DEC_Ew, uint16_t, -1, INSTR_DEC8)
DEFINE_INCDEC_E(DEC_Ed, uint32_t, -1, INSTR_DEC8)
#undef DEFINE_INCDEC_E

void CCpu::INC_RX(instruction_t* i) {
    // The register index is the low three bits of the opcode, so one handler serves eight opcodes.
    reg16_t& r = reg16(i->opcode & 7);
    ++r;
    // set_oszap records only the result, so INC and DEC leave CF as the previous instruction set
    // it.
    set_oszap<uint16_t>(INSTR_INC16, r);
}
void CCpu::INC_ERX(instruction_t* i) {
    uint32_t& r = reg32(i->opcode & 7);
    ++r;
    set_oszap<uint32_t>(INSTR_INC32, r);
}
// Same as INC_RX with a decrement; 0x0000 wraps to 0xFFFF through the reference.
void CCpu::DEC_RX(instruction_t* i) {
    reg16_t& r = reg16(i->opcode & 7);
    --r;
    set_oszap<uint16_t>(INSTR_DEC16, r);
}
void CCpu::DEC_ERX(instruction_t* i) {
    uint32_t& r = reg32(i->opcode & 7);
    --r;
    set_oszap<uint32_t>(INSTR_DEC32, r);
}
