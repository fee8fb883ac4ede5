/* The DAA, DAS, AAA, AAS table kept in bcd_oracle.txt beside this file: one line per
   instruction, AH value and input flags,
       op ah flags_in  then 256 results for AL = 0..255,
   each result 7 hex digits: AX (4) and the output flags masked with 8D5h (3).

   Built for 32-bit x86 (-m32) the program runs the instructions on the host
   processor, the silicon oracle (these opcodes do not exist in 64-bit mode). Built
   for any other target it computes the table from the Intel SDM Vol. 2A pseudo-code,
   with the flags the SDM leaves undefined (OF after DAA/DAS; SF, ZF, PF, OF after
   AAA/AAS) written as 0. The test compares AX and the defined flags only, so either
   table serves; record the silicon one where 32-bit programs run:
       cpu_bcd_oracle32 > tests/cpu/oracle32/bcd_oracle.txt */
#include <stdio.h>

#if defined(__i386__)
#define RUN(INSN)                                                                   \
    static void run_##INSN(unsigned ax, unsigned fin, unsigned* ax_out, unsigned* f) { \
        unsigned a = ax, fl;                                                        \
        __asm__ volatile("pushl %[fin]\n\tpopfl\n\t" #INSN "\n\tpushfl\n\tpopl %[fl]" \
                         : "+a"(a), [fl] "=&r"(fl)                                  \
                         : [fin] "r"(fin)                                           \
                         : "cc", "memory");                                         \
        *ax_out = a & 0xFFFF;                                                       \
        *f = fl;                                                                    \
    }
RUN(daa)
RUN(das)
RUN(aaa)
RUN(aas)
#else
enum { CF = 0x01, PF = 0x04, AF = 0x10, ZF = 0x40, SF = 0x80 };

static unsigned szp(unsigned al) {
    unsigned bits = 0, v = al;
    while (v) {
        bits += v & 1;
        v >>= 1;
    }
    return (al == 0 ? ZF : 0) | (al & 0x80 ? SF : 0) | (bits & 1 ? 0 : PF);
}

static void run_daa(unsigned ax, unsigned fin, unsigned* ax_out, unsigned* f) {
    unsigned al = ax & 0xFF, old_al = al, old_cf = fin & CF, cf = 0, af = 0;
    if ((al & 0x0F) > 9 || (fin & AF)) {
        cf = old_cf || al + 6 > 0xFF;
        al = (al + 6) & 0xFF;
        af = 1;
    }
    if (old_al > 0x99 || old_cf) {
        al = (al + 0x60) & 0xFF;
        cf = 1;
    } else {
        cf = 0;
    }
    *ax_out = (ax & 0xFF00) | al;
    *f = 2 | (cf ? CF : 0) | (af ? AF : 0) | szp(al);
}

static void run_das(unsigned ax, unsigned fin, unsigned* ax_out, unsigned* f) {
    unsigned al = ax & 0xFF, old_al = al, old_cf = fin & CF, cf = 0, af = 0;
    if ((al & 0x0F) > 9 || (fin & AF)) {
        cf = old_cf || al < 6;
        al = (al - 6) & 0xFF;
        af = 1;
    }
    if (old_al > 0x99 || old_cf) {
        al = (al - 0x60) & 0xFF;
        cf = 1;
    }
    *ax_out = (ax & 0xFF00) | al;
    *f = 2 | (cf ? CF : 0) | (af ? AF : 0) | szp(al);
}

static void run_aaa(unsigned ax, unsigned fin, unsigned* ax_out, unsigned* f) {
    unsigned adjust = (ax & 0x0F) > 9 || (fin & AF);
    if (adjust) ax = (ax + 0x106) & 0xFFFF;
    *ax_out = ax & 0xFF0F;
    *f = 2 | (adjust ? CF | AF : 0);
}

static void run_aas(unsigned ax, unsigned fin, unsigned* ax_out, unsigned* f) {
    unsigned adjust = (ax & 0x0F) > 9 || (fin & AF);
    if (adjust) ax = (ax - 6 - 0x100) & 0xFFFF;
    *ax_out = ax & 0xFF0F;
    *f = 2 | (adjust ? CF | AF : 0);
}
#endif

int main(void) {
    static void (*const ops[4])(unsigned, unsigned, unsigned*, unsigned*) = {run_daa, run_das, run_aaa, run_aas};
    for (unsigned op = 0; op < 4; ++op)
        for (unsigned ah = 0; ah < 256; ah += 0x7F)
            for (unsigned fin = 0; fin < 4; ++fin) {
                unsigned flags = 2 | ((fin & 1) ? 0x01 : 0) | ((fin & 2) ? 0x10 : 0);
                printf("%u %u %u ", op, ah, flags);
                for (unsigned al = 0; al < 256; ++al) {
                    unsigned ax, fout;
                    ops[op]((ah << 8) | al, flags, &ax, &fout);
                    printf("%04x%03x", ax, fout & 0x8D5);
                }
                printf("\n");
            }
    return 0;
}
