// The host processor is the oracle: every ALU, shift, rotate, multiply, divide, bit
// and scan instruction in its 8/16/32-bit forms runs natively (inline asm) and in the
// emulator on edge and random operands; results and every flag the SDM defines for
// the instruction (undefined ones masked) must agree.
#include <functional>
#include <random>

#include "cpu_rig.h"

#if defined(__x86_64__)

namespace {

// EFLAGS bit masks for the six arithmetic flags; ARITH is the set most comparisons use, and
// emulate() cuts its flags to it.
constexpr uint32_t CF = 0x001, PF = 0x004, AF = 0x010, ZF = 0x040, SF = 0x080, OF = 0x800;
constexpr uint32_t ARITH = CF | PF | AF | ZF | SF | OF;

// Saves below the red zone, loads the input flags, runs one instruction, captures flags.
#define PRE "sub $128, %%rsp\n\tpushq %q[fin]\n\tpopfq\n\t"
// POST captures the flags right after the instruction and undoes the 128-byte adjustment, so the
// stack pointer is back where the compiler left it.
#define POST "\n\tpushfq\n\tpopq %q[f]\n\tadd $128, %%rsp"

// One template per instruction: in AT&T order 'INSN b, a' computes a = a op b, matching the
// emulated op EAX, ECX with EAX=a and ECX=b. The q constraint keeps both operands in registers
// with byte forms for the 8-bit instantiation, and the early-clobber on f keeps it apart from the
// inputs read before popq writes it.
#define NAT_BIN(NAME, INSN)                                                                 \
    template <class T> T NAME(T a, T b, uint32_t fin, uint32_t* fout) {                     \
        uint64_t f;                                                                         \
        asm volatile(PRE INSN " %[b], %[a]" POST                                             \
                     : [a] "+q"(a), [f] "=&r"(f)                                            \
                     : [b] "q"(b), [fin] "r"(uint64_t(fin))                                 \
                     : "cc", "memory");                                                     \
        *fout = uint32_t(f);                                                                \
        return a;                                                                           \
    }
// cmp and test return a unchanged; the test decides separately whether EAX is compared with the
// native result or with a.
NAT_BIN(n_add, "add")
NAT_BIN(n_or, "or")
NAT_BIN(n_adc, "adc")
NAT_BIN(n_sbb, "sbb")
NAT_BIN(n_and, "and")
NAT_BIN(n_sub, "sub")
NAT_BIN(n_xor, "xor")
NAT_BIN(n_cmp, "cmp")
NAT_BIN(n_test, "test")

#define NAT_UN(NAME, INSN)                                                                  \
    template <class T> T NAME(T a, T, uint32_t fin, uint32_t* fout) {                       \
        uint64_t f;                                                                         \
        asm volatile(PRE INSN " %[a]" POST                                                   \
                     : [a] "+q"(a), [f] "=&r"(f)                                            \
                     : [fin] "r"(uint64_t(fin))                                             \
                     : "cc", "memory");                                                     \
        *fout = uint32_t(f);                                                                \
        return a;                                                                           \
    }
NAT_UN(n_inc, "inc")
NAT_UN(n_dec, "dec")
NAT_UN(n_neg, "neg")
NAT_UN(n_not, "not")

#define NAT_SHIFT(NAME, INSN)                                                               \
    template <class T> T NAME(T a, T count, uint32_t fin, uint32_t* fout) {                 \
        uint64_t f;                                                                         \
        uint8_t c = uint8_t(count);                                                         \
        asm volatile(PRE INSN " %%cl, %[a]" POST                                             \
                     : [a] "+q"(a), [f] "=&r"(f)                                            \
                     : "c"(c), [fin] "r"(uint64_t(fin))                                     \
                     : "cc", "memory");                                                     \
        *fout = uint32_t(f);                                                                \
        return a;                                                                           \
    }
NAT_SHIFT(n_rol, "rol")
NAT_SHIFT(n_ror, "ror")
NAT_SHIFT(n_rcl, "rcl")
NAT_SHIFT(n_rcr, "rcr")
NAT_SHIFT(n_shl, "shl")
NAT_SHIFT(n_shr, "shr")
NAT_SHIFT(n_sar, "sar")

// Emulated instruction bytes for an 8/16/32-bit form in 32-bit code.
std::vector<uint8_t> form(unsigned width, uint8_t op8, uint8_t opv, std::vector<uint8_t> rest) {
    // With CS set to 32-bit default size in emulate, 0x66 selects the 16-bit form, and byte forms
    // use their own opcode op8 with no prefix. Example: 16-bit add EAX, ECX is 66 01 C8.
    std::vector<uint8_t> bytes;
    if (width == 16) bytes.push_back(0x66);
    bytes.push_back(width == 8 ? op8 : opv);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

// Eighteen fixed edge values around the 8-, 16- and 32-bit sign and carry boundaries, then
// random_count values from rng, all masked to the width; masking can produce duplicates, such as
// 0x80000000 and 0 both becoming 0 at width 8.
std::vector<uint32_t> operand_set(unsigned width, std::mt19937& rng, unsigned random_count) {
    std::vector<uint32_t> v = {0,          1,          2,          0x7F,       0x80,       0x81,
                               0xFF,       0x7FFF,     0x8000,     0xFFFF,     0x7FFFFFFF, 0x80000000,
                               0xFFFFFFFF, 0x12345678, 0xF0F0F00F, 0x0000000F, 0x10,       0x99};
    for (unsigned n = 0; n < random_count; ++n) v.push_back(rng());
    // (1u << 32) would be undefined, so width 32 takes the all-ones mask directly.
    const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    for (auto& x : v) x &= mask;
    return v;
}

class AluOracle : public CpuRig {
protected:
    struct State {
        uint32_t eax, ecx, edx, flags;
    };
    // Runs one emulated instruction: the code is loaded, EAX, ECX, EDX and the flags are set from
    // in, and a single step is taken.
    State emulate(const std::vector<uint8_t>& code, State in) {
        real_mode_at(0x100, 0);
        // Marks CS as a 32-bit segment, so unprefixed opcodes act on 32-bit operands as the native
        // templates expect.
        cpu->sregs[SEG_REG_CS].cache.d_b = 1;
        load(0x1000, code);
        cpu->EAX = in.eax;
        cpu->ECX = in.ecx;
        cpu->EDX = in.edx;
        // Bit 1 of EFLAGS is reserved and always set, so it is added to the input.
        cpu->write_eflags(in.flags | 2, false, false, false, false);
        step(1);
        // EIP ending at the code length shows the instruction consumed all its bytes in the one
        // step.
        EXPECT_EQ(cpu->EIP, code.size()) << "instruction did not complete";
        return {cpu->EAX, cpu->ECX, cpu->EDX, cpu->read_eflags() & ARITH};
    }
    static uint32_t mask_of(unsigned width) { return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1; }
};

// Signature shared by the native helpers: two operands, the input flags, and a pointer that
// receives the flags afterwards.
template <class T> using Native = T (*)(T, T, uint32_t, uint32_t*);

struct BinaryCase {
    const char* name;
    uint8_t op8, opv;
    // Only these flag bits are compared, so a flag the instruction leaves undefined, such as AF
    // after logic ops, cannot fail the test.
    uint32_t defined;
    Native<uint8_t> n8;
    Native<uint16_t> n16;
    Native<uint32_t> n32;
};

// Fills the n8, n16 and n32 fields with the three instantiations of one helper.
#define NATS(fn) fn<uint8_t>, fn<uint16_t>, fn<uint32_t>

// Truncates both operands to T before the native run, so callers can pass width-masked 32-bit
// values.
template <class T> uint32_t call_native(Native<T> fn, uint32_t a, uint32_t b, uint32_t fin, uint32_t* fout) {
    return fn(T(a), T(b), fin, fout);
}

}  // namespace

TEST_F(AluOracle, TwoOperandArithmeticAndLogic) {
    dbg.record_events = false;
    // Each entry pairs the byte opcode with the full-width one of the same r/m, reg form; logic
    // ops and test leave AF undefined, so it is dropped from defined.
    const BinaryCase cases[] = {
        {"add", 0x00, 0x01, ARITH, NATS(n_add)},        {"or", 0x08, 0x09, ARITH & ~AF, NATS(n_or)},
        {"adc", 0x10, 0x11, ARITH, NATS(n_adc)},        {"sbb", 0x18, 0x19, ARITH, NATS(n_sbb)},
        {"and", 0x20, 0x21, ARITH & ~AF, NATS(n_and)},  {"sub", 0x28, 0x29, ARITH, NATS(n_sub)},
        {"xor", 0x30, 0x31, ARITH & ~AF, NATS(n_xor)},  {"cmp", 0x38, 0x39, ARITH, NATS(n_cmp)},
        {"test", 0x84, 0x85, ARITH & ~AF, NATS(n_test)},
    };
    std::mt19937 rng(1234);
    for (const auto& c : cases) {
        for (unsigned width : {8u, 16u, 32u}) {
            auto values = operand_set(width, rng, 12);
            for (uint32_t a : values) {
                for (uint32_t b : values) {
                    // Three input flag sets, none, CF and AF only, and all six, so adc and sbb see
                    // both carry states and flags the instruction keeps must match too.
                    for (uint32_t fin : {0u, CF | AF, ARITH}) {
                        uint32_t nf = 0, r;
                        if (width == 8) r = call_native(c.n8, a, b, fin, &nf);
                        else if (width == 16) r = call_native(c.n16, a, b, fin, &nf);
                        else r = call_native(c.n32, a, b, fin, &nf);
                        // op r/m(EAX), reg(ECX)
                        State out = emulate(form(width, c.op8, c.opv, {0xC8}), {a, b, 0, fin});
                        // cmp (38) and test (84) write nothing, so EAX must still hold a.
                        const bool stores = c.op8 != 0x38 && c.op8 != 0x84;
                        ASSERT_EQ(out.eax & mask_of(width), stores ? r : a)
                            << c.name << width << " " << std::hex << a << "," << b << " f" << fin;
                        ASSERT_EQ(out.flags & c.defined, nf & c.defined)
                            << c.name << width << " " << std::hex << a << "," << b << " f" << fin;
                    }
                }
            }
        }
    }
}

TEST_F(AluOracle, OneOperandIncDecNegNot) {
    dbg.record_events = false;
    struct Case {
        const char* name;
        unsigned nnn;
        uint8_t op8, opv;
        uint32_t defined;
        Native<uint8_t> n8;
        Native<uint16_t> n16;
        Native<uint32_t> n32;
    };
    // nnn is the ModRM reg field selecting the operation in FE/FF and F6/F7. inc and dec leave CF
    // as given and not changes no flags, so every arithmetic flag is compared: unchanged ones must
    // match the input on both sides.
    const Case cases[] = {
        {"inc", 0, 0xFE, 0xFF, ARITH, NATS(n_inc)}, {"dec", 1, 0xFE, 0xFF, ARITH, NATS(n_dec)},
        {"not", 2, 0xF6, 0xF7, ARITH, NATS(n_not)}, {"neg", 3, 0xF6, 0xF7, ARITH, NATS(n_neg)},
    };
    std::mt19937 rng(99);
    for (const auto& c : cases)
        for (unsigned width : {8u, 16u, 32u})
            for (uint32_t a : operand_set(width, rng, 40))
                for (uint32_t fin : {0u, CF, ARITH}) {
                    uint32_t nf = 0, r;
                    if (width == 8) r = call_native(c.n8, a, 0, fin, &nf);
                    else if (width == 16) r = call_native(c.n16, a, 0, fin, &nf);
                    else r = call_native(c.n32, a, 0, fin, &nf);
                    // ModRM C0 | nnn<<3 picks EAX as the operand with nnn as the opcode extension;
                    // inc at width 8 is FE C0.
                    State out = emulate(form(width, c.op8, c.opv, {uint8_t(0xC0 | (c.nnn << 3))}), {a, 0, 0, fin});
                    ASSERT_EQ(out.eax & mask_of(width), r) << c.name << width << " " << std::hex << a;
                    ASSERT_EQ(out.flags & c.defined, nf & c.defined) << c.name << width << " " << std::hex << a;
                }
}

// Shifts and rotates by CL. Defined flags (Intel SDM Vol. 2B): a masked count of 0
// leaves every flag; otherwise rotates define CF (and OF for a count of 1) and leave
// SF, ZF, AF, PF; shifts define CF (for counts below the width), SF, ZF, PF, and OF
// for a count of 1; AF is undefined.
TEST_F(AluOracle, ShiftsAndRotatesByCl) {
    dbg.record_events = false;
    struct Case {
        const char* name;
        unsigned nnn;
        bool rotate;
        Native<uint8_t> n8;
        Native<uint16_t> n16;
        Native<uint32_t> n32;
    };
    const Case cases[] = {
        {"rol", 0, true, NATS(n_rol)},  {"ror", 1, true, NATS(n_ror)},
        {"rcl", 2, true, NATS(n_rcl)},   {"rcr", 3, true, NATS(n_rcr)},
        {"shl", 4, false, NATS(n_shl)}, {"shr", 5, false, NATS(n_shr)},
        {"sar", 7, false, NATS(n_sar)},
    };
    std::mt19937 rng(7);
    for (const auto& c : cases)
        for (unsigned width : {8u, 16u, 32u})
            for (uint32_t a : operand_set(width, rng, 10))
                for (uint32_t count : {0u, 1u, 2u, width - 1, width, width + 1, 9u, 17u, 31u, 32u, 33u, 255u})
                    for (uint32_t fin : {0u, CF, ARITH & ~CF, ARITH}) {
                        uint32_t nf = 0, r;
                        if (width == 8) r = call_native(c.n8, a, count, fin, &nf);
                        else if (width == 16) r = call_native(c.n16, a, count, fin, &nf);
                        else r = call_native(c.n32, a, count, fin, &nf);
                        // D2/D3 shift r/m by CL; ECX holds count, so CL is its low byte.
                        State out = emulate(form(width, 0xD2, 0xD3, {uint8_t(0xC0 | (c.nnn << 3))}),
                                            {a, count, 0, fin});
                        // The count is masked to five bits for all three widths before use,
                        // matching the processor.
                        const unsigned masked = count & 31;
                        uint32_t defined;
                        if (masked == 0) {
                            defined = ARITH;
                        } else if (c.rotate) {
                            defined = CF | SF | ZF | AF | PF | (masked == 1 ? OF : 0);
                        } else {
                            defined = SF | ZF | PF | (masked == 1 ? OF : 0) | (masked < width ? CF : 0);
                            // CF is compared for sar even at counts at or past the width, e.g.
                            // sar8 by 9, where shl and shr skip it.
                            if (masked >= width && c.nnn == 7) defined |= CF;
                        }
                        // The result is compared unless a plain shift has a masked count of at
                        // least an 8- or 16-bit width; for example shl8 by 9 skips it, while shl32
                        // by 33 (masked to 1) compares it.
                        bool result_defined = c.rotate || masked < width || width == 32 || c.nnn == 7;
                        if (result_defined) {
                            ASSERT_EQ(out.eax & mask_of(width), r)
                                << c.name << width << " " << std::hex << a << " by " << std::dec << count;
                        }
                        ASSERT_EQ(out.flags & defined, nf & defined)
                            << c.name << width << " " << std::hex << a << " by " << std::dec << count << " f"
                            << std::hex << fin;
                    }
}

namespace {
// shld/shrd with the count in CL: b supplies the bits shifted into a. Plain r constraints suffice
// since only 16- and 32-bit forms exist.
template <class T> T n_shld(T a, T b, uint8_t c, uint32_t fin, uint32_t* fout) {
    uint64_t f;
    asm volatile(PRE "shld %%cl, %[b], %[a]" POST
                 : [a] "+r"(a), [f] "=&r"(f)
                 : [b] "r"(b), "c"(c), [fin] "r"(uint64_t(fin))
                 : "cc", "memory");
    *fout = uint32_t(f);
    return a;
}
template <class T> T n_shrd(T a, T b, uint8_t c, uint32_t fin, uint32_t* fout) {
    uint64_t f;
    asm volatile(PRE "shrd %%cl, %[b], %[a]" POST
                 : [a] "+r"(a), [f] "=&r"(f)
                 : [b] "r"(b), "c"(c), [fin] "r"(uint64_t(fin))
                 : "cc", "memory");
    *fout = uint32_t(f);
    return a;
}
}  // namespace

// SHLD/SHRD: counts beyond the operand width leave result and flags undefined.
TEST_F(AluOracle, DoubleShifts) {
    dbg.record_events = false;
    std::mt19937 rng(11);
    for (bool left : {true, false})
        for (unsigned width : {16u, 32u})
            for (uint32_t a : operand_set(width, rng, 8))
                for (uint32_t b : operand_set(width, rng, 2))
                    for (uint32_t count : {0u, 1u, 2u, 7u, 15u, 16u, 31u, 32u}) {
                        const unsigned masked = count & 31;
                        // Skips counts whose result is undefined: past the width, or exactly 16 at
                        // width 16. Example: width 16 runs counts 0, 1, 2, 7, 15 and 32 (masked to
                        // 0); width 32 skips none.
                        if (masked > width || (width == 16 && masked == 16)) continue;
                        uint32_t nf = 0, r;
                        if (width == 16)
                            r = left ? n_shld<uint16_t>(uint16_t(a), uint16_t(b), uint8_t(count), 0, &nf)
                                     : n_shrd<uint16_t>(uint16_t(a), uint16_t(b), uint8_t(count), 0, &nf);
                        else
                            r = left ? n_shld<uint32_t>(a, b, uint8_t(count), 0, &nf)
                                     : n_shrd<uint32_t>(a, b, uint8_t(count), 0, &nf);
                        std::vector<uint8_t> code;
                        if (width == 16) code.push_back(0x66);
                        // With r/m EAX and reg EDX, EDX=b supplies the shifted-in bits, and
                        // ECX=count gives CL.
                        code.insert(code.end(), {0x0F, uint8_t(left ? 0xA5 : 0xAD), 0xD0});  // op eax, edx, cl
                        State out = emulate(code, {a, count, b, 0});
                        // The native run starts with flags 0 just like the emulated one, so a zero
                        // count compares all six flags as unchanged zeros.
                        uint32_t defined = masked == 0 ? ARITH : (CF | SF | ZF | PF | (masked == 1 ? OF : 0));
                        ASSERT_EQ(out.eax & mask_of(width), r) << (left ? "shld" : "shrd") << width << " "
                                                               << std::hex << a << "," << b << " by " << count;
                        ASSERT_EQ(out.flags & defined, nf & defined) << (left ? "shld" : "shrd") << width;
                    }
}

namespace {
struct MulDivOut {
    uint32_t eax, edx, flags;
};
// Runs the one-operand mul/imul/div/idiv form with EAX and EDX pinned by the a and d constraints
// and the operand size picked by the b, w or l suffix at compile time. fin is 2, only the reserved
// bit, so flags start clear. Full 32-bit EAX and EDX come back, including bits the byte and word
// forms leave untouched.
#define NAT_MD(NAME, INSN)                                                                              \
    template <class T> MulDivOut NAME(uint32_t eax, uint32_t edx, T b) {                                \
        uint64_t a = eax, d = edx, f;                                                                   \
        const uint64_t fin = 2;                                                                         \
        if constexpr (sizeof(T) == 1)                                                                   \
            asm volatile(PRE INSN "b %[b]" POST : "+a"(a), "+d"(d), [f] "=&r"(f) : [b] "q"(b), [fin] "r"(fin) : "cc", "memory"); \
        else if constexpr (sizeof(T) == 2)                                                              \
            asm volatile(PRE INSN "w %[b]" POST : "+a"(a), "+d"(d), [f] "=&r"(f) : [b] "r"(b), [fin] "r"(fin) : "cc", "memory"); \
        else                                                                                            \
            asm volatile(PRE INSN "l %[b]" POST : "+a"(a), "+d"(d), [f] "=&r"(f) : [b] "r"(b), [fin] "r"(fin) : "cc", "memory"); \
        return {uint32_t(a), uint32_t(d), uint32_t(f)};                                                 \
    }
NAT_MD(n_mul, "mul")
NAT_MD(n_imul1, "imul")
NAT_MD(n_div, "div")
NAT_MD(n_idiv, "idiv")

// Would the division fault? (zero divisor or quotient too wide)
bool div_faults(unsigned width, bool is_signed, uint32_t eax, uint32_t edx, uint32_t divisor) {
    // Returns true for inputs that would raise a divide error; the test skips them, so the native
    // run is never asked to divide them.
    const uint32_t m = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    divisor &= m;
    if (divisor == 0) return true;
    if (!is_signed) {
        // The dividend is AX for bytes, DX:AX for words and EDX:EAX for dwords, and the quotient
        // must fit the width. Example: width 8, AX 0xFFFF divided by 1 gives 0xFFFF, above 0xFF,
        // so it faults.
        uint64_t dividend = width == 8 ? (eax & 0xFFFF) : width == 16 ? ((edx & 0xFFFF) << 16 | (eax & 0xFFFF))
                                                                      : (uint64_t(edx) << 32 | eax);
        return dividend / divisor > m;
    }
    int64_t dividend = width == 8 ? int16_t(eax) : width == 16 ? int32_t((edx & 0xFFFF) << 16 | (eax & 0xFFFF))
                                                               : int64_t(uint64_t(edx) << 32 | eax);
    int64_t d = width == 8 ? int8_t(divisor) : width == 16 ? int16_t(divisor) : int32_t(divisor);
    // INT64_MIN / -1 would overflow int64_t in C++, so that case is reported as a fault before
    // dividing.
    if (d == -1 && dividend == INT64_MIN) return true;
    int64_t q = dividend / d;
    // A signed quotient must lie in [-2^(w-1), 2^(w-1)); at width 8 that is -128 through 127.
    int64_t lim = int64_t(1) << (width - 1);
    return q < -lim || q >= lim;
}
}  // namespace

// MUL/IMUL define CF and OF only; DIV/IDIV leave every flag undefined.
TEST_F(AluOracle, MultiplyAndDivide) {
    dbg.record_events = false;
    struct Case {
        const char* name;
        unsigned nnn;
        bool divide, is_signed;
    };
    const Case cases[] = {{"mul", 4, false, false}, {"imul", 5, false, true}, {"div", 6, true, false},
                          {"idiv", 7, true, true}};
    std::mt19937 rng(5);
    for (const auto& c : cases)
        for (unsigned width : {8u, 16u, 32u}) {
            // EAX takes full 32-bit values at every width, while divisors are masked to the
            // operand width.
            auto values = operand_set(32, rng, 6);
            auto divisors = operand_set(width, rng, 10);
            for (uint32_t eax : values)
                for (uint32_t edx : {0u, 1u, 0xFFFFFFFFu, 0x7Fu})
                    for (uint32_t b : divisors) {
                        if (c.divide && div_faults(width, c.is_signed, eax, edx, b)) continue;
                        MulDivOut n;
                        // run passes b narrowed to the operand width, so the generic lambdas below
                        // instantiate the matching template through decltype(v).
                        auto run = [&](auto fn) {
                            if (width == 8) n = fn(uint8_t(b));
                            else if (width == 16) n = fn(uint16_t(b));
                            else n = fn(uint32_t(b));
                        };
                        switch (c.nnn) {
                        case 4: run([&](auto v) { return n_mul<decltype(v)>(eax, edx, v); }); break;
                        case 5: run([&](auto v) { return n_imul1<decltype(v)>(eax, edx, v); }); break;
                        case 6: run([&](auto v) { return n_div<decltype(v)>(eax, edx, v); }); break;
                        default: run([&](auto v) { return n_idiv<decltype(v)>(eax, edx, v); }); break;
                        }
                        // ModRM C1 | nnn<<3 names ECX, which holds b, as the operand; EDX carries
                        // the upper half of the dividend.
                        State out = emulate(form(width, 0xF6, 0xF7, {uint8_t(0xC1 | (c.nnn << 3))}), {eax, b, edx, 0});
                        // Whole EAX and EDX are compared, so upper bits that the byte and word
                        // forms leave must match too.
                        ASSERT_EQ(out.eax, n.eax) << c.name << width << " " << std::hex << edx << ":" << eax << "," << b;
                        ASSERT_EQ(out.edx, n.edx) << c.name << width << " " << std::hex << edx << ":" << eax << "," << b;
                        if (!c.divide) {
                            ASSERT_EQ(out.flags & (CF | OF), n.flags & (CF | OF)) << c.name << width;
                        }
                    }
        }
}

namespace {
template <class T> T n_imul2(T a, T b, uint32_t* fout) {
    uint64_t f;
    // fin 2 starts with only the reserved bit set, matching the emulated run's zero input flags.
    const uint64_t fin = 2;
    asm volatile(PRE "imul %[b], %[a]" POST : [a] "+r"(a), [f] "=&r"(f) : [b] "r"(b), [fin] "r"(fin) : "cc", "memory");
    *fout = uint32_t(f);
    return a;
}
// Bit test and scan helpers in AT&T order: bt b, a tests bit b of a, and bsf/bsr b, a write the
// index found in b into a.
#define NAT_BIT(NAME, INSN)                                                                           \
    template <class T> T NAME(T a, T b, uint32_t fin, uint32_t* fout) {                               \
        uint64_t f;                                                                                   \
        asm volatile(PRE INSN " %[b], %[a]" POST : [a] "+r"(a), [f] "=&r"(f) : [b] "r"(b), [fin] "r"(uint64_t(fin)) : "cc", "memory"); \
        *fout = uint32_t(f);                                                                          \
        return a;                                                                                     \
    }
NAT_BIT(n_bt, "bt")
NAT_BIT(n_bts, "bts")
NAT_BIT(n_btr, "btr")
NAT_BIT(n_btc, "btc")
NAT_BIT(n_bsf, "bsf")
NAT_BIT(n_bsr, "bsr")
}  // namespace

TEST_F(AluOracle, TwoOperandImulBitTestsAndScans) {
    dbg.record_events = false;
    std::mt19937 rng(3);
    struct Case {
        const char* name;
        uint8_t op;
        uint8_t modrm;  // eax is the destination
        uint32_t defined;
        Native<uint16_t> n16;
        Native<uint32_t> n32;
    };
    // The bt forms (A3, AB, B3, BB) use ModRM C8, r/m EAX with bit index ECX; the scans (BC, BD)
    // use C1, destination EAX and source ECX. Only CF and ZF, or ZF alone for scans, are compared.
    const Case cases[] = {
        {"bt", 0xA3, 0xC8, CF | ZF, n_bt<uint16_t>, n_bt<uint32_t>},
        {"bts", 0xAB, 0xC8, CF | ZF, n_bts<uint16_t>, n_bts<uint32_t>},
        {"btr", 0xB3, 0xC8, CF | ZF, n_btr<uint16_t>, n_btr<uint32_t>},
        {"btc", 0xBB, 0xC8, CF | ZF, n_btc<uint16_t>, n_btc<uint32_t>},
        {"bsf", 0xBC, 0xC1, ZF, n_bsf<uint16_t>, n_bsf<uint32_t>},
        {"bsr", 0xBD, 0xC1, ZF, n_bsr<uint16_t>, n_bsr<uint32_t>},
    };
    for (const auto& c : cases)
        for (unsigned width : {16u, 32u})
            for (uint32_t a : operand_set(width, rng, 10))
                for (uint32_t b : operand_set(width, rng, 6))
                    for (uint32_t fin : {0u, ARITH}) {
                        uint32_t nf = 0;
                        uint32_t r = width == 16 ? c.n16(uint16_t(a), uint16_t(b), fin, &nf)
                                                 : c.n32(a, b, fin, &nf);
                        std::vector<uint8_t> code;
                        if (width == 16) code.push_back(0x66);
                        code.insert(code.end(), {0x0F, c.op, c.modrm});
                        State out = emulate(code, {a, b, 0, fin});
                        const bool scan = c.op >= 0xBC;
                        // A scan of a zero source sets ZF and leaves the destination undefined, so
                        // only the flags are compared then.
                        if (!scan || b != 0) {
                            ASSERT_EQ(out.eax & mask_of(width), r) << c.name << width << std::hex << " " << a << "," << b;
                        }
                        ASSERT_EQ(out.flags & c.defined, nf & c.defined) << c.name << width << std::hex << " " << a << "," << b;
                    }
    // Second pass covers two-operand imul, comparing the truncated product and CF and OF only.
    for (unsigned width : {16u, 32u})
        for (uint32_t a : operand_set(width, rng, 10))
            for (uint32_t b : operand_set(width, rng, 10)) {
                uint32_t nf = 0;
                uint32_t r = width == 16 ? n_imul2<uint16_t>(uint16_t(a), uint16_t(b), &nf) : n_imul2<uint32_t>(a, b, &nf);
                std::vector<uint8_t> code;
                if (width == 16) code.push_back(0x66);
                code.insert(code.end(), {0x0F, 0xAF, 0xC1});  // imul eax, ecx
                State out = emulate(code, {a, b, 0, 0});
                ASSERT_EQ(out.eax & mask_of(width), r) << "imul2 " << width;
                ASSERT_EQ(out.flags & (CF | OF), nf & (CF | OF)) << "imul2 " << width;
            }
}

TEST_F(AluOracle, FlagInstructionsAndLahfSahf) {
    dbg.record_events = false;
    for (uint32_t fin : {0u, CF, ARITH, ZF | SF, AF | PF}) {
        for (uint8_t op : {0xF5, 0xF8, 0xF9}) {  // cmc, clc, stc
            // clc clears CF, stc sets it and cmc flips it; every other flag must come back as
            // given.
            uint32_t expected = op == 0xF8 ? (fin & ~CF) : op == 0xF9 ? (fin | CF) : (fin ^ CF);
            EXPECT_EQ(emulate({op}, {0, 0, 0, fin}).flags, expected);
        }
        State lahf = emulate({0x9F}, {0, 0, 0, fin});
        // 0xD5 keeps SF, ZF, AF, PF and CF, the flags LAHF copies into AH.
        EXPECT_EQ((lahf.eax >> 8) & 0xFF, (fin & 0xD5) | 2);  // bit 1 set, bits 3 and 5 clear
        // SAHF loads fin's low byte from AH into the flags; OF is passed in separately because
        // SAHF leaves it alone, so the flags should equal fin.
        State sahf = emulate({0x9E}, {(fin & 0xFF) << 8, 0, 0, fin & OF});
        EXPECT_EQ(sahf.flags, fin);
    }
}

#endif  // __x86_64__
