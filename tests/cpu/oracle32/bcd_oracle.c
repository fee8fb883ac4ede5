/* Runs DAA, DAS, AAA, AAS on the host processor in 32-bit mode (these opcodes do
   not exist in 64-bit mode) for every AL, AH low values, AF and CF, and prints one
   line per case: op al ah fin -> ax fout. */
#include <stdio.h>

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

int main(void) {
    static void (*const ops[4])(unsigned, unsigned, unsigned*, unsigned*) = {run_daa, run_das, run_aaa, run_aas};
    for (unsigned op = 0; op < 4; ++op)
        for (unsigned al = 0; al < 256; ++al)
            for (unsigned ah = 0; ah < 256; ah += 0x7F)
                for (unsigned fin = 0; fin < 4; ++fin) {
                    unsigned flags = 2 | ((fin & 1) ? 0x01 : 0) | ((fin & 2) ? 0x10 : 0);
                    unsigned ax, fout;
                    ops[op]((ah << 8) | al, flags, &ax, &fout);
                    printf("%u %u %u %u %u %u\n", op, al, ah, flags, ax, fout & 0x8D5);
                }
    return 0;
}
