// FNSTENV, FLDENV, FNSAVE, FRSTOR: the 14- and 28-byte environment images of real and
// protected mode (Intel SDM Vol. 1, 8.1.10, figures 8-9 to 8-12) and the 80 register
// bytes of the save image.
#include "cpu/cpu.h"
#include "cpu/fpu/fpu.h"

using namespace x87;

// The 32-bit image pads each of its seven fields to a doubleword (7 x 4 = 28 bytes); the 16-bit
// image uses seven words (14 bytes).
unsigned CFpu::env_size(bool operand32) const { return operand32 ? 28 : 14; }

void CFpu::store_env(bool operand32) {
    const CCpu& c = *m_cpu;
    // Virtual-8086 mode takes the real-mode layout, which holds a 20-bit linear offset plus the
    // opcode instead of selectors.
    const bool real = !c.cr0_pe || c.f_vm;
    // The whole image range is checked before the first byte is written.
    check_write(m_ea, env_size(operand32));
    // The opcode is 11 bits kept in bits 16-26 of code_selector_opcode; the low half holds the
    // code selector.
    const uint32_t opcode = (code_selector_opcode >> 16) & 0x7FF;
    if (operand32) {
        // Upper halves of the 32-bit image are filled with ones; the stored control word keeps
        // only the bits in 0x1F3F and has bit 6 forced on.
        wr32(m_ea + 0, 0xFFFF0000u | (control_word & 0x1F3Fu) | 0x40);
        wr32(m_ea + 4, 0xFFFF0000u | status());
        wr32(m_ea + 8, 0xFFFF0000u | tag_word);
        if (real) {
            wr32(m_ea + 12, 0xFFFF0000u | (instruction_offset & 0xFFFF));
            // Real-mode offsets are 20 bits: bits 16-31 move down four places into bits 12-27,
            // beside the opcode. E.g. instruction_offset 0x12345 stores 0x2345 at +12 and 0x1000 |
            // opcode at +16.
            wr32(m_ea + 16, ((instruction_offset & 0xFFFF0000u) >> 4) | opcode);
            wr32(m_ea + 20, 0xFFFF0000u | (operand_offset & 0xFFFF));
            wr32(m_ea + 24, (operand_offset & 0xFFFF0000u) >> 4);
        } else {
            wr32(m_ea + 12, instruction_offset);
            wr32(m_ea + 16, (code_selector_opcode & 0xFFFF) | (opcode << 16));
            wr32(m_ea + 20, operand_offset);
            wr32(m_ea + 24, 0xFFFF0000u | (operand_selector & 0xFFFF));
        }
        // The register copy of the control word is rewritten with the same mask and bit 6 as the
        // stored image.
        control_word = static_cast<uint16_t>((control_word & 0x1F3F) | 0x40);
    } else {
        wr16(m_ea + 0, static_cast<uint16_t>(control_word & 0x1F7F));
        wr16(m_ea + 2, status());
        wr16(m_ea + 4, tag_word);
        wr16(m_ea + 6, static_cast<uint16_t>(instruction_offset));
        if (real) {
            // Bits 16-19 of the offset go to bits 12-15 of the next word, so 0x12345 stores 0x2345
            // and 0x1000 | opcode; load_env rebuilds it as 0x2345 + (0x1000 << 4).
            wr16(m_ea + 8, static_cast<uint16_t>(((instruction_offset >> 4) & 0xF000) | opcode));
            wr16(m_ea + 10, static_cast<uint16_t>(operand_offset));
            wr16(m_ea + 12, static_cast<uint16_t>((operand_offset >> 4) & 0xF000));
        } else {
            wr16(m_ea + 8, static_cast<uint16_t>(code_selector_opcode));
            wr16(m_ea + 10, static_cast<uint16_t>(operand_offset));
            wr16(m_ea + 12, static_cast<uint16_t>(operand_selector));
        }
    }
    // FNSTENV masks every exception after storing (Intel SDM Vol. 2A, FSTENV).
    control_word |= 0x3F;
    // Bits 7 and 15 are cleared because load_env sets them only while an unmasked exception flag
    // is pending, and after masking none is.
    status_word &= ~0x8080u;
}

