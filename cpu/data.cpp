// Data movement: MOV forms, MOVZX/MOVSX, LEA, XLAT, CBW/CWDE/CWD/CDQ and segment
// register moves. No flags change.
#include "cpu/ops.h"
#include "vm/vdbg.h"

namespace {
// Moffs forms and XLAT carry no ModRM byte, so the decoder leaves segment_index at SEG_NONE unless
// a segment prefix was given. This falls back to DS in that case and otherwise keeps the override.
unsigned moffs_segment(const instruction_t* i) {
    return i->segment_index == SEG_NONE ? SEG_REG_DS : i->segment_index;
}
}  // namespace

void CCpu::MOV_EbGb(instruction_t* i) { write_E<uint8_t>(i, reg8(i->nnn)); }
void CCpu::MOV_GbEb(instruction_t* i) { reg8(i->nnn) = read_E<uint8_t>(i); }
void CCpu::MOV_EwGw(instruction_t* i) { write_E<uint16_t>(i, reg16(i->nnn)); }
void CCpu::MOV_GwEw(instruction_t* i) { reg16(i->nnn) = read_E<uint16_t>(i); }
void CCpu::MOV_EdGd(instruction_t* i) { write_E<uint32_t>(i, reg32(i->nnn)); }
void CCpu::MOV_GdEd(instruction_t* i) { reg32(i->nnn) = read_E<uint32_t>(i); }
void CCpu::MOV_EbIb(instruction_t* i) { write_E<uint8_t>(i, i->imm8); }
void CCpu::MOV_EwIw(instruction_t* i) { write_E<uint16_t>(i, i->imm16); }
void CCpu::MOV_EdId(instruction_t* i) { write_E<uint32_t>(i, i->imm32); }
// The low two opcode bits pick the 8-bit register. B1h gives reg8(1), while MOV_RHIb adds 4, so
// B5h gives reg8(5).
void CCpu::MOV_RLIb(instruction_t* i) { reg8(i->opcode & 3) = i->imm8; }
void CCpu::MOV_RHIb(instruction_t* i) { reg8(4 + (i->opcode & 3)) = i->imm8; }
void CCpu::MOV_RXIw(instruction_t* i) { reg16(i->opcode & 7) = i->imm16; }
void CCpu::MOV_ERXId(instruction_t* i) { reg32(i->opcode & 7) = i->imm32; }
// imm32 holds the offset. With 16-bit addressing the decoder zero-extends a two-byte moffs into
// it, so no masking is needed here.
void CCpu::MOV_ALOb(instruction_t* i) { AL() = read_virtual_byte(moffs_segment(i), i->imm32); }
void CCpu::MOV_ObAL(instruction_t* i) { write_virtual_byte(moffs_segment(i), i->imm32, AL()); }
void CCpu::MOV_AXOw(instruction_t* i) { AX() = read_virtual_word(moffs_segment(i), i->imm32); }
void CCpu::MOV_OwAX(instruction_t* i) { write_virtual_word(moffs_segment(i), i->imm32, AX()); }
void CCpu::MOV_EAXOd(instruction_t* i) { EAX = read_virtual_dword(moffs_segment(i), i->imm32); }
void CCpu::MOV_OdEAX(instruction_t* i) { write_virtual_dword(moffs_segment(i), i->imm32, EAX); }

void CCpu::MOV_EwSw(instruction_t* i) {
    if (i->nnn > 5) UndefinedOpcode(i);
    uint16_t selector = sregs[i->nnn].selector.value;
    // A register destination with 32-bit operand size receives the zero-extended selector. A
    // memory destination always gets exactly 16 bits.
    if (i->mod == 0xC0) {
        if (i->operand32)
            reg32(i->rm) = selector;
        else
            reg16(i->rm) = selector;
    } else {
        write_virtual_word(i->segment_index, i->effective_address, selector);
    }
}

// MOV Sreg: loading CS is invalid (Intel SDM Vol. 2B, "MOV"); loading SS holds off
// interrupts and debug traps until the next instruction completes.
void CCpu::MOV_SwEw(instruction_t* i) {
    if (i->nnn == SEG_REG_CS || i->nnn > 5) UndefinedOpcode(i);
    uint16_t value = read_E<uint16_t>(i);
    load_seg_reg(i->nnn, value);
    if (i->nnn == SEG_REG_SS) {
        event_inhibit |= 3;
        event_pending = 1;
    }
}

// MOVZX widens through the implicit unsigned conversion of the read value. For example, byte F0h
// becomes 00F0h, or 000000F0h for the 32-bit forms.
void CCpu::MOVZX_GwEb(instruction_t* i) { reg16(i->nnn) = read_E<uint8_t>(i); }
void CCpu::MOVZX_GwEw(instruction_t* i) { reg16(i->nnn) = read_E<uint16_t>(i); }
void CCpu::MOVZX_GdEb(instruction_t* i) { reg32(i->nnn) = read_E<uint8_t>(i); }
void CCpu::MOVZX_GdEw(instruction_t* i) { reg32(i->nnn) = read_E<uint16_t>(i); }
// Casting through int8_t first makes the widening copy the sign bit. For example, 80h becomes
// -128, which becomes FF80h.
void CCpu::MOVSX_GwEb(instruction_t* i) { reg16(i->nnn) = uint16_t(int16_t(int8_t(read_E<uint8_t>(i)))); }
// With a 16-bit source and a 16-bit destination there is nothing to extend, so this is a plain
// move.
void CCpu::MOVSX_GwEw(instruction_t* i) { reg16(i->nnn) = read_E<uint16_t>(i); }
void CCpu::MOVSX_GdEb(instruction_t* i) { reg32(i->nnn) = uint32_t(int32_t(int8_t(read_E<uint8_t>(i)))); }
void CCpu::MOVSX_GdEw(instruction_t* i) { reg32(i->nnn) = uint32_t(int32_t(int16_t(read_E<uint16_t>(i)))); }

void CCpu::LEA_GwM(instruction_t* i) {
    if (i->mod == 0xC0) {
        g_vdbg->panic("LEA_GvM: op2 is a register");
        UndefinedOpcode(i);
    }
    // With 32-bit addressing and 16-bit operand size, the address is cut to its low word. For
    // example, 00012345h stores 2345h.
    reg16(i->nnn) = uint16_t(i->effective_address);
}

void CCpu::LEA_GdM(instruction_t* i) {
    if (i->mod == 0xC0) {
        g_vdbg->panic("LEA_GvM: op2 is a register");
        UndefinedOpcode(i);
    }
    reg32(i->nnn) = i->effective_address;
}

void CCpu::XLAT(instruction_t* i) {
    // The 16-bit form wraps within 64K. For example, BX=FFF0h plus AL=20h gives offset 0010h, not
    // 10010h.
    uint32_t offset = i->address32 ? EBX + AL() : uint16_t(BX() + AL());
    AL() = read_virtual_byte(moffs_segment(i), offset);
}

void CCpu::CBW(instruction_t*) { AX() = uint16_t(int16_t(int8_t(AL()))); }
void CCpu::CWDE(instruction_t*) { EAX = uint32_t(int32_t(int16_t(AX()))); }
// Only the sign bit of AX matters, so AX=8000h sets DX=FFFFh and AX=7FFFh sets DX=0.
void CCpu::CWD(instruction_t*) { DX() = (AX() & 0x8000) ? 0xFFFF : 0; }
void CCpu::CDQ(instruction_t*) { EDX = (EAX & 0x80000000u) ? 0xFFFFFFFFu : 0; }
