// The table-driven decoder, the ModRM table, effective-address routines and the
// classification queries of the decoded instruction.
#include <cstring>

#include "cpu/cpu.h"
#include "vm/vdbg.h"

// ModRM/SIB addressing forms: Intel SDM Vol. 2A, Tables 2-1 (16-bit) and 2-2 (32-bit).
#define R16(rm, seg) {DISP_NONE, &CCpu::Resolve16Mod0Rm##rm, seg}
#define R16D(rm, disp, seg) {disp, &CCpu::Resolve16Mod1or2Rm##rm, seg}
#define R32(rm, seg) {DISP_NONE, &CCpu::Resolve32Mod0Rm##rm, seg}
#define R32D(rm, disp, seg) {disp, &CCpu::Resolve32Mod1or2Rm##rm, seg}
#define REG {DISP_NONE, nullptr, SEG_NONE}
#define REG8 REG, REG, REG, REG, REG, REG, REG, REG

const modrm_info_t CCpu::mod_rm_info[64] = {
    // 16-bit addressing, mod 0
    R16(0, 3), R16(1, 3), R16(2, 2), R16(3, 2), R16(4, 3), R16(5, 3),
    {DISP16, &CCpu::Resolve16Mod0Rm6, 3}, R16(7, 3),
    // mod 1
    R16D(0, DISP8, 3), R16D(1, DISP8, 3), R16D(2, DISP8, 2), R16D(3, DISP8, 2),
    R16D(4, DISP8, 3), R16D(5, DISP8, 3), R16D(6, DISP8, 2), R16D(7, DISP8, 3),
    // mod 2
    R16D(0, DISP16, 3), R16D(1, DISP16, 3), R16D(2, DISP16, 2), R16D(3, DISP16, 2),
    R16D(4, DISP16, 3), R16D(5, DISP16, 3), R16D(6, DISP16, 2), R16D(7, DISP16, 3),
    // mod 3
    REG8,
    // 32-bit addressing, mod 0
    R32(0, 3), R32(1, 3), R32(2, 3), R32(3, 3), {SIB, &CCpu::Resolve32Mod0Rm4, SEG_NONE},
    {DISP32, &CCpu::Resolve32Mod0Rm5, 3}, R32(6, 3), R32(7, 3),
    // mod 1
    R32D(0, DISP8, 3), R32D(1, DISP8, 3), R32D(2, DISP8, 3), R32D(3, DISP8, 3),
    {SIB | DISP8, &CCpu::Resolve32Mod1or2Rm4, SEG_NONE}, R32D(5, DISP8, 2),
    R32D(6, DISP8, 3), R32D(7, DISP8, 3),
    // mod 2
    R32D(0, DISP32, 3), R32D(1, DISP32, 3), R32D(2, DISP32, 3), R32D(3, DISP32, 3),
    {SIB | DISP32, &CCpu::Resolve32Mod1or2Rm4, SEG_NONE}, R32D(5, DISP32, 2),
    R32D(6, DISP32, 3), R32D(7, DISP32, 3),
    // mod 3
    REG8,
};

const uint32_t CCpu::default_base_seg_reg[8] = {3, 3, 3, 3, 2, 2, 3, 3};

// Instructions whose destination may be locked (Intel SDM Vol. 2A, LOCK): the
// read-modify-write forms with a memory destination. `mod` is ModRM & C0h.
static bool lock_allowed(unsigned opcode, unsigned nnn, unsigned mod) {
    if (mod == 0xC0) return false;
    switch (opcode) {
    case 0x00: case 0x01: case 0x08: case 0x09: case 0x10: case 0x11: case 0x18: case 0x19:
    case 0x20: case 0x21: case 0x28: case 0x29: case 0x30: case 0x31:  // ALU Ev,Gv except CMP
    case 0x86: case 0x87:                                              // XCHG
    case 0x1AB: case 0x1B3: case 0x1BB:                                // BTS, BTR, BTC Ev,Gv
    case 0x1B0: case 0x1B1: case 0x1C0: case 0x1C1:                    // CMPXCHG, XADD
        return true;
    case 0x80: case 0x81: case 0x82: case 0x83: return nnn != 7;  // group 1 except CMP
    case 0xF6: case 0xF7: return nnn == 2 || nnn == 3;            // NOT, NEG
    case 0xFE: case 0xFF: return nnn <= 1;                        // INC, DEC
    case 0x1BA: return nnn >= 5;                                  // BTS, BTR, BTC Ev,Ib
    case 0x1C7: return nnn == 1;                                  // CMPXCHG8B
    default: return false;
    }
}

