// Register dumps: to the log (print_all, debug) and as text (dump_cpu_info).
#include <cstdio>

#include "config/vm_options.h"
#include "cpu/cpu.h"
#include "vm/vdbg.h"

namespace {

// The caller's buffer is filled with eight two-letter mnemonics (23 characters plus the
// terminator) and returned, so the call can sit directly in a printf argument list. DF and IF come
// from their stored fields, the rest from the get_ accessors.
const char* flag_pairs(CCpu* cpu, char* buf, size_t size) {
    std::snprintf(buf, size, "%s %s %s %s %s %s %s %s", cpu->get_OF() ? "OV" : "NV",
                  cpu->f_df ? "DW" : "UP", cpu->f_if ? "EI" : "DI", cpu->get_SF() ? "NG" : "PL",
                  cpu->get_ZF() ? "ZR" : "NZ", cpu->get_AF() ? "AC" : "NA", cpu->get_PF() ? "PE" : "PO",
                  cpu->get_CF() ? "CY" : "NC");
    return buf;
}

// Text of the instruction at CS base + start_eip: its bytes and the opcode-table name.
bool current_instruction_text(const CCpu* cpu, uint8_t bytes[16], unsigned* length, const char** name) {
    // start_eip is used instead of EIP, so the text shows the instruction currently being executed
    // or faulted on.
    uint32_t linear = cpu->sregs[SEG_REG_CS].cache.base + cpu->start_eip;
    // Returns false when the 16 bytes cannot be read, and each caller then prints a placeholder
    // line.
    if (!cpu->dbg_read_virtual(linear, 16, bytes)) return false;
    instruction_t i{};
    if (CCpu::fetch_decode(bytes, &i, 16, cpu->sregs[SEG_REG_CS].cache.d_b)) {
        *length = i.length;
        *name = i.name;
    } else {
        *length = 1;
        *name = "??";
    }
    return true;
}

}  // namespace

void CCpu::print_all() {
    // Nothing is logged unless the message option is on, and the CPU number is always printed as
    // 0.
    if (!m_options.dbg.message) return;
    const char* mode = f_vm ? "v8086 mode" : cr0_pe ? "protected mode" : "real mode";
    g_vdbg->log_printf("CPU: %u - %s, CS.d_b = %u bit, SS.d_b = %u bit\n", 0u, mode,
                       sregs[SEG_REG_CS].cache.d_b ? 32u : 16u,
                       sregs[SEG_REG_SS].cache.d_b ? 32u : 16u);
    debug(start_eip);
}

// The argument is ignored; the location line and instruction text always use start_eip.
void CCpu::debug(uint32_t) {
    char flags[64];
    g_vdbg->log_printf("| EAX: %08X  EBX: %08X  ECX: %08X  EDX: %08X\n", EAX, EBX, ECX, EDX);
    g_vdbg->log_printf("| ESP: %08X  EBP: %08X  ESI: %08X  EDI: %08X\n", ESP, EBP, ESI, EDI);
    g_vdbg->log_printf("| FLAGS: IOPL%1u %s\n", unsigned(iopl), flag_pairs(this, flags, sizeof flags));
    g_vdbg->log_printf("| SEG sltr(index|ti|rpl)     base    limit G D\n");
    static const struct {
        unsigned s;
        const char* name;
    } order[] = {{SEG_REG_DS, "DS"}, {SEG_REG_ES, "ES"}, {SEG_REG_FS, "FS"},
                 {SEG_REG_GS, "GS"}, {SEG_REG_SS, "SS"}, {SEG_REG_CS, "CS"}};
    for (const auto& o : order) {
        const segment_reg_t& r = sregs[o.s];
        g_vdbg->log_printf("| %s: %04X( %04X| %01u|  %1u) %08X %08X %1u %1u\n", o.name, r.selector.value,
                           r.selector.index, unsigned(r.selector.ti), unsigned(r.selector.rpl),
                           r.cache.base, r.cache.limit, r.cache.g, r.cache.d_b);
    }
    g_vdbg->log_printf("| EIP: %08x (previous EIP: %08x)\n", EIP, start_eip);
    char where[40];
    uint32_t linear = cs_base() + start_eip;
    // Protected mode adds the linear CS base + start_eip in parentheses, while real mode shows
    // only a 4-digit offset.
    if (cr0_pe)
        std::snprintf(where, sizeof where, "%04X:%08X (%08X)", sregs[SEG_REG_CS].selector.value,
                      start_eip, linear);
    else
        std::snprintf(where, sizeof where, "%04X:%04X", sregs[SEG_REG_CS].selector.value, start_eip);
    uint8_t bytes[16];
    unsigned length = 0;
    const char* name = "";
    if (!current_instruction_text(this, bytes, &length, &name)) {
        g_vdbg->log_printf(">> %s  [ ?? ] instruction unavailable (page not present)\n", where);
        return;
    }
    char hex[64] = "";
    size_t used = 0;
    // Each byte takes 3 characters, and stopping once fewer than 4 remain keeps room for the
    // terminator. A full 16 bytes use 48 of the 64.
    for (unsigned n = 0; n < length && used + 4 < sizeof hex; ++n)
        used += std::snprintf(hex + used, sizeof hex - used, "%02X ", bytes[n]);
    g_vdbg->log_printf(">> %s  [ %s]  %s\n", where, hex, name);
}

