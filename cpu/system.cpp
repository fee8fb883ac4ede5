// Entries of the x87 escape and the MMX/SSE subset that their own units take over;
// until then they report and raise #UD.
#include "cpu/cpu.h"

#define DEFINE_PENDING(NAME, TEXT) \
    void CCpu::NAME(instruction_t* i) { not_implemented(TEXT, i); }
// An x87 escape with CR0.EM or CR0.TS set raises #NM before anything else (Intel SDM
// Vol. 3A, 2.5, Table 2-2).
#define DEFINE_ESCAPE(NAME, TEXT)                        \
    void CCpu::NAME(instruction_t* i) {                  \
        if (cr0_em || cr0_ts) exception(7, 0, false);    \
        not_implemented(TEXT, i);                        \
    }
DEFINE_ESCAPE(ESC0, "x87 escape D8")
DEFINE_ESCAPE(ESC1, "x87 escape D9")
DEFINE_ESCAPE(ESC2, "x87 escape DA")
DEFINE_ESCAPE(ESC3, "x87 escape DB")
DEFINE_ESCAPE(ESC4, "x87 escape DC")
DEFINE_ESCAPE(ESC5, "x87 escape DD")
DEFINE_ESCAPE(ESC6, "x87 escape DE")
DEFINE_ESCAPE(ESC7, "x87 escape DF")
#undef DEFINE_ESCAPE

// WAIT raises #NM when CR0.MP and CR0.TS are both set; otherwise, with no unmasked
// x87 exception pending, it does nothing.
void CCpu::FWAIT(instruction_t*) {
    if (cr0_mp && cr0_ts) exception(7, 0, false);
}
DEFINE_PENDING(MMX_execute, "MMX")
DEFINE_PENDING(EMMS, "EMMS")
DEFINE_PENDING(MOVD_PqEd, "MOVD")
DEFINE_PENDING(MOVD_EdPd, "MOVD")
DEFINE_PENDING(MOVQ_PqQq, "MOVQ")
DEFINE_PENDING(MOVQ_QqPq, "MOVQ")
DEFINE_PENDING(MOVD_VdqEd, "MOVD")
DEFINE_PENDING(MOVD_EdVd, "MOVD")
DEFINE_PENDING(MOVDQA_VdqWdq, "MOVDQA")
DEFINE_PENDING(MOVDQA_WdqVdq, "MOVDQA")
DEFINE_PENDING(PINSRW, "PINSRW")
DEFINE_PENDING(PEXTRW, "PEXTRW")
DEFINE_PENDING(PSRLQ_PqIb, "PSRLQ")
DEFINE_PENDING(PSLLQ_PqIb, "PSLLQ")
DEFINE_PENDING(PSRLQ_WdqIb, "PSRLQ")
DEFINE_PENDING(PSRLDQ_WdqIb, "PSRLDQ")
DEFINE_PENDING(PSLLQ_WdqIb, "PSLLQ")
DEFINE_PENDING(PSLLDQ_WdqIb, "PSLLDQ")
#undef DEFINE_PENDING