// MMX opcodes of the two-byte map (Intel SDM Vol. 2, Table A-3 without the SSE
// integer additions): with a 66h, F2h or F3h prefix they are SSE2 or later
// encodings, reserved on this processor.
static bool mmx_opcode(unsigned op) {
    if (op >= 0x160 && op <= 0x17F)
        return op <= 0x16B || op == 0x16E || op == 0x16F || (op >= 0x171 && op <= 0x177) || op >= 0x17E;
    switch (op) {
    case 0x1D1: case 0x1D2: case 0x1D3: case 0x1D5: case 0x1D8: case 0x1D9: case 0x1DB: case 0x1DC:
    case 0x1DD: case 0x1DF: case 0x1E1: case 0x1E2: case 0x1E5: case 0x1E8: case 0x1E9: case 0x1EB:
    case 0x1EC: case 0x1ED: case 0x1EF: case 0x1F1: case 0x1F2: case 0x1F3: case 0x1F5: case 0x1F8:
    case 0x1F9: case 0x1FA: case 0x1FC: case 0x1FD: case 0x1FE:
        return true;
    default:
        return false;
    }
}

// Reserved x87 encodings of D8h-DFh (Vol. 2, Tables ): the memory forms
// with no instruction (FISTTP is SSE3) and the register forms left empty.
static bool x87_reserved(unsigned opcode, unsigned modrm) {
    const unsigned reg = (modrm >> 3) & 7;
    if (modrm < 0xC0) {
        switch (opcode) {
        case 0xD9: return reg == 1;
        case 0xDB: return reg == 1 || reg == 4 || reg == 6;
        case 0xDD: return reg == 1 || reg == 5;
        case 0xDF: return reg == 1;
        default: return false;
        }
    }
    switch (opcode) {
    case 0xD9:
        return (modrm >= 0xD1 && modrm <= 0xD7) || modrm == 0xE2 || modrm == 0xE3 || modrm == 0xE6 ||
               modrm == 0xE7 || modrm == 0xEF;
    case 0xDA: return modrm >= 0xE0 && modrm != 0xE9;
    case 0xDB: return (modrm >= 0xE5 && modrm <= 0xE7) || modrm >= 0xF8;
    case 0xDD: return modrm >= 0xF0;
    case 0xDE: return modrm >= 0xD8 && modrm <= 0xDF && modrm != 0xD9;
    case 0xDF: return (modrm >= 0xE1 && modrm <= 0xE7) || modrm >= 0xF8;
    default: return false;
    }
}