void CFpu::load_env(bool operand32) {
    const CCpu& c = *m_cpu;
    const bool real = !c.cr0_pe || c.f_vm;
    check_read(m_ea, env_size(operand32));
    uint16_t cw, sw, tw;
    if (operand32) {
        // Only the low 16 bits of each doubleword count, so the ones store_env writes into the
        // upper halves are dropped.
        cw = static_cast<uint16_t>(rd32(m_ea + 0));
        sw = static_cast<uint16_t>(rd32(m_ea + 4));
        tw = static_cast<uint16_t>(rd32(m_ea + 8));
        if (real) {
            const uint32_t w16 = rd32(m_ea + 16);
            instruction_offset = (rd32(m_ea + 12) & 0xFFFF) | ((w16 << 4) & 0xFFFF0000u);
            // The real-mode image carries no selector, so the code selector in the low half is
            // kept and only the opcode is replaced.
            code_selector_opcode = (code_selector_opcode & 0xFFFF) | ((w16 & 0x7FF) << 16);
            operand_offset = (rd32(m_ea + 20) & 0xFFFF) | ((rd32(m_ea + 24) << 4) & 0xFFFF0000u);
        } else {
            instruction_offset = rd32(m_ea + 12);
            const uint32_t w16 = rd32(m_ea + 16);
            code_selector_opcode = (w16 & 0xFFFF) | (((w16 >> 16) & 0x7FF) << 16);
            operand_offset = rd32(m_ea + 20);
            operand_selector = (operand_selector & ~0xFFFFu) | (rd32(m_ea + 24) & 0xFFFF);
        }
    } else {
        cw = rd16(m_ea + 0);
        sw = rd16(m_ea + 2);
        tw = rd16(m_ea + 4);
        const uint16_t ip = rd16(m_ea + 6), w8 = rd16(m_ea + 8), dp = rd16(m_ea + 10), w12 = rd16(m_ea + 12);
        if (real) {
            instruction_offset = ip + (uint32_t(w8 & 0xF000) << 4);
            code_selector_opcode = (code_selector_opcode & 0xFFFF) | (uint32_t(w8 & 0x7FF) << 16);
            operand_offset = dp + (uint32_t(w12 & 0xF000) << 4);
        } else {
            instruction_offset = ip;
            // The 16-bit protected image has no opcode field, so the upper half of
            // code_selector_opcode is kept.
            code_selector_opcode = (code_selector_opcode & 0xFFFF0000u) | w8;
            operand_offset = dp;
            operand_selector = (operand_selector & ~0xFFFFu) | w12;
        }
    }
    // Bits 7 and 13-15 are cleared whatever the image holds.
    control_word = static_cast<uint16_t>(cw & ~0xE080u);
    // TOP (bits 11-13) lives in `top`, so it is stripped from status_word.
    top = (sw >> 11) & 7;
    status_word = static_cast<uint16_t>(sw & ~0x3800u);
    // Bits 7 and 15 are recomputed: set exactly when some exception flag (bits 0-5) is unmasked by
    // the newly loaded control word.
    if (status_word & 0x3F & ~control_word)
        status_word |= 0x8080;
    else
        status_word &= ~0x8080u;
    // Only "empty" is taken from the image; every other register's tag follows its
    // contents.
    for (unsigned k = 0; k < 8; ++k) set_tag(k, ((tw >> (2 * k)) & 3) == 3 ? 3 : tag_of(regs[k]));
}

void CFpu::fsave(bool operand32) {
    const unsigned env = env_size(operand32);
    // Checks the environment plus eight 10-byte registers (28 + 80 = 108 or 14 + 80 = 94 bytes)
    // before anything is written.
    check_write(m_ea, env + 80);
    const uint32_t base = m_ea;
    store_env(operand32);
    // Registers are saved in stack order, ST(0) first at offset env, each as 8 significand bytes
    // followed by the 16-bit sign and exponent word.
    for (unsigned k = 0; k < 8; ++k) {
        const Fp80& r = st(k);
        wr64(base + env + 10 * k, r.sig);
        wr16(base + env + 10 * k + 8, r.se);
    }
    init();
}

void CFpu::frstor(bool operand32) {
    const unsigned env = env_size(operand32);
    check_read(m_ea, env + 80);
    Fp80 image[8];
    // The register image is read into a local copy before load_env changes `top`.
    for (unsigned k = 0; k < 8; ++k)
        image[k] = make_fp80(rd16(m_ea + env + 10 * k + 8), rd64(m_ea + env + 10 * k));
    load_env(operand32);
    // st(k) now uses the TOP just loaded, so image[0] lands in the new ST(0).
    for (unsigned k = 0; k < 8; ++k) st(k) = image[k];
    // load_env derived the non-empty tags from the old register contents; they are recomputed from
    // the new values, while registers tagged empty in the image stay empty.
    for (unsigned k = 0; k < 8; ++k)
        if (tag(k) != 3) set_tag(k, tag_of(regs[k]));
}
