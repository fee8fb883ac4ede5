// LOADALL in its 80286 form (0F 05): the whole register state, descriptor caches
// included, from the table at physical 800h (Intel 80286 LOADALL table layout).
#include "config/vm_options.h"
#include "cpu/cpu.h"
#include "vm/vdbg.h"

namespace {

// A 6-byte cache entry (base 15-0, base 23-16, access rights, limit) in the
// processor's descriptor form; `valid` follows the present bit.
descriptor_t cache_entry(const uint8_t* e) {
    // The entry stores the 24-bit base little-endian in bytes 0-2, the access-rights byte in byte
    // 3 and the 16-bit limit in bytes 4-5.
    const uint32_t base = e[0] | (e[1] << 8) | (e[2] << 16);
    const uint32_t ar = e[3];
    const uint32_t limit = e[4] | (e[5] << 8);
    // Repacks the entry into the two dwords of an ordinary descriptor so parse_descriptor can
    // decode it, leaving limit 19-16, the flag bits and base 31-24 zero. Example: bytes 00 10 02
    // 93 FF FF give base 21000h, access 93h and limit FFFFh, hence dword1 1000FFFFh and dword2
    // 00009302h.
    const uint32_t dword1 = limit | ((base & 0xFFFF) << 16);
    const uint32_t dword2 = (base >> 16) | (ar << 8);
    descriptor_t d;
    CCpu::parse_descriptor(dword1, dword2, &d);
    d.valid = d.p;
    return d;
}

}  // namespace

void CCpu::LOADALL(instruction_t*) {
    if (f_vm) g_vdbg->panic("proc_ctrl: v8086 mode unsupported\n");
    g_vdbg->panic("loadall: not implemented for 386\n");
    if (cr0_pe) g_vdbg->panic("LOADALL not yet supported for protected mode\n");
    g_vdbg->panic("LOADALL: handle CR0.val32\n");

    // 66h bytes cover 800h-865h, which ends with the last entry read, the TR cache at 860h.
    uint8_t t[0x66];
    read_physical(0x800, sizeof t, t);
    // word and entry take the table addresses as physical addresses and index the copy by
    // subtracting 800h; words are little-endian.
    auto word = [&t](unsigned at) { return static_cast<uint16_t>(t[at - 0x800] | (t[at - 0x800 + 1] << 8)); };
    auto entry = [&t](unsigned at) { return &t[at - 0x800]; };

    // MSW bits 0-3 are PE, MP, EM and TS, each copied into its own flag.
    const uint16_t msw = word(0x806);
    cr0_pe = msw & 1;
    cr0_mp = (msw >> 1) & 1;
    cr0_em = (msw >> 2) & 1;
    cr0_ts = (msw >> 3) & 1;
    // The CR0 image follows the flags so that reads of CR0 agree with the mode.
    cr0 = (cr0 & ~0xFu) | (msw & 0xF);
    if (msw & 0xF) g_vdbg->panic("LOADALL set PE, MP, EM or TS bits in MSW!\n");

    parse_selector(word(0x816), &tr.selector);
    tr.cache = cache_entry(entry(0x860));
    // The TR cache is kept only for a non-null selector whose entry is a system descriptor of type
    // 1 with a limit of at least 43, i.e. 44 bytes. Otherwise it is zeroed, which leaves valid at
    // 0.
    if (tr.selector.value < 4 || tr.cache.limit < 43 || tr.cache.type != 1 || tr.cache.segment) tr.cache = {};

    write_flags(word(0x818), true, true);
    // The table holds only IP, so the upper half of EIP is kept.
    EIP = (EIP & 0xFFFF0000u) | word(0x81A);

    const uint16_t ldt_selector = word(0x81C);
    // Selector values 0-3 are null selectors; for them the whole LDTR is cleared instead of
    // loaded.
    if (ldt_selector > 3) {
        parse_selector(ldt_selector, &ldtr.selector);
        const uint8_t* e = entry(0x854);
        ldtr.cache = cache_entry(e);
        if (e[3] == 0) g_vdbg->panic("loadall: LDTR case access byte=0.\n");
        if (!ldtr.cache.valid) g_vdbg->panic("loadall: ldtr.valid=0\n");
        if (ldtr.cache.segment) {
            g_vdbg->log_printf("         AR byte = %02x\n", unsigned(e[3]));
            g_vdbg->panic("loadall: LDTR descriptor cache loaded with non system segment\n");
        }
        if (ldtr.cache.type != 2) g_vdbg->panic("loadall: LDTR.type(%u) != 2\n", unsigned(ldtr.cache.type));
    } else {
        ldtr = {};
    }

    static const struct {
        unsigned s;
        unsigned selector_at, cache_at;
        const char* invalid;
    } segs[4] = {{SEG_REG_DS, 0x81E, 0x848, "loadall: DS invalid\n"},
                 {SEG_REG_SS, 0x820, 0x842, "loadall: SS invalid\n"},
                 {SEG_REG_CS, 0x822, 0x83C, "loadall: CS invalid\n"},
                 {SEG_REG_ES, 0x824, 0x836, "loadall: ES invalid\n"}};
    // DS, SS, CS and ES each take their selector and cache from the addresses in segs. A null
    // selector forces the cache invalid, and an invalid cache or a system descriptor is refused.
    for (const auto& g : segs) {
        segment_reg_t& seg = sregs[g.s];
        parse_selector(word(g.selector_at), &seg.selector);
        seg.cache = cache_entry(entry(g.cache_at));
        if (seg.selector.value < 4) seg.cache.valid = 0;
        if (!seg.cache.valid || !seg.cache.segment) g_vdbg->panic("%s", g.invalid);
    }

    // The table holds DI first and AX last, so the nth word goes to reg16(regs[n]): n=0 at 826h
    // goes to index 7, n=7 at 834h goes to index 0.
    static const unsigned regs[8] = {7, 6, 5, 4, 3, 2, 1, 0};  // DI, SI, BP, SP, BX, DX, CX, AX
    for (unsigned n = 0; n < 8; ++n) reg16(regs[n]) = word(0x826 + 2 * n);

    // GDTR and IDTR entries use only the 24-bit base in bytes 0-2 and the limit word at entry
    // offset 4; the access byte is ignored.
    const uint8_t* g = entry(0x84E);
    gdtr.base = g[0] | (g[1] << 8) | (g[2] << 16);
    gdtr.limit = word(0x852);
    const uint8_t* idt = entry(0x85A);
    idtr.base = idt[0] | (idt[1] << 8) | (idt[2] << 16);
    idtr.limit = word(0x85E);
    // Clearing bytesleft, as outport does after a remap, makes the next instruction be fetched
    // anew under the loaded state.
    bytesleft = 0;
}