void dump_cpu_info(const CCpu* cpu_in, std::string& text) {
    // The cast is needed because flag_pairs takes a non-const CCpu pointer.
    CCpu* cpu = const_cast<CCpu*>(cpu_in);
    char buf[512];
    char flags[64];
    std::snprintf(buf, sizeof buf,
                  "EAX=%08X  EBX=%08X  ECX=%08X  EDX=%08X\nESP=%08X  EBP=%08X  ESI=%08X  EDI=%08X\n",
                  cpu->EAX, cpu->EBX, cpu->ECX, cpu->EDX, cpu->ESP, cpu->EBP, cpu->ESI, cpu->EDI);
    text += buf;
    // The full EFLAGS value is printed next to the decoded pairs, which debug() does not show.
    unsigned eflags = cpu->read_eflags();
    std::snprintf(buf, sizeof buf, "EFLAGS=%08X : IOPL=%1u %s\n", eflags, unsigned(cpu->iopl),
                  flag_pairs(cpu, flags, sizeof flags));
    text += buf;
    std::snprintf(buf, sizeof buf,
                  "CR0=%08X : pg%u cd%u nw%u am%u wp%u ne%u ts%u em%u mp%u pe%u\nCR2=%08X  CR3=%08X  CR4=%08X\n",
                  cpu->cr0, cpu->cr0_pg, cpu->cr0_cd, cpu->cr0_nw, cpu->cr0_am, cpu->cr0_wp, cpu->cr0_ne,
                  cpu->cr0_ts, cpu->cr0_em, cpu->cr0_mp, cpu->cr0_pe, cpu->cr2, cpu->cr3, cpu->cr4);
    text += buf;
    std::snprintf(buf, sizeof buf,
                  "       base      limit  G  sltr(index|ti|rpl)\nGDTR : %08X  %04X\nIDTR : %08X  %04X\n"
                  "LDTR : %08X  %04X      %04X( %04X| %01u|  %1u)\n"
                  "TR   : %08X  %04X   %u  %04X( %04X| %01u|  %1u)\n",
                  cpu->gdtr.base, cpu->gdtr.limit, cpu->idtr.base, cpu->idtr.limit, cpu->ldtr.cache.base,
                  cpu->ldtr.cache.limit, cpu->ldtr.selector.value, cpu->ldtr.selector.index,
                  unsigned(cpu->ldtr.selector.ti), unsigned(cpu->ldtr.selector.rpl), cpu->tr.cache.base,
                  cpu->tr.cache.limit, cpu->tr.cache.g, cpu->tr.selector.value, cpu->tr.selector.index,
                  unsigned(cpu->tr.selector.ti), unsigned(cpu->tr.selector.rpl));
    text += buf;
    text += "SEG sltr(index|ti|rpl)     base    limit G D\n";
    static const struct {
        unsigned s;
        const char* name;
    } order[] = {{SEG_REG_DS, "DS"}, {SEG_REG_ES, "ES"}, {SEG_REG_SS, "SS"},
                 {SEG_REG_FS, "FS"}, {SEG_REG_GS, "GS"}, {SEG_REG_CS, "CS"}};
    // The segment order differs from debug(): SS comes third here instead of fifth.
    for (const auto& o : order) {
        const segment_reg_t& r = cpu->sregs[o.s];
        std::snprintf(buf, sizeof buf, " %s:%04X( %04X| %01u|  %1u) %08X %08X %1u %1u\n", o.name,
                      r.selector.value, r.selector.index, unsigned(r.selector.ti), unsigned(r.selector.rpl),
                      r.cache.base, r.cache.limit, r.cache.g, r.cache.d_b);
        text += buf;
    }
    // exec_eip is shown in parentheses, where debug() shows start_eip. The instruction bytes below
    // are still read at start_eip.
    std::snprintf(buf, sizeof buf, "EIP=%08x (%08x)\n", cpu->EIP, cpu->exec_eip);
    text += buf;
    uint8_t bytes[16];
    unsigned length = 0;
    const char* name = "";
    if (!current_instruction_text(cpu, bytes, &length, &name)) {
        text += "(instruction unavailable) page not present\n";
        return;
    }
    text += name;
    text += "\n(";
    // The name comes first, then the bytes in lowercase hex inside parentheses, one snprintf per
    // byte.
    for (unsigned n = 0; n < length; ++n) {
        std::snprintf(buf, sizeof buf, "%02x ", bytes[n]);
        text += buf;
    }
    text += ")\n";
}
