// String instructions, one element per handler call; REP repetition is done by the
// run loop. The source is seg:(E)SI (DS unless overridden), the destination ES:(E)DI.
#include "cpu/ops.h"

// Gives the offset used to address an element. With 32-bit addressing it is the full register;
// otherwise it is only the low 16 bits, so ESI=0x12345678 under 16-bit addressing yields offset
// 0x5678.
uint32_t CCpu::string_index(unsigned reg, instruction_t* i) const {
    return i->address32 ? gen_reg[reg] : (gen_reg[reg] & 0xFFFF);
}

// Steps the index by the element size, backward when DF is set. Under 16-bit addressing only the
// low word changes and wraps (SI=0xFFFF plus 2 gives 0x0001), and the upper half of the register
// is left as it was.
void CCpu::string_advance(unsigned reg, instruction_t* i, unsigned size) {
    // The backward step relies on unsigned wraparound. For size 4, 0 - 4 is 0xFFFFFFFC, and adding
    // it subtracts 4 modulo 2^32. Truncating the sum to 16 bits likewise subtracts 4 modulo 2^16.
    const uint32_t delta = f_df ? uint32_t(0) - size : size;
    if (i->address32)
        gen_reg[reg] += delta;
    else
        reg16(reg) = uint16_t(reg16(reg) + delta);
}

namespace {
// These are the gen_reg numbers of SI and DI, passed as the index argument of string_index and
// string_advance.
enum : unsigned { RSI = 6, RDI = 7 };
inline unsigned source_segment(const instruction_t* i) {
    // SEG_NONE means no segment-override prefix was decoded.
    return i->segment_index == SEG_NONE ? SEG_REG_DS : i->segment_index;
}
}  // namespace

// The access width is chosen at compile time from sizeof(T), so one template serves byte, word and
// dword elements.
template <class T> static T read_seg(CCpu* cpu, unsigned s, uint32_t offset) {
    if constexpr (sizeof(T) == 1)
        return cpu->read_virtual_byte(s, offset);
    else if constexpr (sizeof(T) == 2)
        return cpu->read_virtual_word(s, offset);
    else
        return cpu->read_virtual_dword(s, offset);
}

template <class T> static void write_seg(CCpu* cpu, unsigned s, uint32_t offset, T value) {
    if constexpr (sizeof(T) == 1)
        cpu->write_virtual_byte(s, offset, value);
    else if constexpr (sizeof(T) == 2)
        cpu->write_virtual_word(s, offset, value);
    else
        cpu->write_virtual_dword(s, offset, value);
}

// The W-form opcodes choose a dword or word element by operand size. The byte forms call their
// macro with uint8_t directly.
#define BY_SIZE(i, CALL)       \
    if (i->operand32) {           \
        CALL(uint32_t);           \
    } else {                      \
        CALL(uint16_t);           \
    }

// The element is read before it is written. The index registers are stepped only after both memory
// calls, SI first and then DI, by the same size.
#define MOVS_ONE(T)                                                                                  \
    do {                                                                                             \
        T v = read_seg<T>(this, source_segment(i), string_index(RSI, i));                             \
        write_seg<T>(this, SEG_REG_ES, string_index(RDI, i), v);                                   \
        string_advance(RSI, i, sizeof(T));                                                           \
        string_advance(RDI, i, sizeof(T));                                                           \
    } while (0)
void CCpu::MOVSB_XbYb(instruction_t* i) { MOVS_ONE(uint8_t); }
void CCpu::MOVSW_XvYv(instruction_t* i) { BY_SIZE(i, MOVS_ONE) }

// The flags are those of the source element minus the destination element. The difference is
// truncated to T and handed with both operands to set_oszapc. Its instruction code is the CMPS
// base plus width_index<T>().
#define CMPS_ONE(T)                                                                                  \
    do {                                                                                             \
        T lhs = read_seg<T>(this, source_segment(i), string_index(RSI, i));                           \
        T rhs = read_seg<T>(this, SEG_REG_ES, string_index(RDI, i));                               \
        set_oszapc<T>(INSTR_CMPS8 + width_index<T>(), lhs, rhs, T(lhs - rhs));                    \
        string_advance(RSI, i, sizeof(T));                                                           \
        string_advance(RDI, i, sizeof(T));                                                           \
    } while (0)
