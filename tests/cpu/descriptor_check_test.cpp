// Descriptor checks of segment loads and far jumps as a table: selector, descriptor,
// CPL, and the exception and error code expected (Intel SDM Vol. 2B, "MOV" (segment
// register forms), Vol. 2A, "JMP", and Vol. 3A, 5.5-5.8).
#include "pm_rig.h"

using namespace pm_rig;

namespace {

// Marks a row that must run without any exception: check() then requires the delivered list to be
// empty.
constexpr int NONE = -1;

// One table row: the code runs at the given CPL with the selector in EAX, after the descriptor at
// FREE is written from lo and hi; vector and error are the exception and error code expected.
struct Case {
    const char* what;
    std::vector<uint8_t> code;
    uint16_t selector;  // in EAX
    uint32_t lo, hi;    // the descriptor at FREE (30h); 0, 0 = none
    unsigned cpl;
    int vector;
    uint32_t error;
};

class DescriptorChecks : public PmRig {
protected:
    // Clears events and panics first so delivered() sees only this row, then sets CPL, the
    // descriptor and EAX before running, since run() executes the code with whatever state these
    // left.
    void check(const Case& c) {
        SCOPED_TRACE(c.what);
        dbg.events.clear();
        dbg.panics.clear();
        at_cpl(c.cpl);
        desc(FREE, c.lo, c.hi);
        cpu->EAX = c.selector;
        run(c.code);
        const std::vector<uint32_t> v = delivered();
        if (c.vector == NONE) {
            EXPECT_TRUE(v.empty()) << "vector " << (v.empty() ? 0 : v[0]);
        } else {
            ASSERT_EQ(v.size(), 1u);
            EXPECT_EQ(v[0], unsigned(c.vector));
            EXPECT_EQ(error_code(), c.error);
            // With an error code on the handler's stack, the dword above it is the saved EIP; it
            // must equal CODE, where the instruction was placed, not the address after it.
            EXPECT_EQ(get32(cpu->ESP + 4), CODE) << "the faulting instruction is restarted";
        }
    }
};

const std::vector<uint8_t> MOV_DS_AX = {0x8E, 0xD8};
const std::vector<uint8_t> MOV_SS_AX = {0x8E, 0xD0};
// 30h and 33h name the same GDT entry (index 6) with RPL 0 and RPL 3, so a row can vary the RPL
// while keeping one descriptor.
const std::vector<uint8_t> JMP_FAR_30 = {0xEA, 0x00, 0x20, 0x00, 0x00, 0x30, 0x00};  // jmp 30h:2000h
const std::vector<uint8_t> JMP_FAR_33 = {0xEA, 0x00, 0x20, 0x00, 0x00, 0x33, 0x00};  // jmp 33h:2000h

}  // namespace

// Error codes drop the RPL bits but keep TI: selector 33h reports 30h, while the LDT selector 34h
// reports 34h. A missing segment gives vector 11; the other failures give 13.
TEST_F(DescriptorChecks, DataSegmentLoads) {
    const Case cases[] = {
        {"beyond the GDT limit", MOV_DS_AX, 0x0100, 0, 0, 0, 13, 0x100},
        {"LDT selector without an LDT", MOV_DS_AX, 0x0034, 0, 0, 0, 13, 0x34},
        {"system descriptor", MOV_DS_AX, 0x30, 0x0000FFFF, 0x00008200, 0, 13, 0x30},
        {"execute-only code", MOV_DS_AX, 0x30, 0x0000FFFF, hi(0x98), 0, 13, 0x30},
        {"readable code, DPL 0 at CPL 3", MOV_DS_AX, 0x33, 0x0000FFFF, hi(0x9A), 3, 13, 0x30},
        {"conforming readable code, DPL 0 at CPL 3", MOV_DS_AX, 0x33, 0x0000FFFF, hi(0x9E), 3, NONE, 0},
        {"data DPL 0 at CPL 3", MOV_DS_AX, 0x33, 0x0000FFFF, hi(0x92), 3, 13, 0x30},
        {"data DPL 0 with RPL 3 at CPL 0", MOV_DS_AX, 0x33, 0x0000FFFF, hi(0x92), 0, 13, 0x30},
        {"data DPL 3 with RPL 3 at CPL 0", MOV_DS_AX, 0x33, 0x0000FFFF, hi(0xF2), 0, NONE, 0},
        {"read-only data", MOV_DS_AX, 0x30, 0x0000FFFF, hi(0x90), 0, NONE, 0},
        {"data not present", MOV_DS_AX, 0x30, 0x0000FFFF, hi(0x12), 0, 11, 0x30},
    };
    for (const Case& c : cases) check(c);
}

