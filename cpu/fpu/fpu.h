// The x87 floating-point unit of the processor: register stack with tags, control
// and status words, instruction and operand pointers, and the instructions of the
// escape opcodes D8h-DFh. It behaves as an 80387-class coprocessor; the arithmetic is
// the integer implementation of cpu/fpu/ext80.h.
#pragma once

#include <cstdint>

#include "cpu/fpu/ext80.h"

class CCpu;
struct instruction_t;

// Name of an x87 form in the opcode-table style ("FADD_ST0,STi", "FLD_Mq"), for the
// disassembler; null for encodings the unit treats as illegal.
const char* fpu_form_name(unsigned opcode, unsigned modrm);

class CFpu {
public:
    explicit CFpu(CCpu* cpu) : m_cpu(cpu) {}
    CFpu(const CFpu&) = delete;
    CFpu& operator=(const CFpu&) = delete;

    // FNINIT; the register contents stay.
    void init();
    // One instruction of D8h-DFh (after the processor's device-not-available check).
    void execute(instruction_t* i);
    // FWAIT (after the processor's check).
    void wait();
    // The chipset's IGNNE#: with CR0.NE clear the standing error is ignored until ES
    // is cleared.
    // Before an MMX instruction: a standing unmasked x87 error is reported first
    // (Intel SDM Vol. 1, 9.5.2); true when the instruction must not go on.
    bool error_stops_mmx() { return (status_word & 0x0080) && error_pending_stops(); }
    void ignore_error() { m_ignne = (status_word & 0x0080) != 0; }

    // Status word with the stack top in bits 11-13, as FNSTSW stores it.
    uint16_t status() const { return static_cast<uint16_t>((status_word & ~0x3800u) | ((top & 7u) << 11)); }
    // Physical register of ST(i).
    unsigned phys(unsigned i) const { return (top + i) & 7; }
    unsigned tag(unsigned physical) const { return (tag_word >> (2 * physical)) & 3; }
    void set_tag(unsigned physical, unsigned t) {
        tag_word = static_cast<uint16_t>((tag_word & ~(3u << (2 * physical))) | (t << (2 * physical)));
    }
    bool empty(unsigned i) const { return tag(phys(i)) == 3; }
    x87::Fp80& st(unsigned i) { return regs[phys(i)]; }

    // ---- state (the register file is 8 x 80 bits; MMX aliases the significands) ----
    uint16_t control_word = 0x037F;
    uint16_t status_word = 0;  // bits 11-13 unused: the top lives in `top`
    uint16_t tag_word = 0xFFFF;
    uint32_t instruction_offset = 0;
    uint32_t code_selector_opcode = 0;  // CS in bits 0-15, opcode in 16-26
    uint32_t operand_offset = 0;
    uint32_t operand_selector = 0;
    x87::Fp80 regs[8]{};
    unsigned top = 0;

private:
    // ---- dispatch and exceptions (fpu.cpp) ----
    // With ES set: whether the waiting instruction must stop (after #MF or FERR#).
    [[gnu::noinline]] bool error_pending_stops();
    [[gnu::noinline]] void register_form(unsigned opcode, unsigned modrm);
    void illegal();
    // Records the flags of an operation; with C1 as the rounding direction when the
    // precision flag is among them. Sets ES and B when an unmasked flag stands.
    void raise(unsigned flags);
    void internal_error(unsigned code);
    bool unmasked(unsigned flags) const { return (flags & 0x3F & ~control_word) != 0; }
    bool stops(unsigned flags) const {
        return (flags & x87::FLAG_BAD_PRECISION) || unmasked(flags & (x87::FLAG_IE | x87::FLAG_DE | x87::FLAG_ZE));
    }
    // Writes ST(i) with the flags of the operation that produced it; false when an
    // unmasked exception (or an internal error) forbids the write.
    bool commit(unsigned i, x87::Fp80 value, unsigned flags);
    void write_reg(unsigned i, x87::Fp80 value) {
        st(i) = value;
        set_tag(phys(i), x87::tag_of(value));
    }
    void push(x87::Fp80 value) {
        top = (top - 1) & 7;
        write_reg(0, value);
    }
    void pop() {
        set_tag(phys(0), 3);
        top = (top + 1) & 7;
    }
    void clear_c1() { status_word &= ~0x0200u; }
    void set_cc(unsigned cc) { status_word = static_cast<uint16_t>((status_word & ~0x4700u) | cc); }
    // Stack overflow on a push: false when nothing may be pushed.
    bool push_check();
    // Stack underflow with the masked response (the indefinite) in ST(i).
    void underflow(unsigned i);
    void stack_fault_underflow() { raise(x87::FLAG_IE | x87::FLAG_SF); }

    // ---- memory access ----
    uint32_t m_ea = 0;
    unsigned m_seg = 0;
    void check_read(uint32_t offset, unsigned len);
    void check_write(uint32_t offset, unsigned len);
    uint8_t rd8(uint32_t offset);
    uint16_t rd16(uint32_t offset);
    uint32_t rd32(uint32_t offset);
    uint64_t rd64(uint32_t offset);
    void wr8(uint32_t offset, uint8_t v);
    void wr16(uint32_t offset, uint16_t v);
    void wr32(uint32_t offset, uint32_t v);
    void wr64(uint32_t offset, uint64_t v);

    // ---- families ----
    void arith_reg(unsigned opcode, unsigned reg, unsigned i);                 // arith.cpp
    void arith_mem(unsigned opcode, unsigned reg);                             // arith.cpp
    x87::Fp80 arith_op(unsigned op, x87::Fp80 a, x87::Fp80 b, unsigned& f);  // arith.cpp
    void compare_reg(unsigned i, unsigned pops, bool quiet);                   // compare.cpp
    void compare_eflags(unsigned i, bool pop_after, bool quiet);
    void compare_values(x87::Fp80 a, x87::Fp80 b, bool quiet, unsigned pops, unsigned extra_flags);
    void ftst();
    void fxam();
    void load_store(unsigned opcode, unsigned reg, bool operand32);  // load_store.cpp
    void fld_sti(unsigned i);                                        // control.cpp
    void fst_sti(unsigned i, bool pop_after);
    void fxch(unsigned i, bool checked);
    void fcmov(unsigned condition, bool negated, unsigned i);
    void d9_group(unsigned reg, unsigned i);
    void constant(unsigned i);
    void fldcw(uint16_t value);
    void store_env(bool operand32);  // environment.cpp
    void load_env(bool operand32);
    void fsave(bool operand32);
    void frstor(bool operand32);
    unsigned env_size(bool operand32) const;
    void transcendental(unsigned index);  // transcendental.cpp
    void unary(unsigned kind);
    bool two_operands(unsigned dest, bool pops);
    bool special_operands(unsigned dest, bool two, bool pops);
    void invalid_into(unsigned dest, bool pops);
    void fprem(bool nearest);
    void fscale();
    void fxtract();
    void trig(unsigned kind);
    void fpatan();
    void f2xm1();
    void fyl2x(bool plus_one);

    CCpu* m_cpu;
    instruction_t* m_i = nullptr;
    bool m_no_pointer_update = false;
    bool m_ignne = false;
};