// Encodings the opcode table alone cannot tell from an instruction: the operand forms
// the SDM leaves reserved (#UD) for an opcode that exists. `mod` is ModRM & C0h.
static bool reserved_form(const instruction_t* i, unsigned opcode, bool prefix66, bool xmm_form) {
    const unsigned nnn = i->nnn;
    const bool reg = i->mod == 0xC0;
    if (opcode >= 0xD8 && opcode <= 0xDF) return x87_reserved(opcode, i->modrm_byte);
    // The XMM forms: with F2h or F3h as well they are other SSE2 instructions; group
    // 14 and PEXTRW take a register operand only.
    if (xmm_form) {
        if (i->repeat_prefix) return true;
        if (opcode == 0x173) return !reg || !(nnn == 2 || nnn == 3 || nnn == 6 || nnn == 7);
        return opcode == 0x1C5 && !reg;
    }
    if (opcode >= 0x160 && opcode <= 0x1FF && (prefix66 || i->repeat_prefix) && mmx_opcode(opcode)) return true;
    switch (opcode) {
    // Memory operands only: LEA, BOUND, LES, LDS, LSS, LFS, LGS, far CALL and JMP
    // through memory, SGDT/SIDT/LGDT/LIDT, INVLPG, CMPXCHG8B.
    case 0x8D: case 0x62: case 0xC4: case 0xC5: case 0x1B2: case 0x1B4: case 0x1B5: return reg;
    case 0xFF: return reg && (nnn == 3 || nnn == 5);
    case 0x101: return reg && (nnn <= 3 || nnn == 7);
    case 0x1C7: return reg;
    // Segment registers 6 and 7 do not exist; CS is not loaded by MOV.
    case 0x8C: return nnn > 5;
    case 0x8E: return nnn > 5 || nnn == SEG_REG_CS;
    // CR1 and CR5-CR7 do not exist.
    case 0x120: case 0x122: return nnn == 1 || nnn > 4;
    // MMX shifts by an immediate: register operands, groups 12-14 of Table A-6.
    case 0x171: case 0x172: return !reg || !(nnn == 2 || nnn == 4 || nnn == 6);
    case 0x173: return !reg || !(nnn == 2 || nnn == 6);
    default: return false;
    }
}

// The bytes ran out before the instruction was complete. With 15 bytes or more in
// hand the instruction is longer than the architectural limit of 15 bytes, which
// raises #GP(0) (Intel SDM Vol. 3A, 6.15, interrupt 13): the first 15 bytes decide
// that alone, so the outcome is an instruction of length 15 whose handler faults.
// With fewer bytes the caller must supply more.
static unsigned out_of_bytes(const unsigned char* bytes, instruction_t* i, unsigned count,
                             unsigned opcode) {
    if (count < CCpu::MAX_INSTRUCTION_LENGTH) return 0;
    i->attributes = 0;
    i->repeat_prefix = 0;
    i->ea_routine = nullptr;
    i->handler = &CCpu::InstructionTooLong;
    i->name = "InstructionTooLong";
    i->group_name = nullptr;
    i->opcode = opcode;
    i->length = CCpu::MAX_INSTRUCTION_LENGTH;
    std::memcpy(i->bytes, bytes, CCpu::MAX_INSTRUCTION_LENGTH);
    return 1;
}