// Unlike DS, a null selector faults here, and a missing stack segment raises vector 12 instead of
// 11.
TEST_F(DescriptorChecks, StackSegmentLoads) {
    const Case cases[] = {
        {"null selector", MOV_SS_AX, 0x0000, 0, 0, 0, 13, 0},
        {"beyond the GDT limit", MOV_SS_AX, 0x0100, 0, 0, 0, 13, 0x100},
        {"RPL differs from CPL", MOV_SS_AX, 0x33, 0x0000FFFF, hi(0xF2), 0, 13, 0x30},
        {"read-only data", MOV_SS_AX, 0x30, 0x0000FFFF, hi(0x90), 0, 13, 0x30},
        {"code", MOV_SS_AX, 0x30, 0x0000FFFF, hi(0x9A), 0, 13, 0x30},
        {"DPL differs from CPL", MOV_SS_AX, 0x30, 0x0000FFFF, hi(0xF2), 0, 13, 0x30},
        {"not present", MOV_SS_AX, 0x30, 0x0000FFFF, hi(0x12), 0, 12, 0x30},
        {"writable data at CPL 3", MOV_SS_AX, 0x33, 0x0000FFFF, hi(0xF2), 3, NONE, 0},
    };
    for (const Case& c : cases) check(c);
}

// In the call-gate rows, lo holds the target selector CODE0 in its upper half and the offset 3000h
// in its lower half. The byte-granular row has limit FFFh, below the 2000h offset, and reports
// error code 0.
TEST_F(DescriptorChecks, FarJumps) {
    const Case cases[] = {
        {"to data", JMP_FAR_30, 0, 0x0000FFFF, hi(0x92), 0, 13, 0x30},
        {"non-conforming code of another level", JMP_FAR_33, 0, 0x0000FFFF, hi(0x9A), 3, 13, 0x30},
        {"RPL above CPL", JMP_FAR_33, 0, 0x0000FFFF, hi(0x9A), 0, 13, 0x30},
        {"conforming code with DPL above CPL", JMP_FAR_30, 0, 0x0000FFFF, hi(0xFE), 0, 13, 0x30},
        {"conforming code with DPL below CPL", JMP_FAR_33, 0, 0x0000FFFF, hi(0x9E), 3, NONE, 0},
        {"code not present", JMP_FAR_30, 0, 0x0000FFFF, hi(0x1A), 0, 11, 0x30},
        {"offset beyond a byte-granular limit", JMP_FAR_30, 0, 0x00000FFF, hi(0x9A, 0x4) & ~0xF0000u, 0, 13,
         0},
        {"LDT descriptor", JMP_FAR_30, 0, 0x0000FFFF, 0x00008200, 0, 13, 0x30},
        // Call gate (type 12) to CODE0:3000h.
        {"call gate of DPL 0 from CPL 3", JMP_FAR_33, 0, (CODE0 << 16) | 0x3000, 0x00008C00, 3, 13, 0x30},
        {"call gate to the same level", JMP_FAR_30, 0, (CODE0 << 16) | 0x3000, 0x00008C00, 0, NONE, 0},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(DescriptorChecks, SuccessfulLoadsSetTheAccessedBitAndTheCache) {
    desc(FREE, 0x0000FFFF, hi(0x93));  // accessed already: still written back
    cpu->EAX = FREE;
    // Clears the accessed bit in memory, so the 100h check below shows that the load itself set
    // it.
    put32(GDT + FREE + 4, hi(0x92));
    run(MOV_DS_AX);
    EXPECT_TRUE(delivered().empty());
    EXPECT_EQ(get32(GDT + FREE + 4) & 0x100, 0x100u);
    EXPECT_EQ(cpu->sregs[SEG_REG_DS].selector.value, FREE);
    EXPECT_EQ(cpu->sregs[SEG_REG_DS].cache.byte_limit, 0xFFFFFFFFu);

    // A null selector loads and leaves DS unusable; the next access through it faults.
    cpu->EAX = 0;
    run(MOV_DS_AX);
    EXPECT_TRUE(delivered().empty());
    EXPECT_EQ(cpu->sregs[SEG_REG_DS].cache.valid, 0u);
    // DS now holds the null selector, so this access must raise vector 13 with error code 0.
    run({0x8B, 0x05, 0x00, 0x00, 0x01, 0x00});  // mov eax, [10000h]
    ASSERT_EQ(delivered().size(), 1u);
    EXPECT_EQ(delivered()[0], 13u);
    EXPECT_EQ(error_code(), 0u);
}

// Jumping to conforming code at CPL 3 must keep CPL 3 and keep the selector's RPL, leaving CS at
// 33h instead of 30h.
TEST_F(DescriptorChecks, JumpTargetKeepsCplThroughConformingCode) {
    at_cpl(3);
    desc(FREE, 0x0000FFFF, hi(0x9E));
    run(JMP_FAR_33);
    EXPECT_EQ(cpu->EIP, 0x2000u);
    EXPECT_EQ(cpu->CPL(), 3u);
    EXPECT_EQ(cpu->sregs[SEG_REG_CS].selector.value, 0x33u);
}
