// Address expressions typed by the operator (breakpoint addresses, the memory and
// listing windows' jump fields, the headless driver's --break and --watch): a small
// arithmetic language over unsigned 32-bit values that, with a processor given, also
// knows its registers, segment bases, descriptor-table registers and interrupt
// vectors. The result is a linear address.
//
// Grammar (blanks, tabs and carriage returns separate tokens; "/* */" comments are
// skipped; letters are case-insensitive; arithmetic wraps modulo 2^32):
//   input   := "int" NUMBER                         handler of that interrupt vector
//            | "gdtr" | "idtr" | "ldtr" | "tr" | "tss"   the table's base, alone
//            | NUMBER ":" expr                       NUMBER * 16 + expr (in every mode)
//            | SEGREG ":" expr                       the segment's cached base + expr
//            | expr
//   expr    := expr ("+"|"-") term | term
//   term    := term ("*"|"/") unary | unary          "/" is unsigned; by zero it fails
//   unary   := "-" unary | NUMBER | REGISTER | "(" expr ")"
// Numbers: 0x1F hexadecimal; a leading 0 octal (reading stops at the first digit
// not valid in the base, so 08 is 0 and 0778 is 63); decimal otherwise; no "h"
// suffix. Without a processor only numbers are known (the plain language).
#pragma once

#include <cstdint>

class CCpu;

// Evaluates the first line of `text`. False for any lexical or syntax error, an
// empty text, a newline, a number beyond 32 bits, a division by zero, a register
// without a processor, or an "int" vector whose handler cannot be determined.
bool eval_cpu_address(const char* text, uint32_t* value, const CCpu* cpu);

// The linear address of the handler of interrupt `vector` (real mode: from the
// interrupt vector table at IDTR; otherwise through the IDT gate and the code
// segment or TSS it names). Reads with the debugger accessors and never faults.
bool get_int_addr(const CCpu* cpu, unsigned vector, uint32_t* address);

// A general register number (0 EAX .. 7 EDI) for any of its 32-, 16- or 8-bit names,
// or -1. For the 8-bit names the low/high byte is given in *byte (0 none, 1 low,
// 2 high) and *width is 8/16/32 when the pointers are non-null.
int lookup_gen_reg(const char* name, unsigned* width = nullptr, unsigned* byte = nullptr);
// A segment register number (0 ES .. 5 GS) or -1.
int lookup_seg_reg(const char* name);

// Reads the GDT or LDT descriptor of `selector` with the debugger accessors. False
// when the index is past the table limit, when TI is 1 and LDTR is not valid, or when
// the read fails; never raises an exception in the machine.
bool fetch_raw_descriptor(const CCpu* cpu, uint16_t selector, uint32_t* dword1, uint32_t* dword2);
