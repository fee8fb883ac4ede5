// Operand access and lazy-flag recording shared by the handler families.
#pragma once

#include "cpu/cpu.h"

// Maps the operand width onto the register accessor: a byte takes reg8, a word takes reg16 (a
// reg16_t reference) and a dword takes reg32, so the width templates below can name a register by
// its number alone.
template <> inline uint8_t& CCpu::regT<uint8_t>(unsigned n) { return reg8(n); }
template <> inline reg16_t& CCpu::regT<uint16_t>(unsigned n) { return reg16(n); }
template <> inline uint32_t& CCpu::regT<uint32_t>(unsigned n) { return reg32(n); }

// Gives 0, 1 or 2 for byte, word or dword; shift.cpp adds it to an 8-bit op code such as
// INSTR_SHL8 to pick the record's code for the wider forms.
template <class T> constexpr uint32_t width_index() {
    return sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : 2;
}

template <class T> inline T imm_of(const instruction_t* i) {
    if constexpr (sizeof(T) == 1)
        return i->imm8;
    else if constexpr (sizeof(T) == 2)
        return i->imm16;
    else
        return i->imm32;
}

// A mod of 0xC0 makes rm a register number; any other mod reads memory at segment_index and
// effective_address, which the instruction's address routine fills in before the handler runs.
template <class T> inline T CCpu::read_E(instruction_t* i) {
    if (i->mod == 0xC0) return regT<T>(i->rm);
    if constexpr (sizeof(T) == 1)
        return read_virtual_byte(i->segment_index, i->effective_address);
    else if constexpr (sizeof(T) == 2)
        return read_virtual_word(i->segment_index, i->effective_address);
    else
        return read_virtual_dword(i->segment_index, i->effective_address);
}

template <class T> inline void CCpu::write_E(instruction_t* i, T value) {
    if (i->mod == 0xC0) {
        regT<T>(i->rm) = value;
        return;
    }
    if constexpr (sizeof(T) == 1)
        write_virtual_byte(i->segment_index, i->effective_address, value);
    else if constexpr (sizeof(T) == 2)
        write_virtual_word(i->segment_index, i->effective_address, value);
    else
        write_virtual_dword(i->segment_index, i->effective_address, value);
}

// A register operand is read directly; a memory operand goes through the read-modify-write read,
// which is given the address.
template <class T> inline void CCpu::read_RMW_E(instruction_t* i, T* value) {
    if (i->mod == 0xC0) {
        *value = regT<T>(i->rm);
        return;
    }
    if constexpr (sizeof(T) == 1)
        read_RMW_virtual_byte(i->segment_index, i->effective_address, value);
    else if constexpr (sizeof(T) == 2)
        read_RMW_virtual_word(i->segment_index, i->effective_address, value);
    else
        read_RMW_virtual_dword(i->segment_index, i->effective_address, value);
}

// The memory write takes no address, so on a memory operand it must follow a read_RMW_E of the
// same width for the same instruction.
template <class T> inline void CCpu::write_RMW_E(instruction_t* i, T value) {
    if (i->mod == 0xC0) {
        regT<T>(i->rm) = value;
        return;
    }
    if constexpr (sizeof(T) == 1)
        write_RMW_virtual_byte(value);
    else if constexpr (sizeof(T) == 2)
        write_RMW_virtual_word(value);
    else
        write_RMW_virtual_dword(value);
}

// Stores the operands and result in the fields of their width with the op code, and marks all six
// arithmetic flags as still to be worked out from this record.
template <class T> inline void CCpu::set_oszapc(uint32_t code, T lhs, T rhs, T result) {
    if constexpr (sizeof(T) == 1) {
        oszapc.lhs8 = lhs;
        oszapc.rhs8 = rhs;
        oszapc.result8 = result;
    } else if constexpr (sizeof(T) == 2) {
        oszapc.lhs16 = lhs;
        oszapc.rhs16 = rhs;
        oszapc.result16 = result;
    } else {
        oszapc.lhs32 = lhs;
        oszapc.rhs32 = rhs;
        oszapc.result32 = result;
    }
    oszapc.op_code = code;
    lazy_flags_status = LF_OSZAPC;
}

// The operands are zeroed and only the result is kept. The CF bits of lazy_flags_status survive
// the update, so a carry still pending from an earlier record stays as it was.
template <class T> inline void CCpu::set_oszap(uint32_t code, T result) {
    if constexpr (sizeof(T) == 1) {
        oszap.lhs8 = oszap.rhs8 = 0;
        oszap.result8 = result;
    } else if constexpr (sizeof(T) == 2) {
        oszap.lhs16 = oszap.rhs16 = 0;
        oszap.result16 = result;
    } else {
        oszap.lhs32 = oszap.rhs32 = 0;
        oszap.result32 = result;
    }
    oszap.op_code = code;
    lazy_flags_status = (lazy_flags_status & LF_MASK_CF) | LF_OSZAP;
}

// Operand forms of the two-operand ALU handlers.
enum : int { FORM_EG = 0, FORM_GE = 1, FORM_AI = 2, FORM_EI = 3 };
