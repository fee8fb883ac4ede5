// Memory forms of D9, DB, DD and DF: loads and stores of the real, integer and packed
// BCD formats, FLDCW, FNSTCW, FNSTSW m16 and the environment instructions.
#include "cpu/cpu.h"
#include "cpu/fpu/fpu.h"

using namespace x87;

void CFpu::load_store(unsigned opcode, unsigned reg, bool operand32) {
    const unsigned col = (opcode >> 1) & 3;  // D9 0, DB 1, DD 2, DF 3
    // Loads and stores of a value by (reg, column): size in bytes, 0 illegal.
    switch (reg * 4 + col) {
    case 4 * 4 + 0:  // FLDENV
        m_no_pointer_update = true;
        load_env(operand32);
        return;
    case 4 * 4 + 2:  // FRSTOR
        m_no_pointer_update = true;
        frstor(operand32);
        return;
    case 5 * 4 + 0:  // FLDCW
        m_no_pointer_update = true;
        fldcw(rd16(m_ea));
        return;
    case 6 * 4 + 0:  // FNSTENV
        m_no_pointer_update = true;
        store_env(operand32);
        return;
    case 6 * 4 + 2:  // FNSAVE
        m_no_pointer_update = true;
        fsave(operand32);
        return;
    case 7 * 4 + 0:  // FNSTCW
    case 7 * 4 + 2:  // FNSTSW m16
        m_no_pointer_update = true;
        check_write(m_ea, 2);
        wr16(m_ea, col == 0 ? control_word : status());
        return;
    default: break;
    }

    const bool is_load = reg == 0 || (reg == 4 && col == 3) || (reg == 5 && (col == 1 || col == 3));
    const bool is_store = reg == 2 || reg == 3 || (reg == 6 && col == 3) || (reg == 7 && (col == 1 || col == 3));
    if (!is_load && !is_store) {
        illegal();
        return;
    }
    // Operand kind: 0 m32 real, 1 m32 int, 2 m64 real, 3 m16 int, 4 m80 real, 5 m80 BCD, 6 m64 int.
    unsigned kind = col;
    if (reg == 4 || reg == 6) kind = 5;
    if (reg == 5 || reg == 7) kind = col == 1 ? 4 : 6;
    static constexpr unsigned kSize[7] = {4, 4, 8, 2, 10, 10, 8};
    const unsigned size = kSize[kind];

    if (is_load) {
        // Nothing changes before the last read, so the reads' own segment checks do.
        unsigned f = 0;
        Fp80 v;
        switch (kind) {
        case 0: v = from_f32(rd32(m_ea), f); break;
        case 1: v = from_int(static_cast<int32_t>(rd32(m_ea))); break;
        case 2: v = from_f64(rd64(m_ea), f); break;
        case 3: v = from_int(static_cast<int16_t>(rd16(m_ea))); break;
        case 4: v = make_fp80(rd16(m_ea + 8), rd64(m_ea)); break;
        case 5: {
            uint8_t b[10];
            for (unsigned k = 0; k < 10; ++k) b[k] = rd8(m_ea + k);
            v = from_bcd(b);
            break;
        }
        default: v = from_int(static_cast<int64_t>(rd64(m_ea))); break;
        }
        clear_c1();
        if (!push_check()) return;
        // A signalling NaN with invalid unmasked is not loaded; a denormal is loaded
        // whatever the denormal mask says, the error standing for the next instruction.
        if (unmasked(f & FLAG_IE)) {
            raise(f);
            return;
        }
        push(v);
        raise(f);
        return;
    }

    // The 80-bit and BCD stores are several writes: the whole operand is checked
    // before the first. The others are one access that checks itself, or, when an
    // unmasked exception withholds the store, are checked below all the same.
    if (kind == 4 || kind == 5) check_write(m_ea, size);
    clear_c1();
    const bool pops = reg == 3 || reg == 6 || reg == 7;
    unsigned f = 0;
    bool ok = true;
    const Fp80 v = empty(0) ? kIndefinite : st(0);
    if (empty(0)) {
        f = FLAG_IE | FLAG_SF;
        ok = (control_word & FLAG_IE) != 0;
    }
    switch (kind) {
    case 0: {
        uint32_t out = 0;
        if (!empty(0)) ok = to_f32(v, control_word, f, out);
        if (empty(0)) out = 0xFFC00000u;
        if (ok) wr32(m_ea, out);
        break;
    }
    case 2: {
        uint64_t out = 0;
        if (!empty(0)) ok = to_f64(v, control_word, f, out);
        if (empty(0)) out = 0xFFF8000000000000ull;
        if (ok) wr64(m_ea, out);
        break;
    }
    case 4:
        if (ok) {
            wr64(m_ea, v.sig);
            wr16(m_ea + 8, v.se);
        }
        break;
    case 5: {
        uint8_t b[10] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF};
        if (!empty(0)) ok = to_bcd(v, control_word, f, b);
        if (ok)
            for (unsigned k = 0; k < 10; ++k) wr8(m_ea + k, b[k]);
        break;
    }
    default: {
        const unsigned bits = kind == 3 ? 16 : kind == 1 ? 32 : 64;
        int64_t out = static_cast<int64_t>(~0ull << (bits - 1));
        if (!empty(0)) ok = to_int(v, bits, control_word, f, out);
        if (ok) {
            if (bits == 16)
                wr16(m_ea, static_cast<uint16_t>(out));
            else if (bits == 32)
                wr32(m_ea, static_cast<uint32_t>(out));
            else
                wr64(m_ea, static_cast<uint64_t>(out));
        }
        break;
    }
    }
    if (!ok) check_write(m_ea, size);
    raise(f);
    if (ok && pops) pop();
}
