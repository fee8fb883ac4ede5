// Bit tests and scans, BSWAP, SETcc, CMOVcc, XCHG and CMPXCHG.
#include "cpu/ops.h"
#include "vm/vdbg.h"

namespace {
// Selects the update bit_op makes after copying the selected bit into CF.
enum : unsigned { B_TEST, B_SET, B_RESET, B_COMPLEMENT };
}

// BT/BTS/BTR/BTC: Intel SDM Vol. 2A, "BT" — a register bit offset addresses memory
// relative to the effective address as a signed bit string.
template <class T> void CCpu::bit_op(instruction_t* i, unsigned kind, bool immediate) {
    // DEFINE_BIT instantiates bit_op only for uint16_t and uint32_t, so width is 16 or 32.
    constexpr unsigned width = sizeof(T) * 8;
    // A register offset is signed: a 16-bit register is sign-extended, so 0xFFFF becomes -1. An
    // immediate offset is imm8 taken unsigned.
    uint32_t offset = immediate ? i->imm8 : (sizeof(T) == 2 ? uint32_t(int32_t(int16_t(reg16(i->nnn))))
                                                            : reg32(i->nnn));
    // Only the low bits pick the bit within the operand: offset 35 on a dword selects bit 3.
    const unsigned bit = offset & (width - 1);
    const T mask = T(T(1) << bit);
    T value;
    if (i->mod == 0xC0) {
        value = regT<T>(i->rm);
    } else {
        uint32_t address = i->effective_address;
        // For memory with a register offset, offset>>4 or >>5 (arithmetic, so negative offsets
        // move back) counts whole operands. A dword with offset 35 reads EA+4, bit 3; offset -1
        // reads EA-4, bit 31.
        if (!immediate) address += uint32_t(int32_t(offset) >> (width == 16 ? 4 : 5)) * sizeof(T);
        // With 16-bit addressing the adjusted address wraps within 64K.
        if (!i->address32) address &= 0xFFFF;
        // A copy of the instruction carries the adjusted address to the reads, leaving *i as
        // decoded.
        instruction_t shifted = *i;
        shifted.effective_address = address;
        if (kind == B_TEST) {
            value = read_E<T>(&shifted);
        } else {
            read_RMW_E<T>(&shifted, &value);
        }
    }
    // CF gets the bit as it was before any change; BT stops here without writing.
    f_cf = (value & mask) != 0;
    lazy_flags_status &= ~LF_MASK_CF;
    if (kind == B_TEST) return;
    T result = kind == B_SET ? T(value | mask) : kind == B_RESET ? T(value & ~mask) : T(value ^ mask);
    if (i->mod == 0xC0)
        regT<T>(i->rm) = result;
    else
        write_RMW_E<T>(i, result);
}

#define DEFINE_BIT(NAME, KIND, IMM)                                   \
    void CCpu::NAME(instruction_t* i) {                           \
        if (i->operand32)                                         \
            bit_op<uint32_t>(i, KIND, IMM);                       \
        else                                                      \
            bit_op<uint16_t>(i, KIND, IMM);                       \
    }
DEFINE_BIT(BT_EvGv, B_TEST, false)
DEFINE_BIT(BTS_EvGv, B_SET, false)
DEFINE_BIT(BTR_EvGv, B_RESET, false)
DEFINE_BIT(BTC_EvGv, B_COMPLEMENT, false)
DEFINE_BIT(BT_EvIb, B_TEST, true)
DEFINE_BIT(BTS_EvIb, B_SET, true)
DEFINE_BIT(BTR_EvIb, B_RESET, true)
DEFINE_BIT(BTC_EvIb, B_COMPLEMENT, true)
#undef DEFINE_BIT

