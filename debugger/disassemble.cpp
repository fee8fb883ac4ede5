/*
 * Turns instruction bytes into assembler text with the processor's own decoder,
 * CCpu::fetch_decode. decode fills a Parts with the repeat prefix, the mnemonic, one string per
 * operand and the table descriptor; disasm and instruction_text then lay those parts out in a
 * padded listing style or a compact style. The table name holds the operand forms after its first
 * '_', separated by commas; a descriptor ending in "_Eb,Gb" yields two operands. mnemonic maps the
 * part before the '_' to an assembler name, and format_operand turns each form into a register,
 * immediate, relative target or memory reference, calling format_modrm_address and format_sib for
 * memory operands.
 */
#include "debugger/disassemble.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/fpu/fpu.h"

const char* const CDisassemble::segment_name[8] = {"es", "cs", "ss", "ds", "fs", "gs", "??", "??"};
const char* const CDisassemble::general_8bit_reg_name[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
const char* const CDisassemble::general_16bit_reg_name[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
const char* const CDisassemble::general_32bit_reg_name[8] = {"eax", "ecx", "edx", "ebx",
                                                              "esp", "ebp", "esi", "edi"};
// Base and index names match the general registers; an index of 4 is never looked up, because
// format_sib treats it as no index.
const char* const CDisassemble::base_name32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
const char* const CDisassemble::index_name32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
// The 16-bit r/m combinations, indexed by the r/m field.
const char* const CDisassemble::base_index_name16[8] = {"bx + si", "bx + di", "bp + si", "bp + di",
                                                         "si",      "di",      "bp",      "bx"};
// Indexed by the opcode's low four bits, in the order of the condition encodings.
const char* const CDisassemble::jump_mnem[16] = {"JO", "JNO", "JB",  "JNB",  "JZ", "JNZ", "JBE", "JNBE",
                                                 "JS", "JNS", "JP",  "JNP",  "JL", "JNL", "JLE", "JNLE"};

namespace {

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    // Longer output is cut to 159 characters; vsnprintf always ends the buffer with a terminator.
    char buf[160];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

std::string lower(std::string s) {
    // The cast to unsigned char keeps tolower away from negative char values, which it does not
    // accept.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Registers that an operand form names by itself.
bool is_fixed_register(const std::string& s) {
    // A form equal to one of these upper-case names is shown lowered, as the register itself.
    static const char* const names[] = {"AL", "CL", "DL", "BL", "AH", "CH", "DH", "BH", "AX", "CX",
                                        "DX", "BX", "SP", "BP", "SI", "DI", "EAX", "ECX", "EDX",
                                        "EBX", "ESP", "EBP", "ESI", "EDI", "CS", "DS", "ES", "FS",
                                        "GS", "SS", "ST0"};
    for (const char* n : names)
        if (s == n) return true;
    return false;
}

// "0x%08X (+0x%02X)": the target and the displacement, its sign shown apart.
std::string relative(uint32_t address, const instruction_t& i, unsigned digits) {
    // Unsigned addition wraps modulo 2^32: address 0x1000, length 2 and imm32 0xFFFFFFFE give
    // target 0x1000 and "0x00001000 (-0x02)".
    const uint32_t target = address + i.length + i.imm32;
    const int32_t disp = static_cast<int32_t>(i.imm32);
    // Negating as unsigned avoids overflow for INT32_MIN: 0x80000000 shows as -0x80000000.
    const uint32_t magnitude = disp < 0 ? 0u - static_cast<uint32_t>(disp) : static_cast<uint32_t>(disp);
    // digits is only the minimum width; a larger magnitude prints more digits.
    return fmt("0x%08X (%c0x%0*X)", target, disp < 0 ? '-' : '+', static_cast<int>(digits), magnitude);
}

}  // namespace

// Works from the form's second letter; a form shorter than two characters gets no keyword, and
// "dq" gives "double qword".
std::string CDisassemble::get_operand_size_keyword(const instruction_t& i, const std::string& form) {
    if (form.size() < 2) return "";
    switch (form[1]) {
    case 'b': return "byte";
    case 'w': return "word";
    case 'd': return form.size() > 2 && form[2] == 'q' ? "double qword" : "dword";
    case 'q': return "qword";
    case 'a': return i.operand32 ? "2 dwords" : "2 words";
    case 's': return "sbyte";
    // A far pointer: offset and selector (Intel SDM Vol. 2, A.2.2 "p").
    case 'p': return i.operand32 ? "fword" : "dword";
    // An 80-bit x87 value.
    case 't': return "tbyte";
    default: return "unknown";
    }
}

// The keyword comes first, then the segment and the sum of index, base and displacement inside
// brackets.
std::string CDisassemble::format_sib(const instruction_t& i, const std::string& keyword) {
    std::string s = keyword.empty() ? "" : keyword + " ";
    s += "sib ";
    s += segment_name[i.segment_index & 7];
    s += ":[";
    std::string parts;
    auto add = [&](const std::string& p) {
        if (!parts.empty()) parts += " + ";
        parts += p;
    };
    // An index of 4 means no index; scale s multiplies by 1 << s, so a scale of 2 prints "*4".
    if (i.sib_index != 4)
        add(i.sib_scale ? fmt("%s*%d", index_name32[i.sib_index], 1 << i.sib_scale)
                        : std::string(index_name32[i.sib_index]));
    // Base 5 with mod 0 means no base register, only a 32-bit displacement, which 647 then shows.
    if (!(i.sib_base == 5 && i.mod == 0)) add(base_name32[i.sib_base]);
    if (i.mod != 0 || i.sib_base == 5) add(fmt("0x%08X", i.disp32));
    return s + parts + "]";
}

std::string CDisassemble::format_modrm_address(const instruction_t& i, const std::string& form,
                                               const std::string& keyword) {
    const char kind = form[0];
    // mod is compared with 0xC0, so it holds the ModRM mod bits in place; 0xC0 names a register,
    // chosen by the form letter and size.
    if (i.mod == 0xC0) {
        const std::string size = form.substr(1);
        if (kind == 'E') {
            if (size == "b") return general_8bit_reg_name[i.rm];
            if (size == "w") return general_16bit_reg_name[i.rm];
            if (size == "d") return general_32bit_reg_name[i.rm];
            return "#err size = E" + size;
        }
        if (kind == 'Q') {
            if (size == "d" || size == "q") return fmt("mm%u", i.rm);
            return "#err size = Q" + size;
        }
        if (kind == 'W') {
            if (size == "dq" || size == "d" || size == "q") return fmt("xmm%u", i.rm);
            return "#err size = W" + size;
        }
        return "#err mod = C0";
    }
    const std::string head = (keyword.empty() ? "" : keyword + " ") + segment_name[i.segment_index & 7];
    if (!i.address32) {
        // In 16-bit addressing, mod 0 with r/m 6 is a bare 16-bit displacement instead of [bp].
        if (i.mod == 0x00 && i.rm == 6) return head + fmt(":[0x%04X]", i.disp16);
        if (i.mod == 0x00) return head + ":[" + base_index_name16[i.rm] + "]";
        return head + fmt(":[%s + 0x%04X]", base_index_name16[i.rm], i.disp16);
    }
    // In 32-bit addressing r/m 4 means a SIB byte follows; format_sib builds that address itself.
    if (i.rm == 4) return format_sib(i, keyword);
    // mod 0 with r/m 5 is a bare 32-bit displacement instead of [ebp].
    if (i.mod == 0x00 && i.rm == 5) return head + fmt(":[0x%08X]", i.disp32);
    if (i.mod == 0x00) return head + ":[" + index_name32[i.rm] + "]";
    return head + fmt(":[%s + 0x%08X]", index_name32[i.rm], i.disp32);
}

std::string CDisassemble::format_operand(uint32_t address, const instruction_t& i, const std::string& given) {
    std::string form = given;
    // 'v' becomes 'd' or 'w' by operand size before any other test, so "Ev" is handled as "Ed" or
    // "Ew".
    if (form.size() >= 2 && form[1] == 'v') form[1] = i.operand32 ? 'd' : 'w';
    if (is_fixed_register(form)) return lower(form);
    // RL picks among the first four 8-bit names and RH among the last four, both by the opcode's
    // low two bits.
    if (form == "RL") return general_8bit_reg_name[i.opcode & 3];
    if (form == "RH") return general_8bit_reg_name[(i.opcode & 3) + 4];
    if (form == "RX") return general_16bit_reg_name[i.opcode & 7];
    if (form == "ERX") return general_32bit_reg_name[i.opcode & 7];
    if (form == "eAX") return i.operand32 ? "eax" : "ax";
    if (form == "Fd") return "eflags";
    if (form == "Fw") return "flags";
    if (form == "STi") return fmt("st%u", i.rm);
    if (form == "Gb") return general_8bit_reg_name[i.nnn];
    if (form == "Gw") return general_16bit_reg_name[i.nnn];
    if (form == "Gd") return general_32bit_reg_name[i.nnn];
    if (form == "Sw") return segment_name[i.nnn];
    if (form == "Cd") return fmt("cr%u", i.nnn & 7);
    if (form == "Dd") return fmt("dr%u", i.nnn & 7);
    if (form == "Td") return "tr??";
    if (form == "Rd") return general_32bit_reg_name[i.rm];
    // In a group the reg field selects the instruction: an MMX or XMM register form
    // then names the r/m register (Intel SDM Vol. 2, A.2.1 "N" and "U").
    const unsigned simd_reg = (i.attributes & GROUP) ? i.rm : i.nnn;
    if (form == "Pd" || form == "Pq") return fmt("mm%u", simd_reg);
    if (form == "Vdq" || form == "Vd" || form == "Vq") return fmt("xmm%u", simd_reg);
    // A 32-bit register or a word of memory (PINSRW; Intel SDM Vol. 2, A.2.1 "R", "M").
    if (form == "Ry/Mw") return i.mod == 0xC0 ? general_32bit_reg_name[i.rm] : format_modrm_address(i, "Mw", "word");
    const unsigned imm_kind = i.attributes & IMM_MASK;
    // An Ib form whose immediate is not of byte kind shows the low byte of imm32.
    if (form == "Ib") return fmt("0x%02X", imm_kind == IMM_BYTE ? i.imm8 : i.imm32 & 0xFF);
    if (form == "Ib2") return fmt("0x%02X", i.imm8_2);
    if (form == "Iw") return fmt("0x%04X", i.imm16);
    if (form == "Id") return fmt("0x%08X", i.imm32);
    // The displacement's digits follow the form (a short Jcc, "JCC_Jw", shows four).
    if (form == "Jb") return relative(address, i, 2);
    if (form == "Jw" || form == "Aw") return relative(address, i, 4);
    if (form == "Jd" || form == "Ad") return relative(address, i, 8);
    if (form == "Ap")
        return i.operand32 ? fmt("0x%04X:0x%08X", i.imm16_2, i.imm32) : fmt("0x%04X:0x%04X", i.imm16_2, i.imm16);
    // Without an override the segment shown is DS; & 7 keeps the index inside the table.
    const std::string seg = segment_name[(i.segment_index == SEG_NONE ? SEG_REG_DS : i.segment_index) & 7];
    // Two-letter O forms are direct addresses read from imm32; 16-bit addressing keeps its low 16
    // bits.
    if (form[0] == 'O' && form.size() == 2)
        return get_operand_size_keyword(i, form) + " " + seg +
               (i.address32 ? fmt(":[0x%08X]", i.imm32) : fmt(":[0x%04X]", i.imm32 & 0xFFFF));
    if (form[0] == 'X' && form.size() == 2)
        return get_operand_size_keyword(i, form) + " " + seg + (i.address32 ? ":[esi]" : ":[si]");
    // The string destination is always es, so no override is applied, unlike the X source.
    if (form[0] == 'Y' && form.size() == 2)
        return get_operand_size_keyword(i, form) + (i.address32 ? " es:[edi]" : " es:[di]");
    // E, M, Q and W forms need a ModRM byte; without one they fall through and the form text is
    // shown as given.
    if (!form.empty() && std::strchr("EMQW", form[0]) && (i.attributes & MODRM))
        return format_modrm_address(i, form, form.size() > 1 ? get_operand_size_keyword(i, form) : "");
    // A form none of the tests knows is printed unchanged.
    return given;
}

std::string CDisassemble::mnemonic(const instruction_t& i) {
    const char* name = i.name ? i.name : "";
    // The mnemonic is the table name up to its first '_', or the whole name without one.
    const char* bar = std::strchr(name, '_');
    std::string m(name, bar ? static_cast<size_t>(bar - name) : std::strlen(name));
    // The condition comes from the opcode's low four bits; for CMOV the leading 'J' is dropped, so
    // "JNBE" gives "cmovnbe".
    const std::string cc = jump_mnem[i.opcode & 15];
    if (m == "JCC") return lower(cc);
    // The conditional moves carry their condition in the opcode as Jcc does (Intel
    // SDM Vol. 2A, CMOVcc).
    if (m == "CMOV") return "cmov" + lower(cc.substr(1));
    // Forms the table names by operand size or distance; the SDM's mnemonics.
    static const struct {
        const char* table;
        const char* shown;
    } renamed[] = {{"PUSHAD16", "pusha"},  {"PUSHAD32", "pushad"}, {"POPAD16", "popa"},
                   {"POPAD32", "popad"},   {"RETnear16", "ret"},   {"RETnear32", "ret"},
                   {"RETfar16", "retf"},   {"RETfar32", "retf"},   {"IRET16", "iret"},
                   {"IRET32", "iretd"},    {"CALL16", "call"},     {"CALL32", "call"},
                   {"JMP16", "jmp"},       {"JMP32", "jmp"}};
    for (const auto& r : renamed)
        if (m == r.table) return r.shown;
    // 0F 18 with a memory operand and reg 0-3 is PREFETCHh (Intel SDM Vol. 2B,
    // PREFETCHh); the rest of 0F 18-1E are hint NOPs, shown as NOP.
    if (m == "HINTNOP") {
        static const char* const prefetch[4] = {"prefetchnta", "prefetcht0", "prefetcht1", "prefetcht2"};
        // 0x118 stands for 0F 18, as 0x10B below stands for 0F 0B: two-byte opcodes are numbered
        // from 0x100.
        if (i.opcode == 0x118 && i.mod != 0xC0 && i.nnn < 4) return prefetch[i.nnn];
        return "nop";
    }
    // 0F 0B is UD2 (Intel SDM Vol. 2B, UD2); the table names it by its effect.
    if (m == "UndefinedOpcode" && i.opcode == 0x10B) return "ud2";
    // The word-sized string and flag instructions take their doubleword names with a
    // 32-bit operand size.
    static const char* const sized[] = {"MOVSW", "CMPSW", "STOSW", "LODSW", "SCASW", "INSW", "OUTSW"};
    for (const char* s : sized)
        if (m == s) return lower(i.operand32 ? m.substr(0, m.size() - 1) + "D" : m);
    if (m == "PUSHF" || m == "POPF") return lower(i.operand32 ? m + "D" : m);
    // With 32-bit addressing the test uses ECX, hence "jecxz".
    if (m == "JCXZ" && i.address32) return "jecxz";
    return lower(m);
}

CDisassemble::Parts CDisassemble::decode(const unsigned char* bytes, bool is_32, uint32_t address) {
    Parts parts;
    instruction_t i{};
    // An instruction is at most 15 bytes long (Intel SDM Vol. 2A, 2.3.11): a longer
    // run of prefixes is no instruction.
    if (!CCpu::fetch_decode(bytes, &i, 15, is_32 ? 1 : 0)) return parts;
    if (i.name && std::strcmp(i.name, "InstructionTooLong") == 0) return parts;
    parts.decoded = true;
    parts.length = i.length;
    // The x87 escapes share one table entry per opcode byte; the form is chosen by the
    // ModRM byte (Intel SDM Vol. 2, A.5), and the unit's own form table names it.
    if (i.opcode >= 0xD8 && i.opcode <= 0xDF && (i.attributes & MODRM)) {
        // The table's name is kept when the unit has no form for this ModRM byte.
        const char* form = fpu_form_name(i.opcode, i.modrm_byte);
        if (form && *form) i.name = form;
    }
    // The prefix is shown only on instructions that honour it; for those that also test flags, F2
    // reads "repnz" and any other prefix "repz".
    if (i.repeat_prefix && (i.attributes & REPEATABLE)) {
        if (!(i.attributes & REPE_REPNE))
            parts.prefix = "rep ";
        else
            parts.prefix = i.repeat_prefix == 0xF2 ? "repnz " : "repz ";
    }
    std::string descriptor = i.name ? i.name : "";
    parts.descriptor = descriptor;
    if (i.group_name) {
        // The group name is appended before the forms are split, so its own forms become operands;
        // the shown descriptor marks it with " G ".
        descriptor += i.group_name;
        parts.descriptor += std::string(" G ") + i.group_name;
    }
    parts.mnemonic = mnemonic(i);
    const size_t bar = descriptor.find('_');
    bool imm_shown = false;
    if (bar != std::string::npos) {
        size_t start = bar + 1;
        // The `<=` lets the last form, which has no comma after it, be taken; empty forms from
        // doubled or trailing commas are skipped.
        while (start <= descriptor.size()) {
            size_t comma = descriptor.find(',', start);
            if (comma == std::string::npos) comma = descriptor.size();
            std::string form = descriptor.substr(start, comma - start);
            if (!form.empty()) {
                // I, J, A and O forms show the immediate field, so the fallback below must not
                // show it again.
                if (std::strchr("IJAO", form[0])) imm_shown = true;
                // ENTER's operands are Iw then Ib: the second is its nesting level.
                if ((i.attributes & IMM_MASK) == IMM_ENTER && form == "Ib") form = "Ib2";
                parts.operands.push_back(format_operand(address, i, form));
            }
            start = comma + 1;
        }
    }
    // An immediate that no operand form of the descriptor shows (AAM's base, say)
    // is shown after the others.
    const unsigned imm_kind = i.attributes & IMM_MASK;
    // IMM_BYTE_W and IMM_BYTE_D values are shown at word and dword width from imm16 and imm32.
    if (!imm_shown && imm_kind != IMM_NONE) {
        if (imm_kind == IMM_BYTE)
            parts.operands.push_back(fmt("0x%02X", i.imm8));
        else if (imm_kind == IMM_WORD || imm_kind == IMM_BYTE_W)
            parts.operands.push_back(fmt("0x%04X", i.imm16));
        else if (imm_kind == IMM_DWORD || imm_kind == IMM_BYTE_D)
            parts.operands.push_back(fmt("0x%08X", i.imm32));
    }
    return parts;
}

unsigned CDisassemble::disasm(const unsigned char* bytes, bool is_32, uint32_t address, std::string& text) {
    const Parts p = decode(bytes, is_32, address);
    if (!p.decoded) {
        // An undecodable byte becomes one "db" line and the return of 1 moves a listing on by one
        // byte.
        text = fmt("db %02Xh   ; undefined opcode", bytes[0]);
        return 1;
    }
    text = p.prefix + p.mnemonic;
    // The mnemonic is padded to 10 columns and the line to 40 before the descriptor, so operands
    // and descriptors line up in a listing.
    if (text.size() < 10) text.resize(10, ' ');
    for (size_t n = 0; n < p.operands.size(); ++n) {
        text += " " + p.operands[n];
        if (n + 1 < p.operands.size()) text += ",";
    }
    if (text.size() < 40) text.resize(40, ' ');
    text += " ; [ " + p.descriptor + " ]";
    return p.length;
}

std::string CDisassemble::instruction_text(const unsigned char* bytes, bool is_32, uint32_t address,
                                           unsigned* length) {
    const Parts p = decode(bytes, is_32, address);
    // The length is passed out even when decoding failed, and so when the result is a "db" line.
    if (length) *length = p.length;
    if (!p.decoded) return fmt("db %02Xh", bytes[0]);
    std::string text = p.prefix + p.mnemonic;
    // The compact style puts one space after the mnemonic and ", " between operands, without
    // padding or descriptor.
    for (size_t n = 0; n < p.operands.size(); ++n) text += (n ? ", " : " ") + p.operands[n];
    return text;
}
