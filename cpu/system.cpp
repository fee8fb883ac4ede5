// Entries of the x87 escape and the MMX/SSE subset that their own units take over;
// until then they report and raise #UD.
#include "cpu/cpu.h"

#define BX_PENDING(NAME, TEXT) \
    void CCpu::NAME(instruction_t* i) { not_implemented(TEXT, i); }
BX_PENDING(ESC0, "x87 escape D8")
BX_PENDING(ESC1, "x87 escape D9")
BX_PENDING(ESC2, "x87 escape DA")
BX_PENDING(ESC3, "x87 escape DB")
BX_PENDING(ESC4, "x87 escape DC")
BX_PENDING(ESC5, "x87 escape DD")
BX_PENDING(ESC6, "x87 escape DE")
BX_PENDING(ESC7, "x87 escape DF")
BX_PENDING(FWAIT, "FWAIT")
BX_PENDING(MMX_execute, "MMX")
BX_PENDING(EMMS, "EMMS")
BX_PENDING(MOVD_PqEd, "MOVD")
BX_PENDING(MOVD_EdPd, "MOVD")
BX_PENDING(MOVQ_PqQq, "MOVQ")
BX_PENDING(MOVQ_QqPq, "MOVQ")
BX_PENDING(MOVD_VdqEd, "MOVD")
BX_PENDING(MOVD_EdVd, "MOVD")
BX_PENDING(MOVDQA_VdqWdq, "MOVDQA")
BX_PENDING(MOVDQA_WdqVdq, "MOVDQA")
BX_PENDING(PINSRW, "PINSRW")
BX_PENDING(PEXTRW, "PEXTRW")
BX_PENDING(PSRLQ_PqIb, "PSRLQ")
BX_PENDING(PSLLQ_PqIb, "PSLLQ")
BX_PENDING(PSRLQ_WdqIb, "PSRLQ")
BX_PENDING(PSRLDQ_WdqIb, "PSRLDQ")
BX_PENDING(PSLLQ_WdqIb, "PSLLQ")
BX_PENDING(PSLLDQ_WdqIb, "PSLLDQ")
#undef BX_PENDING