void CCpu::BSF_GvEv(instruction_t* i) {
    // A 16-bit source is zero-extended, so the 32-bit scans return the same index.
    uint32_t src = i->operand32 ? read_E<uint32_t>(i) : read_E<uint16_t>(i);
    lazy_flags_status &= ~LF_MASK_ZF;
    // A zero source sets ZF and returns before the builtins, which are not called with zero; the
    // destination register is not written.
    if (src == 0) {
        f_zf = 1;
        return;
    }
    f_zf = 0;
    unsigned index = unsigned(__builtin_ctz(src));
    if (i->operand32)
        reg32(i->nnn) = index;
    else
        reg16(i->nnn) = uint16_t(index);
}

void CCpu::BSR_GvEv(instruction_t* i) {
    uint32_t src = i->operand32 ? read_E<uint32_t>(i) : read_E<uint16_t>(i);
    lazy_flags_status &= ~LF_MASK_ZF;
    if (src == 0) {
        f_zf = 1;
        return;
    }
    f_zf = 0;
    // The highest set bit is 31 minus the leading-zero count: 0x0100 gives 31 - 23 = 8.
    unsigned index = 31u - unsigned(__builtin_clz(src));
    if (i->operand32)
        reg32(i->nnn) = index;
    else
        reg16(i->nnn) = uint16_t(index);
}

// Reverses all four bytes of the 32-bit register: 0x12345678 becomes 0x78563412.
#define DEFINE_BSWAP(NAME, R) \
    void CCpu::NAME(instruction_t*) { gen_reg[R] = __builtin_bswap32(gen_reg[R]); }
DEFINE_BSWAP(BSWAP_EAX, 0)
DEFINE_BSWAP(BSWAP_ECX, 1)
DEFINE_BSWAP(BSWAP_EDX, 2)
DEFINE_BSWAP(BSWAP_EBX, 3)
DEFINE_BSWAP(BSWAP_ESP, 4)
DEFINE_BSWAP(BSWAP_EBP, 5)
DEFINE_BSWAP(BSWAP_ESI, 6)
DEFINE_BSWAP(BSWAP_EDI, 7)
#undef DEFINE_BSWAP

#define DEFINE_SETCC(NAME, CC) \
    void CCpu::NAME(instruction_t* i) { write_E<uint8_t>(i, condition(CC) ? 1 : 0); }
DEFINE_SETCC(SETO_Eb, 0)
DEFINE_SETCC(SETNO_Eb, 1)
DEFINE_SETCC(SETB_Eb, 2)
DEFINE_SETCC(SETNB_Eb, 3)
DEFINE_SETCC(SETZ_Eb, 4)
DEFINE_SETCC(SETNZ_Eb, 5)
DEFINE_SETCC(SETBE_Eb, 6)
DEFINE_SETCC(SETNBE_Eb, 7)
DEFINE_SETCC(SETS_Eb, 8)
DEFINE_SETCC(SETNS_Eb, 9)
DEFINE_SETCC(SETP_Eb, 10)
DEFINE_SETCC(SETNP_Eb, 11)
DEFINE_SETCC(SETL_Eb, 12)
DEFINE_SETCC(SETNL_Eb, 13)
DEFINE_SETCC(SETLE_Eb, 14)
DEFINE_SETCC(SETNLE_Eb, 15)
#undef DEFINE_SETCC

// CMOVcc (Intel SDM Vol. 2A, "CMOVcc"): the source is read whatever the condition,
// the destination is written only when the condition holds.
void CCpu::CMOV_GwEw(instruction_t* i) {
    uint16_t src = read_E<uint16_t>(i);
    // The condition number is the low four bits of the opcode, the same numbering the SETcc
    // handlers pass to condition().
    if (condition(i->opcode & 15)) reg16(i->nnn) = src;
}

void CCpu::CMOV_GdEd(instruction_t* i) {
    uint32_t src = read_E<uint32_t>(i);
    if (condition(i->opcode & 15)) reg32(i->nnn) = src;
}

// The E operand is read and written through the read-modify-write pair, so both touch the same
// location; the register receives the old E value after the write.
#define DEFINE_XCHG(NAME, T)                   \
    void CCpu::NAME(instruction_t* i) {    \
        T op1;                             \
        read_RMW_E<T>(i, &op1);            \
        T op2 = regT<T>(i->nnn);           \
        write_RMW_E<T>(i, op2);            \
        regT<T>(i->nnn) = op1;             \
    }
