// Entries of the MMX/SSE subset that their own unit takes over; until then they
// report and raise #UD.
#include "cpu/cpu.h"

#define DEFINE_PENDING(NAME, TEXT) \
    void CCpu::NAME(instruction_t* i) { not_implemented(TEXT, i); }
DEFINE_PENDING(MOVD_VdqEd, "MOVD")
DEFINE_PENDING(MOVD_EdVd, "MOVD")
DEFINE_PENDING(MOVDQA_VdqWdq, "MOVDQA")
DEFINE_PENDING(MOVDQA_WdqVdq, "MOVDQA")
DEFINE_PENDING(PINSRW, "PINSRW")
DEFINE_PENDING(PEXTRW, "PEXTRW")
DEFINE_PENDING(PSRLQ_WdqIb, "PSRLQ")
DEFINE_PENDING(PSRLDQ_WdqIb, "PSRLDQ")
DEFINE_PENDING(PSLLQ_WdqIb, "PSLLQ")
DEFINE_PENDING(PSLLDQ_WdqIb, "PSLLDQ")
#undef DEFINE_PENDING
