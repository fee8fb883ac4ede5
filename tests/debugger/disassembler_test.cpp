// Line layout and operand forms of the disassembler on the cases a reader checks by
// eye (the agreement with an independent disassembler is disassembler_zydis_test),
// and random bytes that must never crash it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "debugger/disassemble.h"

namespace {

std::string line(std::vector<uint8_t> bytes, bool is_32, uint32_t address = 0x1000, unsigned* len = nullptr) {
    bytes.resize(32, 0);
    std::string text;
    const unsigned n = CDisassemble::disasm(bytes.data(), is_32, address, text);
    if (len) *len = n;
    return text;
}

std::string text_of(std::vector<uint8_t> bytes, bool is_32, uint32_t address = 0x1000) {
    bytes.resize(32, 0);
    return CDisassemble::instruction_text(bytes.data(), is_32, address);
}

TEST(Disassembler, LineLayout) {
    unsigned len;
    // MOV AX,[BX+SI+4]: mnemonic in 10 columns, operands to column 40, the descriptor.
    EXPECT_EQ(line({0x8B, 0x40, 0x04}, false, 0, &len),
              "mov        ax, word ds:[bx + si + 0x0004] ; [ MOV_Gw,Ew ]");
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(line({0xF3, 0xA4}, false), "rep movsb  byte ds:[si], byte es:[di]    ; [ MOVSB_Xb,Yb ]");
    EXPECT_EQ(line({0x90}, false), std::string("nop") + std::string(37, ' ') + " ; [ NOP ]");
    // The shift groups take their count from the first byte's own string.
    EXPECT_EQ(line({0xC0, 0xC0, 0x05}, false), "rol        al, 0x05                      ; [ ROL_Eb G ,Ib ]");
    // A line longer than 40 columns before the comment is not cut.
    const std::string longer = line({0x66, 0x67, 0xC7, 0x84, 0x8D, 0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4}, false);
    EXPECT_EQ(longer, "mov        dword sib ss:[ecx*4 + ebp + 0x12345678], 0x04030201 ; [ MOV_Ed,Id ]");
    // Bytes that are no instruction (more than 15 bytes of prefixes).
    EXPECT_EQ(line(std::vector<uint8_t>(16, 0x66), false, 0, &len), "db 66h   ; undefined opcode");
    EXPECT_EQ(len, 1u);
}

TEST(Disassembler, OperandForms) {
    const struct {
        std::vector<uint8_t> bytes;
        bool is_32;
        const char* text;
    } cases[] = {
        // Jcc in 16-bit code: JCC_Jw, the target from the address, four digits.
        {{0x74, 0x10}, false, "jz 0x00001012 (+0x0010)"},
        {{0x74, 0xFE}, false, "jz 0x00001000 (-0x0002)"},
        {{0x0F, 0x85, 0x00, 0xF0, 0xFF, 0xFF}, true, "jnz 0x00000006 (-0x00001000)"},
        {{0xEB, 0xFE}, true, "jmp 0x00001000 (-0x00000002)"},
        {{0xE8, 0x00, 0x01}, false, "call 0x00001103 (+0x0100)"},
        {{0xEA, 0x5B, 0xE0, 0x00, 0xF0}, false, "jmp 0xF000:0xE05B"},
        // LOCK, operand- and address-size prefixes only change the forms; a segment
        // override shows in the memory operand.
        {{0xF0, 0x66, 0x26, 0x01, 0x07}, false, "add dword es:[bx], eax"},
        {{0x67, 0x8B, 0x04, 0x24}, false, "mov ax, word sib ss:[esp]"},
        // SIB base 5 with mod 1: EBP and the byte displacement sign-extended.
        {{0x8B, 0x44, 0x8D, 0xFC}, true, "mov eax, dword sib ss:[ecx*4 + ebp + 0xFFFFFFFC]"},
        {{0x8B, 0x04, 0x8D, 0x00, 0x10, 0x00, 0x00}, true, "mov eax, dword sib ds:[ecx*4 + 0x00001000]"},
        {{0x8B, 0x46, 0xFE}, false, "mov ax, word ss:[bp + 0xFFFE]"},
        {{0xA1, 0x34, 0x12}, false, "mov ax, word ds:[0x1234]"},
        {{0x2E, 0xA0, 0x78, 0x56, 0x34, 0x12}, true, "mov al, byte cs:[0x12345678]"},
        {{0xC8, 0x10, 0x00, 0x02}, false, "enter 0x0010, 0x02"},
        {{0x6B, 0xC0, 0xFE}, false, "imul ax, ax, 0xFFFE"},
        {{0x83, 0xC4, 0x04}, true, "add esp, 0x00000004"},
        {{0xD1, 0xE0}, false, "shl ax, 1"},
        {{0xD3, 0xF8}, true, "sar eax, cl"},
        {{0x0F, 0xA5, 0xD8}, false, "shld ax, bx, cl"},
        {{0x0F, 0x20, 0xC0}, true, "mov eax, cr0"},
        {{0x8E, 0xD8}, false, "mov ds, ax"},
        {{0xB4, 0x0E}, false, "mov ah, 0x0E"},
        {{0x41}, true, "inc ecx"},
        {{0x9C}, true, "pushfd eflags"},
        {{0xAB}, false, "stosw word es:[di], ax"},
        {{0xF2, 0xAE}, true, "repnz scasb al, byte es:[edi]"},
        {{0xF3, 0xA7}, false, "repz cmpsw word ds:[si], word es:[di]"},
        {{0xCD, 0x10}, false, "int 0x10"},
        {{0xD4, 0x0A}, false, "aam 0x0A"},
        {{0x0F, 0x44, 0xC1}, true, "cmovz eax, ecx"},
        {{0x0F, 0x94, 0xC0}, true, "setz al"},
        {{0xC4, 0x1E, 0x00, 0x01}, false, "les bx, dword ds:[0x0100]"},
        {{0x0F, 0x01, 0x16, 0x00, 0x01}, false, "lgdt sbyte ds:[0x0100]"},
        {{0x8D, 0x00}, false, "lea ax, ds:[bx + si]"},
        {{0xFF, 0x1F}, false, "call dword ds:[bx]"},
        {{0xC2, 0x04, 0x00}, true, "ret 0x0004"},
        {{0xCB}, false, "retf"},
        {{0xCF}, true, "iretd"},
        {{0x60}, false, "pusha"},
        {{0xE3, 0x00}, true, "jecxz 0x00001002 (+0x00)"},
        {{0x0F, 0x0B}, false, "ud2"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(c.bytes, c.is_32), c.text);
}

TEST(Disassembler, RandomBytesNeverCrash) {
    std::mt19937 rng(1234);
    std::string text;
    for (int n = 0; n < 50000; ++n) {
        uint8_t bytes[32];
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        // Prefix-heavy strings reach the length limit more often.
        if (n % 4 == 0)
            for (int k = 0; k < 12; ++k) bytes[k] = "\x66\x67\xF0\xF2\xF3\x26\x2E\x36\x3E\x64\x65\x0F"[rng() % 12];
        const unsigned len = CDisassemble::disasm(bytes, n & 1, static_cast<uint32_t>(rng()), text);
        ASSERT_GE(len, 1u);
        ASSERT_LE(len, 15u);
        ASSERT_FALSE(text.empty());
    }
}

}  // namespace