DEFINE_XCHG(XCHG_EbGb, uint8_t)
DEFINE_XCHG(XCHG_EwGw, uint16_t)
DEFINE_XCHG(XCHG_EdGd, uint32_t)
#undef DEFINE_XCHG

void CCpu::XCHG_RXAX(instruction_t* i) {
    // The low three bits of the opcode pick the register; index 0 swaps AX with itself.
    uint16_t t = AX();
    AX() = reg16(i->opcode & 7);
    reg16(i->opcode & 7) = t;
}

void CCpu::XCHG_ERXEAX(instruction_t* i) {
    uint32_t t = EAX;
    EAX = reg32(i->opcode & 7);
    reg32(i->opcode & 7) = t;
}

// The flags are first recorded as for CMP accumulator,dest. lazy_flags_status is then set to a
// fixed value, and f_zf is stored directly from the comparison. If equal, the source register goes
// to E; otherwise the accumulator takes E's value.
#define DEFINE_CMPXCHG(NAME, T)                                                          \
    void CCpu::NAME(instruction_t* i) {                                              \
        T dest;                                                                      \
        read_RMW_E<T>(i, &dest);                                                     \
        T acc = regT<T>(0);                                                          \
        set_oszapc<T>(INSTR_CMP8 + width_index<T>(), acc, dest, T(acc - dest));   \
        lazy_flags_status = 0x110111;                                                \
        if (acc == dest) {                                                           \
            f_zf = 1;                                                                \
            write_RMW_E<T>(i, regT<T>(i->nnn));                                      \
        } else {                                                                     \
            f_zf = 0;                                                                \
            regT<T>(0) = dest;                                                       \
        }                                                                            \
    }
DEFINE_CMPXCHG(CMPXCHG_EbGb, uint8_t)
DEFINE_CMPXCHG(CMPXCHG_EwGw, uint16_t)
DEFINE_CMPXCHG(CMPXCHG_EdGd, uint32_t)
#undef DEFINE_CMPXCHG

// CMPXCHG8B m64 (Intel SDM Vol. 2A): compare EDX:EAX with the quadword; equal: store
// ECX:EBX, ZF = 1; otherwise load EDX:EAX, ZF = 0. Only ZF changes.
void CCpu::CMPXCHG8B(instruction_t* i) {
    // A register destination is sent to UndefinedOpcode.
    if (i->mod == 0xC0) {
        g_vdbg->log_printf("CMPXCHG8B: dest is reg: #UD\n");
        UndefinedOpcode(i);
    }
    const unsigned s = i->segment_index;
    const uint32_t ea = i->effective_address;
    // The write checks for all 8 bytes come before both reads and both possible writes.
    write_virtual_checks(&sregs[s], ea, 8);
    uint32_t lo = read_virtual_dword(s, ea);
    uint32_t hi = read_virtual_dword(s, ea + 4);
    lazy_flags_status &= ~LF_MASK_ZF;
    // The low dword is compared with EAX and the high one with EDX; on a match EBX goes to the low
    // dword and ECX to the high one.
    if (lo == EAX && hi == EDX) {
        write_virtual_dword(s, ea, EBX);
        write_virtual_dword(s, ea + 4, ECX);
        f_zf = 1;
    } else {
        EAX = lo;
        EDX = hi;
        f_zf = 0;
    }
}

// These two handlers only log the name and raise an undefined opcode.
void CCpu::CMPXCHG_XBTS(instruction_t* i) {
    g_vdbg->log_printf("CMPXCHG_XBTS:\n");
    UndefinedOpcode(i);
}

void CCpu::CMPXCHG_IBTS(instruction_t* i) {
    g_vdbg->log_printf("CMPXCHG_IBTS:\n");
    UndefinedOpcode(i);
}