unsigned CCpu::fetch_decode(const unsigned char* bytes, instruction_t* i, unsigned count,
                            unsigned is_32) {
    unsigned pos = 0;
    if (count < 1) return 0;
    // Never look past the 15th byte: whatever follows cannot belong to an instruction.
    const unsigned avail = count < MAX_INSTRUCTION_LENGTH ? count : MAX_INSTRUCTION_LENGTH;
    bool lock = false, prefix66 = false;
    i->operand32 = is_32;
    i->address32 = is_32;
    i->ea_routine = nullptr;
    i->repeat_prefix = 0;
    i->segment_index = SEG_NONE;
    i->group_name = nullptr;

    unsigned b = bytes[pos++];
    unsigned opcode = b;
    const opcode_info_t* entry = &m_opcode_info[i->operand32 * 512 + opcode];
    while (entry->attributes & PREFIX) {
        if (pos + 1 > avail) return out_of_bytes(bytes, i, count, opcode);
        unsigned next = bytes[pos++];
        switch (b) {
        case 0x0F: opcode = 0x100 + next; break;
        case 0x26: i->segment_index = SEG_REG_ES; opcode = next; break;
        case 0x2E: i->segment_index = SEG_REG_CS; opcode = next; break;
        case 0x36: i->segment_index = SEG_REG_SS; opcode = next; break;
        case 0x3E: i->segment_index = SEG_REG_DS; opcode = next; break;
        case 0x64: i->segment_index = SEG_REG_FS; opcode = next; break;
        case 0x65: i->segment_index = SEG_REG_GS; opcode = next; break;
        case 0x66: i->operand32 = !is_32; prefix66 = true; opcode = next; break;
        case 0x67: i->address32 = !is_32; opcode = next; break;
        case 0xF0: lock = true; opcode = next; break;
        case 0xF2:
        case 0xF3: i->repeat_prefix = b; opcode = next; break;
        default:
            g_vdbg->panic("fetch_decode: prefix default = 0x%02x\n", b);
            return 0;
        }
        b = next;
        entry = &m_opcode_info[i->operand32 * 512 + opcode];
        if (opcode >= 0x100) break;
    }
    // A 66h prefix before some two-byte opcodes selects their XMM form, whatever the
    // operand size (Intel SDM Vol. 2A, 2.1.2: 66h as a mandatory prefix).
    bool xmm_form = false;
    if (__builtin_expect(prefix66, 0) && opcode >= 0x100 && m_opcode_info[XMM_FORMS + opcode - 0x100].execute) {
        entry = &m_opcode_info[XMM_FORMS + opcode - 0x100];
        xmm_form = true;
    }

    uint32_t attr = entry->attributes;
    if (attr & MODRM) {
        if (pos + 1 > avail) return out_of_bytes(bytes, i, count, opcode);
        unsigned modrm = bytes[pos++];
        i->modrm_byte = modrm;
        i->mod = modrm & 0xC0;
        // MOV to and from control, debug and test registers ignore the mod field: the
        // operand is always a register (Intel SDM Vol. 2B, MOV-Move to/from Control
        // Registers, "the mod field is ignored").
        if ((opcode & ~7u) == 0x120) i->mod = 0xC0;
        i->nnn = (modrm >> 3) & 7;
        i->rm = modrm & 7;
        const modrm_info_t& mi = mod_rm_info[i->address32 * 32 + (i->mod >> 3) + i->rm];
        i->ea_routine = mi.ea_routine;
        uint32_t disp_kind = mi.attributes & 0xF;
        if (mi.attributes & SIB) {
            if (pos + 1 > avail) return out_of_bytes(bytes, i, count, opcode);
            unsigned sib = bytes[pos++];
            i->sib_byte = sib;
            i->sib_scale = sib >> 6;
            i->sib_index = (sib >> 3) & 7;
            i->sib_base = sib & 7;
            if (i->sib_base == 5 && i->mod == 0) {
                disp_kind = DISP32;
                if (i->segment_index == SEG_NONE) i->segment_index = SEG_REG_DS;
            } else if (i->segment_index == SEG_NONE) {
                i->segment_index = default_base_seg_reg[i->sib_base];
            }
        } else if (i->segment_index == SEG_NONE) {
            i->segment_index = mi.default_segment;
        }
        switch (disp_kind) {
        case DISP8:
            if (pos + 1 > avail) return out_of_bytes(bytes, i, count, opcode);
            if (i->address32)
                i->disp32 = static_cast<uint32_t>(static_cast<int8_t>(bytes[pos]));
            else
                i->disp16 = static_cast<uint16_t>(static_cast<int8_t>(bytes[pos]));
            pos += 1;
            break;
        case DISP16:
            if (pos + 2 > avail) return out_of_bytes(bytes, i, count, opcode);
            i->disp16 = static_cast<uint16_t>(bytes[pos] | (bytes[pos + 1] << 8));
            pos += 2;
            break;
        case DISP32:
            if (pos + 4 > avail) return out_of_bytes(bytes, i, count, opcode);
            std::memcpy(&i->disp32, bytes + pos, 4);
            pos += 4;
            break;
        default:
            break;
        }
    }

    if (attr & GROUP) {
        if (entry->name && entry->name[0]) i->group_name = entry->name;
        const opcode_info_t& g = entry->group[i->nnn];
        i->handler = g.execute;
        i->name = g.name;
        i->flow = g.flow;
        attr |= g.attributes;
    } else {
        i->handler = entry->execute;
        i->name = entry->name;
        i->flow = entry->flow;
    }
    i->attributes = attr;
    if (((attr & MODRM) && reserved_form(i, opcode, prefix66, xmm_form)) ||
        (__builtin_expect(lock, 0) && !lock_allowed(opcode, i->nnn, attr & MODRM ? i->mod : 0xC0))) {
        i->handler = &CCpu::UndefinedOpcode;
        i->name = "UndefinedOpcode";
    }

    auto need = [&](unsigned n) { return pos + n <= avail; };
    auto rd16 = [&](unsigned p) { return static_cast<uint16_t>(bytes[p] | (bytes[p + 1] << 8)); };
    auto rd32 = [&](unsigned p) {
        uint32_t v;
        std::memcpy(&v, bytes + p, 4);
        return v;
    };
    switch (attr & IMM_MASK) {
    case IMM_NONE:
        break;
    case IMM_BYTE:
        if (!need(1)) return out_of_bytes(bytes, i, count, opcode);
        i->imm8 = bytes[pos++];
        break;
    case IMM_BYTE_W:
        if (!need(1)) return out_of_bytes(bytes, i, count, opcode);
        i->imm16 = static_cast<uint16_t>(static_cast<int8_t>(bytes[pos++]));
        break;
    case IMM_BYTE_D:
        if (!need(1)) return out_of_bytes(bytes, i, count, opcode);
        i->imm32 = static_cast<uint32_t>(static_cast<int8_t>(bytes[pos++]));
        break;
    case IMM_WORD:
        if (!need(2)) return out_of_bytes(bytes, i, count, opcode);
        i->imm16 = rd16(pos);
        pos += 2;
        break;
    case IMM_DWORD:
        if (!need(4)) return out_of_bytes(bytes, i, count, opcode);
        i->imm32 = rd32(pos);
        pos += 4;
        break;
    case IMM_PTR16:
        if (!need(4)) return out_of_bytes(bytes, i, count, opcode);
        i->imm16 = rd16(pos);
        i->imm16_2 = rd16(pos + 2);
        pos += 4;
        break;
    case IMM_PTR32:
        if (!need(6)) return out_of_bytes(bytes, i, count, opcode);
        i->imm32 = rd32(pos);
        i->imm16_2 = rd16(pos + 4);
        pos += 6;
        break;
    case IMM_ENTER:
        if (!need(3)) return out_of_bytes(bytes, i, count, opcode);
        i->imm16 = rd16(pos);
        i->imm8_2 = bytes[pos + 2];
        pos += 3;
        break;
    case IMM_MOFFS:
        if (i->address32) {
            if (!need(4)) return out_of_bytes(bytes, i, count, opcode);
            i->imm32 = rd32(pos);
            pos += 4;
        } else {
            if (!need(2)) return out_of_bytes(bytes, i, count, opcode);
            i->imm32 = rd16(pos);
            pos += 2;
        }
        break;
    case IMM_JB:
        if (!need(1)) return out_of_bytes(bytes, i, count, opcode);
        i->imm32 = static_cast<uint32_t>(static_cast<int8_t>(bytes[pos++]));
        break;
    case IMM_JW:
        if (!need(2)) return out_of_bytes(bytes, i, count, opcode);
        i->imm32 = static_cast<uint32_t>(static_cast<int16_t>(rd16(pos)));
        pos += 2;
        break;
    case IMM_JD:
        if (!need(4)) return out_of_bytes(bytes, i, count, opcode);
        i->imm32 = rd32(pos);
        pos += 4;
        break;
    default:
        break;
    }
    i->opcode = opcode;
    i->length = pos;
    std::memcpy(i->bytes, bytes, pos);
    return 1;
}

