// MUL, IMUL, DIV, IDIV (Intel SDM Vol. 2A/2B). Multiplies set CF = OF directly and
// leave SF, ZF, AF, PF describing the previous instruction; divides leave all flags.
#include "cpu/ops.h"
#include "vm/vdbg.h"

namespace {
// Implements the one-operand unsigned and signed multiplies and divides on AL, AX and EAX, with
// AH, DX or EDX taking the high half, plus the two- and three-operand IMUL forms that write only a
// general register. Each handler reads its r/m operand with read_E and widens before multiplying
// or dividing, so the full result is exact, then narrows it into the destination. Multiplies set
// f_cf and f_of together and mask lazy_flags_status with KEEP_SZAP. Divides test the divisor and
// the quotient range before any register write.
constexpr uint32_t KEEP_SZAP = 0x0FFFF0;  // clear the CF and OF selectors
}

void CCpu::MUL_ALEb(instruction_t* i) {
    uint8_t op = read_E<uint8_t>(i);
    uint16_t product = uint16_t(AL() * op);
    AX() = product;
    // Unsigned overflow means the high byte is nonzero. AL=10h, op=20h gives 0200h, so CF=OF=1;
    // AL=10h, op=0Fh gives 00F0h, so both clear.
    f_cf = f_of = (product >> 8) != 0;
    lazy_flags_status &= KEEP_SZAP;
}

void CCpu::MUL_AXEw(instruction_t* i) {
    uint16_t op = read_E<uint16_t>(i);
    uint32_t product = uint32_t(AX()) * op;
    AX() = uint16_t(product);
    DX() = uint16_t(product >> 16);
    f_cf = f_of = (product >> 16) != 0;
    lazy_flags_status &= KEEP_SZAP;
}

void CCpu::MUL_EAXEd(instruction_t* i) {
    uint32_t op = read_E<uint32_t>(i);
    uint64_t product = uint64_t(EAX) * op;
    EAX = uint32_t(product);
    EDX = uint32_t(product >> 32);
    f_cf = f_of = (product >> 32) != 0;
    lazy_flags_status &= KEEP_SZAP;
}

void CCpu::IMUL_ALEb(instruction_t* i) {
    int8_t op = int8_t(read_E<uint8_t>(i));
    int16_t product = int16_t(int8_t(AL()) * op);
    AX() = uint16_t(product);
    // Signed overflow means the product differs from its own low byte sign-extended. AL=100, op=2
    // gives 200, and int8_t(200) is -56, so CF=OF=1; AL=FFh (-1), op=2 gives -2, which fits, so
    // both clear.
    f_cf = f_of = product != int8_t(product);
    lazy_flags_status &= KEEP_SZAP;
}

void CCpu::IMUL_AXEw(instruction_t* i) {
    int16_t op = int16_t(read_E<uint16_t>(i));
    int32_t product = int32_t(int16_t(AX())) * op;
    AX() = uint16_t(product);
    // The shift goes through uint32_t rather than shifting a negative int, so the sign bits land
    // in DX: a product of -2 gives DX=FFFFh and AX=FFFEh.
    DX() = uint16_t(uint32_t(product) >> 16);
    f_cf = f_of = product != int16_t(product);
    lazy_flags_status &= KEEP_SZAP;
}

void CCpu::IMUL_EAXEd(instruction_t* i) {
    int32_t op = int32_t(read_E<uint32_t>(i));
    int64_t product = int64_t(int32_t(EAX)) * op;
    EAX = uint32_t(product);
    EDX = uint32_t(uint64_t(product) >> 32);
    f_cf = f_of = product != int32_t(product);
    lazy_flags_status &= KEEP_SZAP;
}

void CCpu::IMUL_GwEw(instruction_t* i) {
    int32_t product = int32_t(int16_t(read_E<uint16_t>(i))) * int16_t(reg16(i->nnn));
    reg16(i->nnn) = uint16_t(product);
    f_cf = f_of = product != int16_t(product);
    lazy_flags_status &= KEEP_SZAP;
}

void CCpu::IMUL_GdEd(instruction_t* i) {
    int64_t product = int64_t(int32_t(read_E<uint32_t>(i))) * int32_t(reg32(i->nnn));
    reg32(i->nnn) = uint32_t(product);
    f_cf = f_of = product != int32_t(product);
    lazy_flags_status &= KEEP_SZAP;
}

