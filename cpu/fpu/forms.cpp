// The x87 forms of the escape opcodes D8h-DFh by ModRM, named like the opcode table's
// entries (mnemonic, then operands: STi, ST0, Mw/Md/Mq for 16-, 32-, 64-bit memory,
// Mt for 80-bit memory, M for the environment and save images). Layout: Intel SDM
// Vol. 2, Appendix A.4 (escape opcode maps, tables ).
#include "cpu/fpu/fpu.h"

namespace {

// Memory forms by opcode (D8-DF) and ModRM reg.
const char* const kMemory[8][8] = {
    {"FADD_Md", "FMUL_Md", "FCOM_Md", "FCOMP_Md", "FSUB_Md", "FSUBR_Md", "FDIV_Md", "FDIVR_Md"},
    {"FLD_Md", nullptr, "FST_Md", "FSTP_Md", "FLDENV_M", "FLDCW_Mw", "FNSTENV_M", "FNSTCW_Mw"},
    {"FIADD_Md", "FIMUL_Md", "FICOM_Md", "FICOMP_Md", "FISUB_Md", "FISUBR_Md", "FIDIV_Md", "FIDIVR_Md"},
    {"FILD_Md", nullptr, "FIST_Md", "FISTP_Md", nullptr, "FLD_Mt", nullptr, "FSTP_Mt"},
    {"FADD_Mq", "FMUL_Mq", "FCOM_Mq", "FCOMP_Mq", "FSUB_Mq", "FSUBR_Mq", "FDIV_Mq", "FDIVR_Mq"},
    {"FLD_Mq", nullptr, "FST_Mq", "FSTP_Mq", "FRSTOR_M", nullptr, "FNSAVE_M", "FNSTSW_Mw"},
    {"FIADD_Mw", "FIMUL_Mw", "FICOM_Mw", "FICOMP_Mw", "FISUB_Mw", "FISUBR_Mw", "FIDIV_Mw", "FIDIVR_Mw"},
    {"FILD_Mw", nullptr, "FIST_Mw", "FISTP_Mw", "FBLD_Mt", "FILD_Mq", "FBSTP_Mt", "FISTP_Mq"},
};

// Register forms whose name does not depend on the r/m field (null: see below).
const char* const kRegister[8][8] = {
    {"FADD_ST0,STi", "FMUL_ST0,STi", "FCOM_STi", "FCOMP_STi", "FSUB_ST0,STi", "FSUBR_ST0,STi", "FDIV_ST0,STi",
     "FDIVR_ST0,STi"},
    {"FLD_STi", "FXCH_STi", nullptr, "FSTP_STi", nullptr, nullptr, nullptr, nullptr},
    {"FCMOVB_ST0,STi", "FCMOVE_ST0,STi", "FCMOVBE_ST0,STi", "FCMOVU_ST0,STi", nullptr, nullptr, nullptr, nullptr},
    {"FCMOVNB_ST0,STi", "FCMOVNE_ST0,STi", "FCMOVNBE_ST0,STi", "FCMOVNU_ST0,STi", nullptr, "FUCOMI_ST0,STi",
     "FCOMI_ST0,STi", nullptr},
    {"FADD_STi,ST0", "FMUL_STi,ST0", "FCOM_STi", "FCOMP_STi", "FSUBR_STi,ST0", "FSUB_STi,ST0", "FDIVR_STi,ST0",
     "FDIV_STi,ST0"},
    {"FFREE_STi", "FXCH_STi", "FST_STi", "FSTP_STi", "FUCOM_STi", "FUCOMP_STi", nullptr, nullptr},
    {"FADDP_STi,ST0", "FMULP_STi,ST0", "FCOMP_STi", nullptr, "FSUBRP_STi,ST0", "FSUBP_STi,ST0", "FDIVRP_STi,ST0",
     "FDIVP_STi,ST0"},
    {"FFREEP_STi", "FXCH_STi", "FSTP_STi", "FSTP_STi", nullptr, "FUCOMIP_ST0,STi", "FCOMIP_ST0,STi", nullptr},
};

// D9 E0-FF by the low five bits of the ModRM byte.
const char* const kD9Group[32] = {
    "FCHS",  "FABS",    "",      "",       "FTST",    "FXAM",   "",      "",
    "FLD1",  "FLDL2T",  "FLDL2E", "FLDPI", "FLDLG2",  "FLDLN2", "FLDZ",  "",
    "F2XM1", "FYL2X",   "FPTAN", "FPATAN", "FXTRACT", "FPREM1", "FDECSTP", "FINCSTP",
    "FPREM", "FYL2XP1", "FSQRT", "FSINCOS", "FRNDINT", "FSCALE", "FSIN",   "FCOS",
};

const char* const kDbE0[8] = {"FNENI", "FNDISI", "FNCLEX", "FNINIT", "FNSETPM", "", "", ""};

}  // namespace

const char* fpu_form_name(unsigned opcode, unsigned modrm) {
    if (opcode < 0xD8 || opcode > 0xDF) return nullptr;
    const unsigned row = opcode - 0xD8;
    const unsigned reg = (modrm >> 3) & 7;
    if (modrm < 0xC0) return kMemory[row][reg];
    if (const char* name = kRegister[row][reg]) return name;
    const char* name = nullptr;
    switch (opcode) {
    case 0xD9:
        if (modrm == 0xD0) name = "FNOP";
        if (modrm >= 0xE0) name = kD9Group[modrm - 0xE0];
        break;
    case 0xDA:
        if (modrm == 0xE9) name = "FUCOMPP";
        break;
    case 0xDB:
        if (reg == 4) name = kDbE0[modrm & 7];
        break;
    case 0xDE:
        if (modrm == 0xD9) name = "FCOMPP";
        break;
    case 0xDF:
        if (modrm == 0xE0) name = "FNSTSW_AX";
        break;
    default: break;
    }
    return name && *name ? name : nullptr;
}
