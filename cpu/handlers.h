// The instruction handlers of the processor, named by mnemonic and operand form in
// the notation of Intel's opcode map. Expanded into CCpu member declarations.
#pragma once

// ALU_FORMS(X, op) pastes op onto twelve operand forms, byte, word and dword each as E,G, G,E,
// accumulator,immediate and E,immediate, so ALU_FORMS(X, AND) gives X(AND_EbGb) through
// X(AND_EdId). The lists are expanded into CCpu member declarations, and DEFINE_LOGIC in
// cpu/logic.cpp defines the same twelve names for AND, OR and XOR. A form added here therefore
// needs a definition in every family that goes through ALU_FORMS.
#define ALU_FORMS(X, op)                                                                    \
    X(op##_EbGb) X(op##_GbEb) X(op##_ALIb) X(op##_EbIb) X(op##_EwGw) X(op##_GwEw) X(op##_AXIw) \
        X(op##_EwIw) X(op##_EdGd) X(op##_GdEd) X(op##_EAXId) X(op##_EdId)

// Arithmetic, logic, multiply/divide, shifts, bits, BCD, data movement, flags.
#define INTEGER_HANDLERS(X)                                                                  \
    ALU_FORMS(X, ADD) ALU_FORMS(X, ADC) ALU_FORMS(X, SUB) ALU_FORMS(X, SBB)         \
    ALU_FORMS(X, CMP) ALU_FORMS(X, AND) ALU_FORMS(X, OR) ALU_FORMS(X, XOR)          \
    X(TEST_EbGb) X(TEST_ALIb) X(TEST_EbIb) X(TEST_EwGw) X(TEST_AXIw) X(TEST_EwIw) X(TEST_EdGd)  \
    X(TEST_EAXId) X(TEST_EdId)                                                                  \
    X(XADD_EbGb) X(XADD_EwGw) X(XADD_EdGd) X(NEG_Eb) X(NEG_Ew) X(NEG_Ed) X(NOT_Eb) X(NOT_Ew)    \
    X(NOT_Ed) X(INC_Eb) X(INC_Ew) X(INC_Ed) X(INC_RX) X(INC_ERX) X(DEC_Eb) X(DEC_Ew) X(DEC_Ed)  \
    X(DEC_RX) X(DEC_ERX)                                                                        \
    X(MUL_ALEb) X(MUL_AXEw) X(MUL_EAXEd) X(IMUL_ALEb) X(IMUL_AXEw) X(IMUL_EAXEd) X(IMUL_GwEw)   \
    X(IMUL_GdEd) X(IMUL_GwEwIw) X(IMUL_GdEdId) X(DIV_ALEb) X(DIV_AXEw) X(DIV_EAXEd)            \
    X(IDIV_ALEb) X(IDIV_AXEw) X(IDIV_EAXEd)                                                     \
    X(ROL_Eb) X(ROR_Eb) X(RCL_Eb) X(RCR_Eb) X(SHL_Eb) X(SHR_Eb) X(SAR_Eb)                      \
    X(ROL_Ew) X(ROR_Ew) X(RCL_Ew) X(RCR_Ew) X(SHL_Ew) X(SHR_Ew) X(SAR_Ew)                      \
    X(ROL_Ed) X(ROR_Ed) X(RCL_Ed) X(RCR_Ed) X(SHL_Ed) X(SHR_Ed) X(SAR_Ed)                      \
    X(SHLD_EwGw) X(SHLD_EdGd) X(SHRD_EwGw) X(SHRD_EdGd)                                         \
    X(BT_EvGv) X(BTS_EvGv) X(BTR_EvGv) X(BTC_EvGv) X(BT_EvIb) X(BTS_EvIb) X(BTR_EvIb)          \
    X(BTC_EvIb) X(BSF_GvEv) X(BSR_GvEv)                                                         \
    X(BSWAP_EAX) X(BSWAP_ECX) X(BSWAP_EDX) X(BSWAP_EBX) X(BSWAP_ESP) X(BSWAP_EBP)              \
    X(BSWAP_ESI) X(BSWAP_EDI)                                                                   \
    X(DAA) X(DAS) X(AAA) X(AAS) X(AAM) X(AAD)                                                   \
    X(SETO_Eb) X(SETNO_Eb) X(SETB_Eb) X(SETNB_Eb) X(SETZ_Eb) X(SETNZ_Eb) X(SETBE_Eb)           \
    X(SETNBE_Eb) X(SETS_Eb) X(SETNS_Eb) X(SETP_Eb) X(SETNP_Eb) X(SETL_Eb) X(SETNL_Eb)          \
    X(SETLE_Eb) X(SETNLE_Eb) X(CMOV_GwEw) X(CMOV_GdEd)                                          \
    X(XCHG_EbGb) X(XCHG_EwGw) X(XCHG_EdGd) X(XCHG_RXAX) X(XCHG_ERXEAX)                         \
    X(CMPXCHG_EbGb) X(CMPXCHG_EwGw) X(CMPXCHG_EdGd) X(CMPXCHG8B) X(CMPXCHG_XBTS)               \
    X(CMPXCHG_IBTS)                                                                             \
    X(MOV_EbGb) X(MOV_GbEb) X(MOV_EwGw) X(MOV_GwEw) X(MOV_EdGd) X(MOV_GdEd) X(MOV_EbIb)        \
    X(MOV_EwIw) X(MOV_EdId) X(MOV_RLIb) X(MOV_RHIb) X(MOV_RXIw) X(MOV_ERXId) X(MOV_ALOb)       \
    X(MOV_ObAL) X(MOV_AXOw) X(MOV_OwAX) X(MOV_EAXOd) X(MOV_OdEAX) X(MOV_EwSw) X(MOV_SwEw)      \
    X(MOVZX_GwEb) X(MOVZX_GwEw) X(MOVZX_GdEb) X(MOVZX_GdEw) X(MOVSX_GwEb) X(MOVSX_GwEw)       \
    X(MOVSX_GdEb) X(MOVSX_GdEw) X(LEA_GwM) X(LEA_GdM) X(XLAT) X(CBW) X(CWDE) X(CWD) X(CDQ)     \
    X(CLC) X(STC) X(CMC) X(CLD) X(STD) X(SAHF) X(LAHF) X(SALC) X(CLI) X(STI) X(NOP)

// Stack, string, port I/O and near branches.
#define FLOW_HANDLERS(X)                                                                     \
    X(PUSH_RX) X(PUSH_ERX) X(POP_RX) X(POP_ERX) X(PUSH_Iw) X(PUSH_Id) X(PUSH_Ew) X(PUSH_Ed)    \
    X(POP_Ew) X(POP_Ed) X(PUSH_CS) X(PUSH_DS) X(PUSH_ES) X(PUSH_FS) X(PUSH_GS) X(PUSH_SS)      \
    X(POP_DS) X(POP_ES) X(POP_FS) X(POP_GS) X(POP_SS) X(PUSHAD16) X(PUSHAD32) X(POPAD16)       \
    X(POPAD32) X(ENTER_IwIb) X(LEAVE) X(PUSHF_Fv) X(POPF_Fv)                                   \
    X(MOVSB_XbYb) X(MOVSW_XvYv) X(CMPSB_XbYb) X(CMPSW_XvYv) X(SCASB_ALYb) X(SCASW_eAXYv)      \
    X(STOSB_YbAL) X(STOSW_YveAX) X(LODSB_ALXb) X(LODSW_eAXXv) X(INSB_YbDX) X(INSW_YvDX)       \
    X(OUTSB_DXXb) X(OUTSW_DXXv)                                                                 \
    X(IN_ALIb) X(IN_eAXIb) X(IN_ALDX) X(IN_eAXDX) X(OUT_IbAL) X(OUT_IbeAX) X(OUT_DXAL)         \
    X(OUT_DXeAX)                                                                                \
    X(JMP_Jw) X(JMP_Jd) X(JMP_Ew) X(JMP_Ed) X(CALL_Aw) X(CALL_Ad) X(CALL_Ew) X(CALL_Ed)        \
    X(JCC_Jw) X(JCC_Jd) X(LOOP_Jb) X(LOOPE_Jb) X(LOOPNE_Jb) X(JCXZ_Jb) X(RETnear16)           \
    X(RETnear16_Iw) X(RETnear32) X(RETnear32_Iw)

// Interrupts, exceptions, invalid opcodes.
#define INTERRUPT_HANDLERS(X)                                                                \
    X(INT1) X(INT3) X(INT_Ib) X(INTO) X(BOUND_GvMa) X(HLT) X(OpcodeError) X(UndefinedOpcode)    \
    X(ResolveError) X(INVLPG) X(InstructionTooLong)

// Far transfers, segment loads and descriptor instructions; system instructions,
// MSRs, SMM; the x87 escape and MMX/SSE entries.
#define SYSTEM_HANDLERS(X)                                                                   \
    X(JMP_Ap) X(JMP16_Ep) X(JMP32_Ep) X(CALL16_Ap) X(CALL32_Ap) X(CALL16_Ep) X(CALL32_Ep)      \
    X(RETfar16) X(RETfar16_Iw) X(RETfar32) X(RETfar32_Iw) X(IRET16) X(IRET32)                  \
    X(LES_GvMp) X(LDS_GvMp) X(LSS_GvMp) X(LFS_GvMp) X(LGS_GvMp) X(ARPL_EwGw)                   \
    X(SLDT_Ew) X(STR_Ew) X(LLDT_Ew) X(LTR_Ew) X(VERR_Ew) X(VERW_Ew) X(SGDT_Ms) X(SIDT_Ms)      \
    X(LGDT_Ms) X(LIDT_Ms) X(SMSW_Ew) X(LMSW_Ew) X(LAR_GvEw) X(LSL_GvEw) X(LOADALL) X(CLTS)     \
    X(INVD) X(WBINVD) X(MOV_RdCd) X(MOV_RdDd) X(MOV_CdRd) X(MOV_DdRd) X(MOV_RdTd) X(MOV_TdRd)  \
    X(WRMSR) X(RDTSC) X(RDMSR) X(CPUID) X(RSM) X(RDPMC) X(SYSENTER) X(SYSEXIT)                  \
    X(ESC0) X(ESC1) X(ESC2) X(ESC3) X(ESC4) X(ESC5) X(ESC6) X(ESC7) X(FWAIT)                   \
    X(EMMS) X(MOVD_PqEd) X(MOVD_EdPd) X(MOVQ_PqQq) X(MOVQ_QqPq) X(MOVD_VdqEd)   \
    X(MOVD_EdVdq) X(MOVDQA_VdqWdq) X(MOVDQA_WdqVdq) X(PINSRW_VdqEdIb) X(PEXTRW_GdVdqIb)        \
    X(PSRLQ_PqIb) X(PSLLQ_PqIb) X(PSRLQ_WdqIb) X(PSRLDQ_WdqIb) X(PSLLQ_WdqIb) X(PSLLDQ_WdqIb)

// The MMX instruction set (Intel SDM Vol. 1, chapter 9; Vol. 2, Table A-3 without
// prefixes). Forms: P an MMX register (reg field), Q an MMX register (r/m) or memory.
#define MMX_HANDLERS(X)                                                                      \
    X(PUNPCKLBW_PqQd) X(PUNPCKLWD_PqQd) X(PUNPCKLDQ_PqQd) X(PACKSSWB_PqQq) X(PCMPGTB_PqQq)     \
    X(PCMPGTW_PqQq) X(PCMPGTD_PqQq) X(PACKUSWB_PqQq) X(PUNPCKHBW_PqQq) X(PUNPCKHWD_PqQq)       \
    X(PUNPCKHDQ_PqQq) X(PACKSSDW_PqQq) X(PCMPEQB_PqQq) X(PCMPEQW_PqQq) X(PCMPEQD_PqQq)         \
    X(PSRLW_PqIb) X(PSRAW_PqIb) X(PSLLW_PqIb) X(PSRLD_PqIb) X(PSRAD_PqIb) X(PSLLD_PqIb)        \
    X(PSRLW_PqQq) X(PSRLD_PqQq) X(PSRLQ_PqQq) X(PMULLW_PqQq) X(PSUBUSB_PqQq) X(PSUBUSW_PqQq)   \
    X(PAND_PqQq) X(PADDUSB_PqQq) X(PADDUSW_PqQq) X(PANDN_PqQq) X(PSRAW_PqQq) X(PSRAD_PqQq)     \
    X(PMULHW_PqQq) X(PSUBSB_PqQq) X(PSUBSW_PqQq) X(POR_PqQq) X(PADDSB_PqQq) X(PADDSW_PqQq)     \
    X(PXOR_PqQq) X(PSLLW_PqQq) X(PSLLD_PqQq) X(PSLLQ_PqQq) X(PMADDWD_PqQq) X(PSUBB_PqQq)      \
    X(PSUBW_PqQq) X(PSUBD_PqQq) X(PADDB_PqQq) X(PADDW_PqQq) X(PADDD_PqQq)

// Effective-address routines.
#define EA_ROUTINES(X)                                                                       \
    X(Resolve16Mod0Rm0) X(Resolve16Mod0Rm1) X(Resolve16Mod0Rm2) X(Resolve16Mod0Rm3)             \
    X(Resolve16Mod0Rm4) X(Resolve16Mod0Rm5) X(Resolve16Mod0Rm6) X(Resolve16Mod0Rm7)             \
    X(Resolve16Mod1or2Rm0) X(Resolve16Mod1or2Rm1) X(Resolve16Mod1or2Rm2)                        \
    X(Resolve16Mod1or2Rm3) X(Resolve16Mod1or2Rm4) X(Resolve16Mod1or2Rm5)                        \
    X(Resolve16Mod1or2Rm6) X(Resolve16Mod1or2Rm7)                                               \
    X(Resolve32Mod0Rm0) X(Resolve32Mod0Rm1) X(Resolve32Mod0Rm2) X(Resolve32Mod0Rm3)             \
    X(Resolve32Mod0Rm4) X(Resolve32Mod0Rm5) X(Resolve32Mod0Rm6) X(Resolve32Mod0Rm7)             \
    X(Resolve32Mod1or2Rm0) X(Resolve32Mod1or2Rm1) X(Resolve32Mod1or2Rm2)                        \
    X(Resolve32Mod1or2Rm3) X(Resolve32Mod1or2Rm4) X(Resolve32Mod1or2Rm5)                        \
    X(Resolve32Mod1or2Rm6) X(Resolve32Mod1or2Rm7)