// ---- effective addresses ----
#define EA16(name, expr) \
    void CCpu::name(instruction_t* i) { i->effective_address = static_cast<uint16_t>(expr); }
EA16(Resolve16Mod0Rm0, BX() + SI())
EA16(Resolve16Mod0Rm1, BX() + DI())
EA16(Resolve16Mod0Rm2, BP() + SI())
EA16(Resolve16Mod0Rm3, BP() + DI())
EA16(Resolve16Mod0Rm4, SI())
EA16(Resolve16Mod0Rm5, DI())
EA16(Resolve16Mod0Rm6, i->disp16)
EA16(Resolve16Mod0Rm7, BX())
EA16(Resolve16Mod1or2Rm0, BX() + SI() + i->disp16)
EA16(Resolve16Mod1or2Rm1, BX() + DI() + i->disp16)
EA16(Resolve16Mod1or2Rm2, BP() + SI() + i->disp16)
EA16(Resolve16Mod1or2Rm3, BP() + DI() + i->disp16)
EA16(Resolve16Mod1or2Rm4, SI() + i->disp16)
EA16(Resolve16Mod1or2Rm5, DI() + i->disp16)
EA16(Resolve16Mod1or2Rm6, BP() + i->disp16)
EA16(Resolve16Mod1or2Rm7, BX() + i->disp16)
#undef EA16

