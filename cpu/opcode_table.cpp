// The opcode table: the one description of every opcode (attributes, handler, name)
// read by the decoder, the disassembler and the debugger's classification. Layout
// follows Intel SDM Vol. 2, Appendix A (one-byte map, two-byte map,
// group table A-6). Index = (operand size 32 ? 512 : 0) + opcode (100h + byte after 0Fh);
// the two-byte opcodes whose 66h prefix selects an XMM form have it at XMM_FORMS + the
// byte after 0Fh, whatever the operand size.
#include "cpu/cpu.h"

// Builds CCpu::m_opcode_info, a flat array of {attributes, handler, name, group} entries, once
// during static initialization through the constructor of s_table_builder. Entries 0-511 serve the
// 16-bit operand size and 512-1023 the 32-bit size; each half holds the one-byte map at op and the
// two-byte map at 100h + op. Entries from XMM_FORMS on hold the 66h XMM variants. The helpers set,
// both, vw and grp write one slot per half, and a group opcode gets an OpcodeError placeholder
// handler plus a pointer to an 8-entry array indexed by a ModRM field. The constructor writes
// defaults first and the map builders overwrite them, so a later write for the same slot wins.
#define H(h) &CCpu::h
// OPERR and UD are whole entries with no attributes and no group; they differ only in handler and
// name, so an undefined reg-field slot can route to either.
#define OPERR {0, H(OpcodeError), "OpcodeError", nullptr}
// G builds a plain entry for the group arrays, and its group pointer is always null, so groups
// never nest.
#define G(attr, h, name) {attr, H(h), name, nullptr}
#define UD {0, H(UndefinedOpcode), "UndefinedOpcode", nullptr}