void CCpu::IMUL_GwEwIw(instruction_t* i) {
    int32_t product = int32_t(int16_t(read_E<uint16_t>(i))) * int16_t(i->imm16);
    reg16(i->nnn) = uint16_t(product);
    f_cf = f_of = product != int16_t(product);
    lazy_flags_status &= KEEP_SZAP;
}

void CCpu::IMUL_GdEdId(instruction_t* i) {
    int64_t product = int64_t(int32_t(read_E<uint32_t>(i))) * int32_t(i->imm32);
    reg32(i->nnn) = uint32_t(product);
    f_cf = f_of = product != int32_t(product);
    lazy_flags_status &= KEEP_SZAP;
}

// A zero divisor or a quotient too wide for the destination raises #DE with the
// registers unchanged (Intel SDM Vol. 2A, "DIV", "IDIV").
void CCpu::DIV_ALEb(instruction_t* i) {
    uint8_t op = read_E<uint8_t>(i);
    if (op == 0) exception(0, 0, false);
    uint16_t dividend = AX();
    // Both checks precede the writes to AL and AH. AX=1000h, op=10h gives q=100h, which fails the
    // 0xFF test.
    uint16_t q = dividend / op;
    if (q > 0xFF) exception(0, 0, false);
    AL() = uint8_t(q);
    AH() = uint8_t(dividend % op);
}

void CCpu::DIV_AXEw(instruction_t* i) {
    uint16_t op = read_E<uint16_t>(i);
    if (op == 0) exception(0, 0, false);
    uint32_t dividend = (uint32_t(DX()) << 16) | AX();
    uint32_t q = dividend / op;
    if (q > 0xFFFF) exception(0, 0, false);
    AX() = uint16_t(q);
    DX() = uint16_t(dividend % op);
}

void CCpu::DIV_EAXEd(instruction_t* i) {
    uint32_t op = read_E<uint32_t>(i);
    if (op == 0) exception(0, 0, false);
    uint64_t dividend = (uint64_t(EDX) << 32) | EAX;
    uint64_t q = dividend / op;
    if (q > 0xFFFFFFFFull) exception(0, 0, false);
    EAX = uint32_t(q);
    EDX = uint32_t(dividend % op);
}

void CCpu::IDIV_ALEb(instruction_t* i) {
    int8_t op = int8_t(read_E<uint8_t>(i));
    if (op == 0) exception(0, 0, false);
    int32_t dividend = int16_t(AX());
    int32_t q = dividend / op;
    // C++ truncates toward zero, so the remainder takes the dividend's sign: -7 / 2 gives q=-3,
    // r=-1. AX=8000h with op=-1 gives q=32768, which the range check catches.
    int32_t r = dividend % op;
    if (q < -128 || q > 127) {
        g_vdbg->panic("quotient_16: %04x, remainder_8: %02x, quotient_8l: %02x\n", unsigned(q) & 0xFFFF,
                      unsigned(r) & 0xFF, unsigned(q) & 0xFF);
        g_vdbg->log_printf("AH: %02x, AL: %02x\n", unsigned(r) & 0xFF, unsigned(q) & 0xFF);
        exception(0, 0, false);
    }
    AL() = uint8_t(q);
    AH() = uint8_t(r);
}

void CCpu::IDIV_AXEw(instruction_t* i) {
    int16_t op = int16_t(read_E<uint16_t>(i));
    if (op == 0) exception(0, 0, false);
    // DX:AX is assembled unsigned, then reinterpreted as int32_t and widened, so DX=FFFFh,
    // AX=FFF9h reads as -7.
    int64_t dividend = int32_t((uint32_t(DX()) << 16) | AX());
    int64_t q = dividend / op;
    if (q < -32768 || q > 32767) exception(0, 0, false);
    AX() = uint16_t(q);
    DX() = uint16_t(dividend % op);
}

void CCpu::IDIV_EAXEd(instruction_t* i) {
    int32_t op = int32_t(read_E<uint32_t>(i));
    if (op == 0) exception(0, 0, false);
    int64_t dividend = int64_t((uint64_t(EDX) << 32) | EAX);
    // INT64_MIN / -1 overflows int64_t in C++, so that pair is rejected before dividing; every
    // other quotient outside int32_t is caught by the range check.
    if (op == -1 && dividend == INT64_MIN) exception(0, 0, false);
    int64_t q = dividend / op;
    if (q < INT32_MIN || q > INT32_MAX) exception(0, 0, false);
    EAX = uint32_t(q);
    EDX = uint32_t(dividend % op);
}