#define EA32(name, expr) \
    void CCpu::name(instruction_t* i) { i->effective_address = static_cast<uint32_t>(expr); }
EA32(Resolve32Mod0Rm0, EAX)
EA32(Resolve32Mod0Rm1, ECX)
EA32(Resolve32Mod0Rm2, EDX)
EA32(Resolve32Mod0Rm3, EBX)
EA32(Resolve32Mod0Rm5, i->disp32)
EA32(Resolve32Mod0Rm6, ESI)
EA32(Resolve32Mod0Rm7, EDI)
EA32(Resolve32Mod1or2Rm0, EAX + i->disp32)
EA32(Resolve32Mod1or2Rm1, ECX + i->disp32)
EA32(Resolve32Mod1or2Rm2, EDX + i->disp32)
EA32(Resolve32Mod1or2Rm3, EBX + i->disp32)
EA32(Resolve32Mod1or2Rm5, EBP + i->disp32)
EA32(Resolve32Mod1or2Rm6, ESI + i->disp32)
EA32(Resolve32Mod1or2Rm7, EDI + i->disp32)
#undef EA32

void CCpu::Resolve32Mod0Rm4(instruction_t* i) {
    uint32_t base = i->sib_base == 5 ? i->disp32 : gen_reg[i->sib_base];
    uint32_t index = i->sib_index == 4 ? 0 : gen_reg[i->sib_index] << i->sib_scale;
    i->effective_address = base + index;
}

void CCpu::Resolve32Mod1or2Rm4(instruction_t* i) {
    uint32_t index = i->sib_index == 4 ? 0 : gen_reg[i->sib_index] << i->sib_scale;
    i->effective_address = gen_reg[i->sib_base] + index + i->disp32;
}

// ---- classification (from the opcode table's names, see opcode_flow) ----
int instruction_t::get_type() const { return flow & FLOW_TYPE_MASK; }

bool instruction_t::is_relative_jump() const { return (flow & FLOW_NEAR_RELATIVE) != 0; }

int CCpu::getCurInstrType() const {
    if (need_decode) return INSTR_OTHER;
    return m_cur->get_type();
}

int CCpu::GetCurInstrDirection() {
    if (need_decode) return 0;
    const instruction_t& i = *m_cur;
    bool taken = false;
    if (i.is_relative_jump()) {
        taken = true;
    } else if (i.flow & FLOW_LOOP) {
        // E2 LOOP, E1 LOOPE, E0 LOOPNE: taken while the count stays non-zero after
        // the decrement (and ZF agrees).
        uint32_t count = i.address32 ? ECX : CX();
        taken = count != 1;
        if (i.opcode == 0xE1) taken = taken && get_ZF();
        if (i.opcode == 0xE0) taken = taken && !get_ZF();
    } else if (i.flow & FLOW_CONDITIONAL) {
        taken = condition(i.opcode & 15);
    }
    if (!taken) return 0;
    int32_t disp = static_cast<int32_t>(i.imm32);
    return disp < 0 ? 1 : disp > 0 ? 2 : 0;
}

bool CCpu::GetJumpTargetAddress(unsigned& target) {
    if (GetCurInstrDirection() == 0) return false;
    target = cs_base() + EIP + m_cur->length + m_cur->imm32;
    return true;
}