namespace {

// Short aliases keep table rows on one line; MG is what grp ORs into every group opcode's
// attributes.
constexpr uint16_t M = MODRM;
constexpr uint16_t MG = MODRM | GROUP;
constexpr uint16_t Ib = IMM_BYTE;
constexpr uint16_t Iw = IMM_WORD;
constexpr uint16_t Id = IMM_DWORD;

// G1 expands to the eight slots /0 to /7 in the order ADD, OR, ADC, SBB, AND, SUB, XOR, CMP. Token
// pasting builds the handler (G1(w, w) gives ADD_EwIw), and adjacent literals build the name
// "ADD_Ew,Iw". The entries carry no immediate attribute; the parent opcode's grp call supplies Ib,
// Iw, Id or a byte form.
#define G1(w, imm)                                                                         \
    {G(0, ADD_E##w##I##imm, "ADD_E" #w ",I" #imm), G(0, OR_E##w##I##imm, "OR_E" #w ",I" #imm),   \
     G(0, ADC_E##w##I##imm, "ADC_E" #w ",I" #imm), G(0, SBB_E##w##I##imm, "SBB_E" #w ",I" #imm), \
     G(0, AND_E##w##I##imm, "AND_E" #w ",I" #imm), G(0, SUB_E##w##I##imm, "SUB_E" #w ",I" #imm), \
     G(0, XOR_E##w##I##imm, "XOR_E" #w ",I" #imm), G(0, CMP_E##w##I##imm, "CMP_E" #w ",I" #imm)}
// 80h and 82h both use the byte array. 83h reuses the word and dword arrays with a byte-immediate
// attribute, so one handler set serves two immediate widths.
const opcode_info_t m_opcode_info_G1_EbIb[8] = G1(b, b);
const opcode_info_t m_opcode_info_G1_Ew[8] = G1(w, w);
const opcode_info_t m_opcode_info_G1_Ed[8] = G1(d, d);

// Slot /6 repeats the SHL handler and name of /4, so the two reg values execute and disassemble
// alike. The same arrays serve C0h/C1h, D0h/D1h and D2h/D3h, which differ only in attributes and
// in the name suffix that grp adds.
#define G2(w)                                                                                  \
    {G(0, ROL_E##w, "ROL_E" #w), G(0, ROR_E##w, "ROR_E" #w), G(0, RCL_E##w, "RCL_E" #w),           \
     G(0, RCR_E##w, "RCR_E" #w), G(0, SHL_E##w, "SHL_E" #w), G(0, SHR_E##w, "SHR_E" #w),           \
     G(0, SHL_E##w, "SHL_E" #w), G(0, SAR_E##w, "SAR_E" #w)}
const opcode_info_t m_opcode_info_G2_Eb[8] = G2(b);
const opcode_info_t m_opcode_info_G2_Ew[8] = G2(w);
const opcode_info_t m_opcode_info_G2_Ed[8] = G2(d);

// Unlike the other groups, F6h/F7h take an immediate only in slots /0 and /1 (TEST). The immediate
// attribute therefore sits on those entries, while the grp calls pass 0.
const opcode_info_t m_opcode_info_G3_Eb[8] = {
    G(Ib, TEST_EbIb, "TEST_Eb,Ib"), G(Ib, TEST_EbIb, "TEST_Eb,Ib"), G(0, NOT_Eb, "NOT_Eb"),
    G(0, NEG_Eb, "NEG_Eb"), G(0, MUL_ALEb, "MUL_AL,Eb"), G(0, IMUL_ALEb, "IMUL_AL,Eb"),
    G(0, DIV_ALEb, "DIV_AL,Eb"), G(0, IDIV_ALEb, "IDIV_AL,Eb")};
const opcode_info_t m_opcode_info_G3_Ew[8] = {
    G(Iw, TEST_EwIw, "TEST_Ew,Iw"), G(Iw, TEST_EwIw, "TEST_Ew,Iw"), G(0, NOT_Ew, "NOT_Ew"),
    G(0, NEG_Ew, "NEG_Ew"), G(0, MUL_AXEw, "MUL_AX,Ew"), G(0, IMUL_AXEw, "IMUL_AX,Ew"),
    G(0, DIV_AXEw, "DIV_AX,Ew"), G(0, IDIV_AXEw, "IDIV_AX,Ew")};
const opcode_info_t m_opcode_info_G3_Ed[8] = {
    G(Id, TEST_EdId, "TEST_Ed,Id"), G(Id, TEST_EdId, "TEST_Ed,Id"), G(0, NOT_Ed, "NOT_Ed"),
    G(0, NEG_Ed, "NEG_Ed"), G(0, MUL_EAXEd, "MUL_EAX,Ed"), G(0, IMUL_EAXEd, "IMUL_EAX,Ed"),
    G(0, DIV_EAXEd, "DIV_EAX,Ed"), G(0, IDIV_EAXEd, "IDIV_EAX,Ed")};

// FEh defines only INC and DEC; its other six reg values fall to OpcodeError.
const opcode_info_t m_opcode_info_G4[8] = {G(0, INC_Eb, "INC_Eb"), G(0, DEC_Eb, "DEC_Eb"), OPERR,
                                           OPERR, OPERR, OPERR, OPERR, OPERR};
// FFh has separate 16-bit and 32-bit arrays, so the INC, DEC, CALL, JMP and PUSH handlers are
// picked by the operand-size half; slot /7 is undefined.
const opcode_info_t m_opcode_info_G5_w[8] = {
    G(0, INC_Ew, "INC_Ew"),     G(0, DEC_Ew, "DEC_Ew"),         G(0, CALL_Ew, "CALL_Ew"),
    G(0, CALL16_Ep, "CALL16_Ep"), G(0, JMP_Ew, "JMP_Ew"),       G(0, JMP16_Ep, "JMP16_Ep"),
    G(0, PUSH_Ew, "PUSH_Ew"),   OPERR};
const opcode_info_t m_opcode_info_G5_d[8] = {
    G(0, INC_Ed, "INC_Ed"),     G(0, DEC_Ed, "DEC_Ed"),         G(0, CALL_Ed, "CALL_Ed"),
    G(0, CALL32_Ep, "CALL32_Ep"), G(0, JMP_Ed, "JMP_Ed"),       G(0, JMP32_Ep, "JMP32_Ep"),
    G(0, PUSH_Ed, "PUSH_Ed"),   OPERR};
// Groups 6 and 7 (0F 00h, 0F 01h) use the same array in both halves; group 7 leaves /5 undefined.
const opcode_info_t m_opcode_info_G6[8] = {
    G(0, SLDT_Ew, "SLDT_Ew"), G(0, STR_Ew, "STR_Ew"),   G(0, LLDT_Ew, "LLDT_Ew"),
    G(0, LTR_Ew, "LTR_Ew"),   G(0, VERR_Ew, "VERR_Ew"), G(0, VERW_Ew, "VERW_Ew"), OPERR, OPERR};
const opcode_info_t m_opcode_info_G7[8] = {
    G(0, SGDT_Ms, "SGDT_Ms"), G(0, SIDT_Ms, "SIDT_Ms"), G(0, LGDT_Ms, "LGDT_Ms"),
    G(0, LIDT_Ms, "LIDT_Ms"), G(0, SMSW_Ew, "SMSW_Ew"), OPERR,
    G(0, LMSW_Ew, "LMSW_Ew"), G(0, INVLPG, "INVLPG_Mb")};
// Group 8 (0F BAh) defines only /4 to /7, and one array serves both halves.
const opcode_info_t m_opcode_info_G8_EvIb[8] = {
    OPERR, OPERR, OPERR, OPERR, G(0, BT_EvIb, "BT_Ev,Ib"), G(0, BTS_EvIb, "BTS_Ev,Ib"),
    G(0, BTR_EvIb, "BTR_Ev,Ib"), G(0, BTC_EvIb, "BTC_Ev,Ib")};
// Group 9 (0F C7h) defines only /1.
const opcode_info_t m_opcode_info_G9[8] = {OPERR, G(0, CMPXCHG8B, "CMPXCHG8B_Mq"), OPERR, OPERR,
                                           OPERR, OPERR, OPERR, OPERR};
// Groups 11 (C6, C7) and 1A (8F): only reg field 0 is defined.
const opcode_info_t m_opcode_info_G11_Eb[8] = {G(0, MOV_EbIb, "MOV_Eb,Ib"), UD, UD, UD, UD, UD, UD, UD};
const opcode_info_t m_opcode_info_G11_Ew[8] = {G(0, MOV_EwIw, "MOV_Ew,Iw"), UD, UD, UD, UD, UD, UD, UD};
const opcode_info_t m_opcode_info_G11_Ed[8] = {G(0, MOV_EdId, "MOV_Ed,Id"), UD, UD, UD, UD, UD, UD, UD};
const opcode_info_t m_opcode_info_G1A_w[8] = {G(0, POP_Ew, "POP_Ew"), UD, UD, UD, UD, UD, UD, UD};
const opcode_info_t m_opcode_info_G1A_d[8] = {G(0, POP_Ed, "POP_Ed"), UD, UD, UD, UD, UD, UD, UD};
// Groups 12-14: MMX shifts by an immediate; the register is the r/m field.
const opcode_info_t m_opcode_info_G12_Pq[8] = {
    OPERR, OPERR, G(0, PSRLW_PqIb, "PSRLW_Pq,Ib"), OPERR, G(0, PSRAW_PqIb, "PSRAW_Pq,Ib"), OPERR,
    G(0, PSLLW_PqIb, "PSLLW_Pq,Ib"), OPERR};
const opcode_info_t m_opcode_info_G13_Pq[8] = {
    OPERR, OPERR, G(0, PSRLD_PqIb, "PSRLD_Pq,Ib"), OPERR, G(0, PSRAD_PqIb, "PSRAD_Pq,Ib"), OPERR,
    G(0, PSLLD_PqIb, "PSLLD_Pq,Ib"), OPERR};
// Group 14 has no arithmetic right shift, so its /4 stays undefined, unlike groups 12 and 13.
const opcode_info_t m_opcode_info_G14_Pq[8] = {
    OPERR, OPERR, G(0, PSRLQ_PqIb, "PSRLQ_Pq,Ib"), OPERR, OPERR, OPERR,
    G(0, PSLLQ_PqIb, "PSLLQ_Pq,Ib"), OPERR};

// Group 14 with 66h: the XMM shifts by an immediate, register forms only.
const opcode_info_t m_opcode_info_G14_Wdq[8] = {
    OPERR, OPERR, G(0, PSRLQ_WdqIb, "PSRLQ_Wdq,Ib"), G(0, PSRLDQ_WdqIb, "PSRLDQ_Wdq,Ib"), OPERR, OPERR,
    G(0, PSLLQ_WdqIb, "PSLLQ_Wdq,Ib"), G(0, PSLLDQ_WdqIb, "PSLLDQ_Wdq,Ib")};

// All table writes from the map builders go through here: half 0 (16-bit) lands at op and half 1
// at 512 + op. For example, 0F AFh with 32-bit operands goes to 200h + 1AFh = 3AFh. Group defaults
// to null for ordinary entries.
void set(unsigned half, unsigned op, uint16_t attr, ExecutePtr_t h, const char* name,
         const opcode_info_t* group = nullptr) {
    CCpu::m_opcode_info[half * 512 + op] = {attr, h, name, group};
}
// Same entry in both halves (byte forms, operand-size-independent instructions).
void both(unsigned op, uint16_t attr, ExecutePtr_t h, const char* name,
          const opcode_info_t* group = nullptr) {
    set(0, op, attr, h, name, group);
    set(1, op, attr, h, name, group);
}
// 16-bit and 32-bit forms.
void vw(unsigned op, uint16_t attr16, ExecutePtr_t h16, const char* n16, uint16_t attr32,
        ExecutePtr_t h32, const char* n32) {
    set(0, op, attr16, h16, n16);
    set(1, op, attr32, h32, n32);
}
// `name` completes the group entries' names where the first byte decides an operand
// (the shift count: ",Ib", ",1" or ",CL").
void grp(unsigned op, uint16_t attr16, const opcode_info_t* g16, uint16_t attr32,
         const opcode_info_t* g32, const char* name = "") {
    set(0, op, attr16 | MG, H(OpcodeError), name, g16);
    set(1, op, attr32 | MG, H(OpcodeError), name, g32);
}

// ALU fills the six regular slots of one arithmetic row. base+0 to base+3 are the ModRM forms (E,G
// then G,E; byte then word/dword), and base+4 and base+5 are the accumulator-immediate forms, so
// ALU(0x28, SUB) writes 28h-2Dh. Slots base+6 and base+7 are left for the segment pushes and pops,
// prefixes and decimal adjusts written afterwards.
#define ALU(base, OP)                                                                          \
    both(base + 0, M, H(OP##_EbGb), #OP "_Eb,Gb");                                             \
    vw(base + 1, M, H(OP##_EwGw), #OP "_Ew,Gw", M, H(OP##_EdGd), #OP "_Ed,Gd");                \
    both(base + 2, M, H(OP##_GbEb), #OP "_Gb,Eb");                                             \
    vw(base + 3, M, H(OP##_GwEw), #OP "_Gw,Ew", M, H(OP##_GdEd), #OP "_Gd,Ed");                \
    both(base + 4, Ib, H(OP##_ALIb), #OP "_AL,Ib");                                            \
    vw(base + 5, Iw, H(OP##_AXIw), #OP "_AX,Iw", Id, H(OP##_EAXId), #OP "_EAX,Id")

// Fills the one-byte map for both operand-size halves. Byte forms and size-independent opcodes go
// through both, and sized forms through vw.
void one_byte_map() {
    ALU(0x00, ADD);
    ALU(0x08, OR);
    ALU(0x10, ADC);
    ALU(0x18, SBB);
    ALU(0x20, AND);
    ALU(0x28, SUB);
    ALU(0x30, XOR);
    ALU(0x38, CMP);
    both(0x06, 0, H(PUSH_ES), "PUSH_ES");
    both(0x07, 0, H(POP_ES), "POP_ES");
    both(0x0E, 0, H(PUSH_CS), "PUSH_CS");
    both(0x16, 0, H(PUSH_SS), "PUSH_SS");
    both(0x17, 0, H(POP_SS), "POP_SS");
    both(0x1E, 0, H(PUSH_DS), "PUSH_DS");
    both(0x1F, 0, H(POP_DS), "POP_DS");
    both(0x27, 0, H(DAA), "DAA");
    both(0x2F, 0, H(DAS), "DAS");
    both(0x37, 0, H(AAA), "AAA");
    both(0x3F, 0, H(AAS), "AAS");
    static const struct {
        unsigned op;
        const char* name;
    } prefixes[] = {{0x0F, "0F"},      {0x26, "ES:"},       {0x2E, "CS:"},  {0x36, "SS:"},
                    {0x3E, "DS:"},     {0x64, "FS:"},       {0x65, "GS:"},  {0x66, "OPSIZE:"},
                    {0x67, "ADDRSIZE:"}, {0xF0, "LOCK:"},  {0xF2, "REPNE:"}, {0xF3, "REP:"}};
    // Prefix bytes, 0Fh included, get only the PREFIX attribute and the OpcodeError handler; the
    // name is the text shown for the byte.
    for (const auto& p : prefixes) both(p.op, PREFIX, H(OpcodeError), p.name);
    // In 40h-5Fh and B0h-BFh the low three bits pick the register, so one loop covers all eight.
    // r=0 is skipped at 90h, which leaves that slot to the NOP entry written below.
    for (unsigned r = 0; r < 8; ++r) {
        vw(0x40 + r, 0, H(INC_RX), "INC_RX", 0, H(INC_ERX), "INC_ERX");
        vw(0x48 + r, 0, H(DEC_RX), "DEC_RX", 0, H(DEC_ERX), "DEC_ERX");
        vw(0x50 + r, 0, H(PUSH_RX), "PUSH_RX", 0, H(PUSH_ERX), "PUSH_ERX");
        vw(0x58 + r, 0, H(POP_RX), "POP_RX", 0, H(POP_ERX), "POP_ERX");
        if (r) vw(0x90 + r, 0, H(XCHG_RXAX), "XCHG_RX,AX", 0, H(XCHG_ERXEAX), "XCHG_ERX,EAX");
        // B0h-B3h load the low bytes of the first four registers and B4h-B7h the high bytes, hence
        // the split at r < 4.
        both(0xB0 + r, Ib, r < 4 ? H(MOV_RLIb) : H(MOV_RHIb), r < 4 ? "MOV_RL,Ib" : "MOV_RH,Ib");
        vw(0xB8 + r, Iw, H(MOV_RXIw), "MOV_RX,Iw", Id, H(MOV_ERXId), "MOV_ERX,Id");
    }
    vw(0x60, 0, H(PUSHAD16), "PUSHAD16", 0, H(PUSHAD32), "PUSHAD32");
    vw(0x61, 0, H(POPAD16), "POPAD16", 0, H(POPAD32), "POPAD32");
    both(0x62, M, H(BOUND_GvMa), "BOUND_Gv,Ma");
    both(0x63, M, H(ARPL_EwGw), "ARPL_Ew,Gw");
    vw(0x68, Iw, H(PUSH_Iw), "PUSH_Iw", Id, H(PUSH_Id), "PUSH_Id");
    vw(0x69, M | Iw, H(IMUL_GwEwIw), "IMUL_Gw,Ew,Iw", M | Id, H(IMUL_GdEdId), "IMUL_Gd,Ed,Id");
    // 6Ah and 6Bh reuse the 68h and 69h handlers; only the attribute changes to a byte immediate
    // sized for each operand width.
    vw(0x6A, IMM_BYTE_W, H(PUSH_Iw), "PUSH_Iw", IMM_BYTE_D, H(PUSH_Id), "PUSH_Id");
    vw(0x6B, M | IMM_BYTE_W, H(IMUL_GwEwIw), "IMUL_Gw,Ew,Iw", M | IMM_BYTE_D,
       H(IMUL_GdEdId), "IMUL_Gd,Ed,Id");
    both(0x6C, REPEATABLE, H(INSB_YbDX), "INSB_Yb,DX");
    both(0x6D, REPEATABLE, H(INSW_YvDX), "INSW_Yv,DX");
    both(0x6E, REPEATABLE, H(OUTSB_DXXb), "OUTSB_DX,Xb");
    both(0x6F, REPEATABLE, H(OUTSW_DXXv), "OUTSW_DX,Xv");
    // Short Jcc uses a byte displacement (IMM_JB) in both halves but the word or dword handler of
    // that half, as EBh does below.
    for (unsigned cc = 0; cc < 16; ++cc)
        vw(0x70 + cc, IMM_JB, H(JCC_Jw), "JCC_Jw", IMM_JB, H(JCC_Jd), "JCC_Jd");
    grp(0x80, Ib, m_opcode_info_G1_EbIb, Ib, m_opcode_info_G1_EbIb);
    grp(0x81, Iw, m_opcode_info_G1_Ew, Id, m_opcode_info_G1_Ed);
    grp(0x82, Ib, m_opcode_info_G1_EbIb, Ib, m_opcode_info_G1_EbIb);
    grp(0x83, IMM_BYTE_W, m_opcode_info_G1_Ew, IMM_BYTE_D, m_opcode_info_G1_Ed);
    both(0x84, M, H(TEST_EbGb), "TEST_Eb,Gb");
    vw(0x85, M, H(TEST_EwGw), "TEST_Ew,Gw", M, H(TEST_EdGd), "TEST_Ed,Gd");
    both(0x86, M, H(XCHG_EbGb), "XCHG_Eb,Gb");
    vw(0x87, M, H(XCHG_EwGw), "XCHG_Ew,Gw", M, H(XCHG_EdGd), "XCHG_Ed,Gd");
    both(0x88, M, H(MOV_EbGb), "MOV_Eb,Gb");
    vw(0x89, M, H(MOV_EwGw), "MOV_Ew,Gw", M, H(MOV_EdGd), "MOV_Ed,Gd");
    both(0x8A, M, H(MOV_GbEb), "MOV_Gb,Eb");
    vw(0x8B, M, H(MOV_GwEw), "MOV_Gw,Ew", M, H(MOV_GdEd), "MOV_Gd,Ed");
    both(0x8C, M, H(MOV_EwSw), "MOV_Ew,Sw");
    vw(0x8D, M, H(LEA_GwM), "LEA_Gw,M", M, H(LEA_GdM), "LEA_Gd,M");
    both(0x8E, M, H(MOV_SwEw), "MOV_Sw,Ew");
    grp(0x8F, 0, m_opcode_info_G1A_w, 0, m_opcode_info_G1A_d);
    both(0x90, 0, H(NOP), "NOP");
    vw(0x98, 0, H(CBW), "CBW", 0, H(CWDE), "CWDE");
    vw(0x99, 0, H(CWD), "CWD", 0, H(CDQ), "CDQ");
    vw(0x9A, IMM_PTR16, H(CALL16_Ap), "CALL16_Ap", IMM_PTR32, H(CALL32_Ap), "CALL32_Ap");
    both(0x9B, 0, H(FWAIT), "FWAIT");
    both(0x9C, 0, H(PUSHF_Fv), "PUSHF_Fv");
    both(0x9D, 0, H(POPF_Fv), "POPF_Fv");
    both(0x9E, 0, H(SAHF), "SAHF");
    both(0x9F, 0, H(LAHF), "LAHF");
    // A0h-A3h take a moffs immediate whose width follows the address size rather than the operand
    // size, so the same IMM_MOFFS attribute appears in both halves.
    both(0xA0, IMM_MOFFS, H(MOV_ALOb), "MOV_AL,Ob");
    vw(0xA1, IMM_MOFFS, H(MOV_AXOw), "MOV_AX,Ow", IMM_MOFFS, H(MOV_EAXOd), "MOV_EAX,Od");
    both(0xA2, IMM_MOFFS, H(MOV_ObAL), "MOV_Ob,AL");
    vw(0xA3, IMM_MOFFS, H(MOV_OwAX), "MOV_Ow,AX", IMM_MOFFS, H(MOV_OdEAX), "MOV_Od,EAX");
    both(0xA4, REPEATABLE, H(MOVSB_XbYb), "MOVSB_Xb,Yb");
    both(0xA5, REPEATABLE, H(MOVSW_XvYv), "MOVSW_Xv,Yv");
    // REPE_REPNE marks the string operations whose repeat also tests ZF (CMPS, SCAS), on top of
    // REPEATABLE.
    both(0xA6, REPEATABLE | REPE_REPNE, H(CMPSB_XbYb), "CMPSB_Xb,Yb");
    both(0xA7, REPEATABLE | REPE_REPNE, H(CMPSW_XvYv), "CMPSW_Xv,Yv");
    both(0xA8, Ib, H(TEST_ALIb), "TEST_AL,Ib");
    vw(0xA9, Iw, H(TEST_AXIw), "TEST_AX,Iw", Id, H(TEST_EAXId), "TEST_EAX,Id");
    both(0xAA, REPEATABLE, H(STOSB_YbAL), "STOSB_Yb,AL");
    both(0xAB, REPEATABLE, H(STOSW_YveAX), "STOSW_Yv,eAX");
    both(0xAC, REPEATABLE, H(LODSB_ALXb), "LODSB_AL,Xb");
    both(0xAD, REPEATABLE, H(LODSW_eAXXv), "LODSW_eAX,Xv");
    both(0xAE, REPEATABLE | REPE_REPNE, H(SCASB_ALYb), "SCASB_AL,Yb");
    both(0xAF, REPEATABLE | REPE_REPNE, H(SCASW_eAXYv), "SCASW_eAX,Yv");
    grp(0xC0, Ib, m_opcode_info_G2_Eb, Ib, m_opcode_info_G2_Eb, ",Ib");
    grp(0xC1, Ib, m_opcode_info_G2_Ew, Ib, m_opcode_info_G2_Ed, ",Ib");
    vw(0xC2, Iw, H(RETnear16_Iw), "RETnear16_Iw", Iw, H(RETnear32_Iw), "RETnear32_Iw");
    vw(0xC3, 0, H(RETnear16), "RETnear16", 0, H(RETnear32), "RETnear32");
    both(0xC4, M, H(LES_GvMp), "LES_Gv,Mp");
    both(0xC5, M, H(LDS_GvMp), "LDS_Gv,Mp");
    grp(0xC6, Ib, m_opcode_info_G11_Eb, Ib, m_opcode_info_G11_Eb);
    grp(0xC7, Iw, m_opcode_info_G11_Ew, Id, m_opcode_info_G11_Ed);
    // ENTER carries both a word and a byte immediate, described by its own IMM_ENTER attribute.
    both(0xC8, IMM_ENTER, H(ENTER_IwIb), "ENTER_Iw,Ib");
    both(0xC9, 0, H(LEAVE), "LEAVE");
    vw(0xCA, Iw, H(RETfar16_Iw), "RETfar16_Iw", Iw, H(RETfar32_Iw), "RETfar32_Iw");
    vw(0xCB, 0, H(RETfar16), "RETfar16", 0, H(RETfar32), "RETfar32");
    both(0xCC, 0, H(INT3), "INT3");
    both(0xCD, Ib, H(INT_Ib), "INT_Ib");
    both(0xCE, 0, H(INTO), "INTO");
    vw(0xCF, 0, H(IRET16), "IRET16", 0, H(IRET32), "IRET32");
    // D0h-D3h reuse the group 2 arrays with no immediate; the suffix ",1" or ",CL" is what tells
    // them apart from C0h/C1h in names.
    grp(0xD0, 0, m_opcode_info_G2_Eb, 0, m_opcode_info_G2_Eb, ",1");
    grp(0xD1, 0, m_opcode_info_G2_Ew, 0, m_opcode_info_G2_Ed, ",1");
    grp(0xD2, 0, m_opcode_info_G2_Eb, 0, m_opcode_info_G2_Eb, ",CL");
    grp(0xD3, 0, m_opcode_info_G2_Ew, 0, m_opcode_info_G2_Ed, ",CL");
    both(0xD4, Ib, H(AAM), "AAM");
    both(0xD5, Ib, H(AAD), "AAD");
    both(0xD6, 0, H(SALC), "SALC");
    both(0xD7, 0, H(XLAT), "XLAT");
    static const ExecutePtr_t esc[8] = {H(ESC0), H(ESC1), H(ESC2), H(ESC3),
                                          H(ESC4), H(ESC5), H(ESC6), H(ESC7)};
    static const char* const esc_names[8] = {"ESC0", "ESC1", "ESC2", "ESC3",
                                             "ESC4", "ESC5", "ESC6", "ESC7"};
    // Each escape byte D8h-DFh gets its own handler, and all carry M, so the ModRM byte is part of
    // each.
    for (unsigned n = 0; n < 8; ++n) both(0xD8 + n, M, esc[n], esc_names[n]);
    both(0xE0, IMM_JB, H(LOOPNE_Jb), "LOOPNE_Jb");
    both(0xE1, IMM_JB, H(LOOPE_Jb), "LOOPE_Jb");
    both(0xE2, IMM_JB, H(LOOP_Jb), "LOOP_Jb");
    both(0xE3, IMM_JB, H(JCXZ_Jb), "JCXZ_Jb");
    both(0xE4, Ib, H(IN_ALIb), "IN_AL,Ib");
    both(0xE5, Ib, H(IN_eAXIb), "IN_eAX,Ib");
    both(0xE6, Ib, H(OUT_IbAL), "OUT_Ib,AL");
    both(0xE7, Ib, H(OUT_IbeAX), "OUT_Ib,eAX");
    vw(0xE8, IMM_JW, H(CALL_Aw), "CALL_Aw", IMM_JD, H(CALL_Ad), "CALL_Ad");
    vw(0xE9, IMM_JW, H(JMP_Jw), "JMP_Jw", IMM_JD, H(JMP_Jd), "JMP_Jd");
    // EAh uses one handler in both halves; only the pointer immediate size differs (IMM_PTR16 or
    // IMM_PTR32).
    vw(0xEA, IMM_PTR16, H(JMP_Ap), "JMP_Ap", IMM_PTR32, H(JMP_Ap), "JMP_Ap");
    vw(0xEB, IMM_JB, H(JMP_Jw), "JMP_Jw", IMM_JB, H(JMP_Jd), "JMP_Jd");
    both(0xEC, 0, H(IN_ALDX), "IN_AL,DX");
    both(0xED, 0, H(IN_eAXDX), "IN_eAX,DX");
    both(0xEE, 0, H(OUT_DXAL), "OUT_DX,AL");
    both(0xEF, 0, H(OUT_DXeAX), "OUT_DX,eAX");
    both(0xF1, 0, H(INT1), "INT1");
    both(0xF4, 0, H(HLT), "HLT");
    both(0xF5, 0, H(CMC), "CMC");
    grp(0xF6, 0, m_opcode_info_G3_Eb, 0, m_opcode_info_G3_Eb);
    grp(0xF7, 0, m_opcode_info_G3_Ew, 0, m_opcode_info_G3_Ed);
    both(0xF8, 0, H(CLC), "CLC");
    both(0xF9, 0, H(STC), "STC");
    both(0xFA, 0, H(CLI), "CLI");
    both(0xFB, 0, H(STI), "STI");
    both(0xFC, 0, H(CLD), "CLD");
    both(0xFD, 0, H(STD), "STD");
    grp(0xFE, 0, m_opcode_info_G4, 0, m_opcode_info_G4);
    grp(0xFF, 0, m_opcode_info_G5_w, 0, m_opcode_info_G5_d);
}

// Resets all 256 two-byte slots of both halves to OpcodeError before filling them, so any 0F
// opcode not named below keeps that handler.
void two_byte_map() {
    const unsigned T = 0x100;
    for (unsigned op = 0; op < 256; ++op) both(T + op, 0, H(OpcodeError), "OpcodeError");
    grp(T + 0x00, 0, m_opcode_info_G6, 0, m_opcode_info_G6);
    grp(T + 0x01, 0, m_opcode_info_G7, 0, m_opcode_info_G7);
    both(T + 0x02, M, H(LAR_GvEw), "LAR_Gv,Ew");
    both(T + 0x03, M, H(LSL_GvEw), "LSL_Gv,Ew");
    both(T + 0x05, 0, H(LOADALL), "LOADALL");
    both(T + 0x06, 0, H(CLTS), "CLTS");
    both(T + 0x08, 0, H(INVD), "INVD");
    both(T + 0x09, 0, H(WBINVD), "WBINVD");
    // 0F 0Bh gets UndefinedOpcode rather than the OpcodeError default.
    both(T + 0x0B, 0, H(UndefinedOpcode), "UndefinedOpcode");
    both(T + 0x20, M, H(MOV_RdCd), "MOV_Rd,Cd");
    both(T + 0x21, M, H(MOV_RdDd), "MOV_Rd,Dd");
    both(T + 0x22, M, H(MOV_CdRd), "MOV_Cd,Rd");
    both(T + 0x23, M, H(MOV_DdRd), "MOV_Dd,Rd");
    // The test registers left with the 80486, and the A-step 486 CMPXCHG at 0F A6/A7:
    // reserved on the P6 family.
    both(T + 0x24, 0, H(UndefinedOpcode), "UndefinedOpcode");
    both(T + 0x26, 0, H(UndefinedOpcode), "UndefinedOpcode");
    both(T + 0x30, 0, H(WRMSR), "WRMSR");
    both(T + 0x31, 0, H(RDTSC), "RDTSC");
    both(T + 0x32, 0, H(RDMSR), "RDMSR");
    both(T + 0x33, 0, H(RDPMC), "RDPMC");
    both(T + 0x34, 0, H(SYSENTER), "SYSENTER");
    both(T + 0x35, 0, H(SYSEXIT), "SYSEXIT");
    // Hint NOPs and the multi-byte NOP of the P6 family: no operation, no memory access
    // (Vol. 2B, NOP; PREFETCHh at 0F 18 is a hint the processor may ignore).
    for (unsigned op = 0x18; op <= 0x1E; ++op) both(T + op, M, H(NOP), "HINTNOP_Ev");
    // Like the hints above, 0F 1Fh carries M, so its ModRM operand bytes belong to the instruction
    // while the NOP handler runs.
    both(T + 0x1F, M, H(NOP), "NOP_Ev");
    // The CMOV and near Jcc rows encode the condition in the low four bits, so one handler per
    // operand size serves all sixteen.
    for (unsigned cc = 0; cc < 16; ++cc) {
        vw(T + 0x40 + cc, M, H(CMOV_GwEw), "CMOV_Gw,Ew", M, H(CMOV_GdEd), "CMOV_Gd,Ed");
        vw(T + 0x80 + cc, IMM_JW, H(JCC_Jw), "JCC_Jw", IMM_JD, H(JCC_Jd), "JCC_Jd");
    }
    // The SETcc arrays follow condition codes 0 to 15 (O, NO, B, NB, ...), so index cc matches the
    // opcode's low nibble.
    static const ExecutePtr_t setcc[16] = {
        H(SETO_Eb), H(SETNO_Eb), H(SETB_Eb), H(SETNB_Eb), H(SETZ_Eb),  H(SETNZ_Eb),
        H(SETBE_Eb), H(SETNBE_Eb), H(SETS_Eb), H(SETNS_Eb), H(SETP_Eb), H(SETNP_Eb),
        H(SETL_Eb), H(SETNL_Eb), H(SETLE_Eb), H(SETNLE_Eb)};
    static const char* const setcc_names[16] = {
        "SETO_Eb", "SETNO_Eb", "SETB_Eb", "SETNB_Eb", "SETZ_Eb", "SETNZ_Eb", "SETBE_Eb", "SETNBE_Eb",
        "SETS_Eb", "SETNS_Eb", "SETP_Eb", "SETNP_Eb", "SETL_Eb", "SETNL_Eb", "SETLE_Eb", "SETNLE_Eb"};
    for (unsigned cc = 0; cc < 16; ++cc) both(T + 0x90 + cc, M, setcc[cc], setcc_names[cc]);
    // MMX forms do not depend on the operand size; with 66h, F2h or F3h these opcodes
    // are SSE2 forms the decoder refuses.
    static const struct {
        unsigned op;
        ExecutePtr_t h;
        const char* name;
    } mmx[] = {
        {0x60, H(PUNPCKLBW_PqQd), "PUNPCKLBW_Pq,Qd"}, {0x61, H(PUNPCKLWD_PqQd), "PUNPCKLWD_Pq,Qd"},
        {0x62, H(PUNPCKLDQ_PqQd), "PUNPCKLDQ_Pq,Qd"}, {0x63, H(PACKSSWB_PqQq), "PACKSSWB_Pq,Qq"},
        {0x64, H(PCMPGTB_PqQq), "PCMPGTB_Pq,Qq"},     {0x65, H(PCMPGTW_PqQq), "PCMPGTW_Pq,Qq"},
        {0x66, H(PCMPGTD_PqQq), "PCMPGTD_Pq,Qq"},     {0x67, H(PACKUSWB_PqQq), "PACKUSWB_Pq,Qq"},
        {0x68, H(PUNPCKHBW_PqQq), "PUNPCKHBW_Pq,Qq"}, {0x69, H(PUNPCKHWD_PqQq), "PUNPCKHWD_Pq,Qq"},
        {0x6A, H(PUNPCKHDQ_PqQq), "PUNPCKHDQ_Pq,Qq"}, {0x6B, H(PACKSSDW_PqQq), "PACKSSDW_Pq,Qq"},
        {0x6E, H(MOVD_PqEd), "MOVD_Pq,Ed"},           {0x6F, H(MOVQ_PqQq), "MOVQ_Pq,Qq"},
        {0x74, H(PCMPEQB_PqQq), "PCMPEQB_Pq,Qq"},     {0x75, H(PCMPEQW_PqQq), "PCMPEQW_Pq,Qq"},
        {0x76, H(PCMPEQD_PqQq), "PCMPEQD_Pq,Qq"},     {0x7E, H(MOVD_EdPd), "MOVD_Ed,Pd"},
        {0x7F, H(MOVQ_QqPq), "MOVQ_Qq,Pq"},           {0xD1, H(PSRLW_PqQq), "PSRLW_Pq,Qq"},
        {0xD2, H(PSRLD_PqQq), "PSRLD_Pq,Qq"},         {0xD3, H(PSRLQ_PqQq), "PSRLQ_Pq,Qq"},
        {0xD5, H(PMULLW_PqQq), "PMULLW_Pq,Qq"},       {0xD8, H(PSUBUSB_PqQq), "PSUBUSB_Pq,Qq"},
        {0xD9, H(PSUBUSW_PqQq), "PSUBUSW_Pq,Qq"},     {0xDB, H(PAND_PqQq), "PAND_Pq,Qq"},
        {0xDC, H(PADDUSB_PqQq), "PADDUSB_Pq,Qq"},     {0xDD, H(PADDUSW_PqQq), "PADDUSW_Pq,Qq"},
        {0xDF, H(PANDN_PqQq), "PANDN_Pq,Qq"},         {0xE1, H(PSRAW_PqQq), "PSRAW_Pq,Qq"},
        {0xE2, H(PSRAD_PqQq), "PSRAD_Pq,Qq"},         {0xE5, H(PMULHW_PqQq), "PMULHW_Pq,Qq"},
        {0xE8, H(PSUBSB_PqQq), "PSUBSB_Pq,Qq"},       {0xE9, H(PSUBSW_PqQq), "PSUBSW_Pq,Qq"},
        {0xEB, H(POR_PqQq), "POR_Pq,Qq"},             {0xEC, H(PADDSB_PqQq), "PADDSB_Pq,Qq"},
        {0xED, H(PADDSW_PqQq), "PADDSW_Pq,Qq"},       {0xEF, H(PXOR_PqQq), "PXOR_Pq,Qq"},
        {0xF1, H(PSLLW_PqQq), "PSLLW_Pq,Qq"},         {0xF2, H(PSLLD_PqQq), "PSLLD_Pq,Qq"},
        {0xF3, H(PSLLQ_PqQq), "PSLLQ_Pq,Qq"},         {0xF5, H(PMADDWD_PqQq), "PMADDWD_Pq,Qq"},
        {0xF8, H(PSUBB_PqQq), "PSUBB_Pq,Qq"},         {0xF9, H(PSUBW_PqQq), "PSUBW_Pq,Qq"},
        {0xFA, H(PSUBD_PqQq), "PSUBD_Pq,Qq"},         {0xFC, H(PADDB_PqQq), "PADDB_Pq,Qq"},
        {0xFD, H(PADDW_PqQq), "PADDW_Pq,Qq"},         {0xFE, H(PADDD_PqQq), "PADDD_Pq,Qq"}};
    // Each listed row goes to both halves with M. Rows not listed, such as 0F D4h, keep
    // OpcodeError.
    for (const auto& m : mmx) both(T + m.op, M, m.h, m.name);
    // 0F 71h-73h are the MMX shift groups 12-14 with a byte immediate; the 66h variant of 73h is
    // written by xmm_forms.
    grp(T + 0x71, Ib, m_opcode_info_G12_Pq, Ib, m_opcode_info_G12_Pq);
    grp(T + 0x72, Ib, m_opcode_info_G13_Pq, Ib, m_opcode_info_G13_Pq);
    grp(T + 0x73, Ib, m_opcode_info_G14_Pq, Ib, m_opcode_info_G14_Pq);
    both(T + 0x77, 0, H(EMMS), "EMMS");
    both(T + 0xA0, 0, H(PUSH_FS), "PUSH_FS");
    both(T + 0xA1, 0, H(POP_FS), "POP_FS");
    both(T + 0xA2, 0, H(CPUID), "CPUID");
    both(T + 0xA3, M, H(BT_EvGv), "BT_Ev,Gv");
    // SHLD and SHRD each share one handler between the immediate count (A4h/ACh, with Ib) and the
    // CL count (A5h/ADh); only the attribute and the name differ.
    vw(T + 0xA4, M | Ib, H(SHLD_EwGw), "SHLD_Ew,Gw,Ib", M | Ib, H(SHLD_EdGd), "SHLD_Ed,Gd,Ib");
    vw(T + 0xA5, M, H(SHLD_EwGw), "SHLD_Ew,Gw,CL", M, H(SHLD_EdGd), "SHLD_Ed,Gd,CL");
    both(T + 0xA6, 0, H(UndefinedOpcode), "UndefinedOpcode");
    both(T + 0xA7, 0, H(UndefinedOpcode), "UndefinedOpcode");
    both(T + 0xA8, 0, H(PUSH_GS), "PUSH_GS");
    both(T + 0xA9, 0, H(POP_GS), "POP_GS");
    both(T + 0xAA, 0, H(RSM), "RSM");
    both(T + 0xAB, M, H(BTS_EvGv), "BTS_Ev,Gv");
    vw(T + 0xAC, M | Ib, H(SHRD_EwGw), "SHRD_Ew,Gw,Ib", M | Ib, H(SHRD_EdGd), "SHRD_Ed,Gd,Ib");
    vw(T + 0xAD, M, H(SHRD_EwGw), "SHRD_Ew,Gw,CL", M, H(SHRD_EdGd), "SHRD_Ed,Gd,CL");
    vw(T + 0xAF, M, H(IMUL_GwEw), "IMUL_Gw,Ew", M, H(IMUL_GdEd), "IMUL_Gd,Ed");
    both(T + 0xB0, M, H(CMPXCHG_EbGb), "CMPXCHG_Eb,Gb");
    vw(T + 0xB1, M, H(CMPXCHG_EwGw), "CMPXCHG_Ew,Gw", M, H(CMPXCHG_EdGd), "CMPXCHG_Ed,Gd");
    both(T + 0xB2, M, H(LSS_GvMp), "LSS_Gv,Mp");
    both(T + 0xB3, M, H(BTR_EvGv), "BTR_Ev,Gv");
    both(T + 0xB4, M, H(LFS_GvMp), "LFS_Gv,Mp");
    both(T + 0xB5, M, H(LGS_GvMp), "LGS_Gv,Mp");
    vw(T + 0xB6, M, H(MOVZX_GwEb), "MOVZX_Gw,Eb", M, H(MOVZX_GdEb), "MOVZX_Gd,Eb");
    vw(T + 0xB7, M, H(MOVZX_GwEw), "MOVZX_Gw,Ew", M, H(MOVZX_GdEw), "MOVZX_Gd,Ew");
    grp(T + 0xBA, Ib, m_opcode_info_G8_EvIb, Ib, m_opcode_info_G8_EvIb);
    both(T + 0xBB, M, H(BTC_EvGv), "BTC_Ev,Gv");
    both(T + 0xBC, M, H(BSF_GvEv), "BSF_Gv,Ev");
    both(T + 0xBD, M, H(BSR_GvEv), "BSR_Gv,Ev");
    vw(T + 0xBE, M, H(MOVSX_GwEb), "MOVSX_Gw,Eb", M, H(MOVSX_GdEb), "MOVSX_Gd,Eb");
    vw(T + 0xBF, M, H(MOVSX_GwEw), "MOVSX_Gw,Ew", M, H(MOVSX_GdEw), "MOVSX_Gd,Ew");
    both(T + 0xC0, M, H(XADD_EbGb), "XADD_Eb,Gb");
    vw(T + 0xC1, M, H(XADD_EwGw), "XADD_Ew,Gw", M, H(XADD_EdGd), "XADD_Ed,Gd");
    // PINSRW and PEXTRW on MMX registers came with SSE, which this processor does not
    // announce; their 66h XMM forms are in xmm_forms().
    both(T + 0xC4, 0, H(UndefinedOpcode), "UndefinedOpcode");
    both(T + 0xC5, 0, H(UndefinedOpcode), "UndefinedOpcode");
    grp(T + 0xC7, 0, m_opcode_info_G9, 0, m_opcode_info_G9);
    static const ExecutePtr_t bswap[8] = {H(BSWAP_EAX), H(BSWAP_ECX), H(BSWAP_EDX),
                                            H(BSWAP_EBX), H(BSWAP_ESP), H(BSWAP_EBP),
                                            H(BSWAP_ESI), H(BSWAP_EDI)};
    static const char* const bswap_names[8] = {"BSWAP_EAX", "BSWAP_ECX", "BSWAP_EDX", "BSWAP_EBX",
                                               "BSWAP_ESP", "BSWAP_EBP", "BSWAP_ESI", "BSWAP_EDI"};
    // In 0F C8h-CFh the low three bits select the register, and each register has its own handler.
    for (unsigned r = 0; r < 8; ++r) both(T + 0xC8 + r, 0, bswap[r], bswap_names[r]);
}

// The XMM forms of SSE2 that this processor carries out (Vol. 2, Table A-3, rows "66"):
// the moves, the word insert and extract, and group 14. The other 66h forms of MMX
// opcodes stay reserved (the decoder's rule).
void xmm_forms() {
    // xmm bypasses set() and writes XMM_FORMS + op once, with no second operand-size half.
    auto xmm = [](unsigned op, uint16_t attr, ExecutePtr_t h, const char* name,
                  const opcode_info_t* group = nullptr) {
        CCpu::m_opcode_info[CCpu::XMM_FORMS + op] = {attr, h, name, group};
    };
    xmm(0x6E, M, H(MOVD_VdqEd), "MOVD_Vdq,Ed");
    xmm(0x6F, M, H(MOVDQA_VdqWdq), "MOVDQA_Vdq,Wdq");
    // 73h is a group here too: GROUP and Ib with an OpcodeError placeholder and an empty name, the
    // real entries coming from G14_Wdq.
    xmm(0x73, M | GROUP | Ib, H(OpcodeError), "", m_opcode_info_G14_Wdq);
    xmm(0x7E, M, H(MOVD_EdVdq), "MOVD_Ed,Vdq");
    xmm(0x7F, M, H(MOVDQA_WdqVdq), "MOVDQA_Wdq,Vdq");
    // PINSRW reads a 32-bit register or a word of memory (Appendix A's "Ry/Mw").
    xmm(0xC4, M | Ib, H(PINSRW_VdqEdIb), "PINSRW_Vdq,Ry/Mw,Ib");
    xmm(0xC5, M | Ib, H(PEXTRW_GdVdqIb), "PEXTRW_Gd,Wdq,Ib");
}

// The constructor's order matters. The first loop covers the whole array, XMM region included, so
// the second loop must follow it to null the XMM slots; the three map builders run last and
// overwrite these defaults.
struct TableBuilder {
    TableBuilder() {
        for (auto& e : CCpu::m_opcode_info) e = {0, H(OpcodeError), "OpcodeError", nullptr};
        // XMM slots that xmm_forms does not set keep a null handler and a null name, so only its
        // seven slots end up non-null.
        for (unsigned op = 0; op < 256; ++op) CCpu::m_opcode_info[CCpu::XMM_FORMS + op] = {0, nullptr, nullptr, nullptr};
        one_byte_map();
        two_byte_map();
        xmm_forms();
    }
};

}  // namespace

// set() writes indices 0-1023, and xmm() writes XMM_FORMS through XMM_FORMS + 255, the last slots
// of this array.
opcode_info_t CCpu::m_opcode_info[CCpu::XMM_FORMS + 256];
// Its constructor fills the table during this file's static initialization; m_opcode_info is
// defined above it, so within this file the array exists first.
static TableBuilder s_table_builder;