// The byte form always compares single bytes, whatever the operand size.
void CCpu::CMPSB_XbYb(instruction_t* i) { CMPS_ONE(uint8_t); }
void CCpu::CMPSW_XvYv(instruction_t* i) { BY_SIZE(i, CMPS_ONE) }

// The accumulator, register 0 read at width T (AL, AX or EAX), is compared with the element at the
// destination. Only DI moves.
#define SCAS_ONE(T)                                                                                  \
    do {                                                                                             \
        T lhs = regT<T>(0);                                                                          \
        T rhs = read_seg<T>(this, SEG_REG_ES, string_index(RDI, i));                               \
        set_oszapc<T>(INSTR_SCAS8 + width_index<T>(), lhs, rhs, T(lhs - rhs));                    \
        string_advance(RDI, i, sizeof(T));                                                           \
    } while (0)
void CCpu::SCASB_ALYb(instruction_t* i) { SCAS_ONE(uint8_t); }
void CCpu::SCASW_eAXYv(instruction_t* i) { BY_SIZE(i, SCAS_ONE) }

// The accumulator at width T is stored at the destination. No flags are touched, and only DI
// advances.
#define STOS_ONE(T)                                                                                  \
    do {                                                                                             \
        write_seg<T>(this, SEG_REG_ES, string_index(RDI, i), regT<T>(0));                          \
        string_advance(RDI, i, sizeof(T));                                                           \
    } while (0)
void CCpu::STOSB_YbAL(instruction_t* i) { STOS_ONE(uint8_t); }
void CCpu::STOSW_YveAX(instruction_t* i) { BY_SIZE(i, STOS_ONE) }

// The source element replaces the accumulator at width T. Only SI advances afterward.
#define LODS_ONE(T)                                                                                  \
    do {                                                                                             \
        regT<T>(0) = read_seg<T>(this, source_segment(i), string_index(RSI, i));                      \
        string_advance(RSI, i, sizeof(T));                                                           \
    } while (0)
void CCpu::LODSB_ALXb(instruction_t* i) { LODS_ONE(uint8_t); }
void CCpu::LODSW_eAXXv(instruction_t* i) { BY_SIZE(i, LODS_ONE) }

// INS writes a zero first so that a faulting destination is reported before the
// device sees the port read.
#define INS_ONE(T)                                                                                   \
    do {                                                                                             \
        const uint16_t port = DX();                                                                  \
        if (cr0_pe && (f_vm || CPL() > iopl) && !allow_io(port, sizeof(T))) exception(13, 0, false); \
        const uint32_t offset = string_index(RDI, i);                                                \
        write_seg<T>(this, SEG_REG_ES, offset, T(0));                                             \
        T v = T(inport(port, sizeof(T)));                                                            \
        write_seg<T>(this, SEG_REG_ES, offset, v);                                                \
        string_advance(RDI, i, sizeof(T));                                                           \
    } while (0)
// The permission test comes first. In protected mode, when VM is set or CPL exceeds IOPL, the port
// range must pass allow_io, otherwise #GP(0) is raised before any memory or port access.
void CCpu::INSB_YbDX(instruction_t* i) { INS_ONE(uint8_t); }
void CCpu::INSW_YvDX(instruction_t* i) { BY_SIZE(i, INS_ONE) }

// The I/O permission test is the same as for INS. The memory element is read before the port is
// written, so the device sees the output only once the read has been done. SI advances last.
#define OUTS_ONE(T)                                                                                  \
    do {                                                                                             \
        const uint16_t port = DX();                                                                  \
        if (cr0_pe && (f_vm || CPL() > iopl) && !allow_io(port, sizeof(T))) exception(13, 0, false); \
        T v = read_seg<T>(this, source_segment(i), string_index(RSI, i));                             \
        outport(port, v, sizeof(T));                                                                 \
        string_advance(RSI, i, sizeof(T));                                                           \
    } while (0)
// The byte form writes one byte to the port in DX.
void CCpu::OUTSB_DXXb(instruction_t* i) { OUTS_ONE(uint8_t); }
// The operand size picks between word and dword port writes of a single element.
void CCpu::OUTSW_DXXv(instruction_t* i) { BY_SIZE(i, OUTS_ONE) }
