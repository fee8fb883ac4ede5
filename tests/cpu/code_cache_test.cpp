// The decoded-instruction cache against code that changes after it was decoded, and
// the processor's report filter: which events reach the debug manager once a CPU
// debugger has said what it needs.
#include "cpu_rig.h"

namespace {

constexpr uint32_t CODE = 0x10000;  // 1000:0000

class CodeCache : public CpuRig {
protected:
    void program(const std::vector<uint8_t>& code) {
        dbg.events.clear();
        real_mode_at(0x1000, 0);
        load(CODE, code);
    }
};

// MOV [1005h], BL rewrites the immediate of the MOV AL just ahead; three passes with
// BL = 1, 2, 3 add up in AH. The second and third passes find the MOV AL decoded.
const std::vector<uint8_t> kPatchAhead = {
    0x2E, 0x88, 0x1E, 0x06, 0x00,  // 0000: mov [cs:0006h], bl
    0xB0, 0x00,                    // 0005: mov al, 0
    0x00, 0xC4,                    // 0007: add ah, al
    0xFE, 0xC3,                    // 0009: inc bl
    0x80, 0xFB, 0x04,              // 000B: cmp bl, 4
    0x75, 0xF0,                    // 000E: jne 0000
    0xF4,                          // 0010: hlt
};

TEST_F(CodeCache, InstructionRewrittenJustAheadRunsAsWritten) {
    program(kPatchAhead);
    cpu->EBX = 1;
    cpu->EAX = 0;
    run_to_halt();
    EXPECT_EQ((cpu->EAX >> 8) & 0xFF, 6u);
}

TEST_F(CodeCache, CodeChangedBetweenSlicesRunsAsChanged) {
    program({0xB0, 0x11, 0xEB, 0xFC});  // mov al, 11h ; jmp 0000
    cpu->cpu_mode = EXEC_RUN;
    cpu->multiStep(10);
    EXPECT_EQ(cpu->EAX & 0xFF, 0x11u);
    *bus.at(CODE + 1) = 0x22;  // from outside the processor, as a debugger or DMA would
    cpu->multiStep(10);
    EXPECT_EQ(cpu->EAX & 0xFF, 0x22u);
}

TEST_F(CodeCache, SameBytesUnderAnotherCodeSizeDecodeAgain) {
    // B8 34 12 78 56: mov ax, 1234h (3 bytes) in 16-bit code, mov eax, 56781234h in 32-bit.
    program({0xB8, 0x34, 0x12, 0x78, 0x56, 0xF4});
    step(1);
    EXPECT_EQ(cpu->EIP, 3u);
    EXPECT_EQ(cpu->EAX & 0xFFFF, 0x1234u);
    cpu->sregs[SEG_REG_CS].cache.d_b = 1;
    cpu->EIP = 0;
    cpu->bytesleft = 0;
    cpu->need_decode = 1;
    step(1);
    EXPECT_EQ(cpu->EIP, 5u);
    EXPECT_EQ(cpu->EAX, 0x56781234u);
}

// Without a subscription every event is sent; with one, only those asked for and the
// decodes at marked addresses (and every decode while single-stepping).
TEST_F(CodeCache, ReportFilterSendsWhatTheDebuggerAskedFor) {
    const std::vector<uint8_t> loop = {0xA1, 0x00, 0x20, 0xE6, 0x80, 0xEB, 0xF9};  // mov ax,[2000h]; out 80h,al; jmp
    program(loop);
    cpu->cpu_mode = EXEC_RUN;
    cpu->multiStep(3);  // six instructions
    EXPECT_EQ(dbg.count(CPU_EVENT_DECODED), 6u);
    EXPECT_EQ(dbg.count(CPU_EVENT_EXECUTED), 6u);
    EXPECT_EQ(dbg.count(CPU_EVENT_VREAD), 2u);
    EXPECT_EQ(dbg.count(CPU_EVENT_PORT_OUT), 2u);
    EXPECT_EQ(dbg.count(CPU_EVENT_NEAR_TRANSFER), 2u);

    CpuDecodeWatch watch;
    watch.clear();
    watch.mark(CODE + 3);  // the OUT
    cpu->set_debug_watch(1u << CPU_EVENT_PORT_OUT, &watch);
    dbg.events.clear();
    cpu->multiStep(3);
    EXPECT_EQ(dbg.count(CPU_EVENT_DECODED), 2u);
    EXPECT_EQ(dbg.count(CPU_EVENT_PORT_OUT), 2u);
    EXPECT_EQ(dbg.events.size(), 4u);
    for (const auto& e : dbg.events) {
        if (e.event == CPU_EVENT_DECODED) {
            EXPECT_EQ(e.w0, CODE + 3);
        }
    }

    watch.clear();
    cpu->debug_watch_changed();
    dbg.events.clear();
    cpu->multiStep(3);
    EXPECT_EQ(dbg.events.size(), 2u);  // the two port writes only
    EXPECT_EQ(cpu->decoded_linear, CODE + 5);  // the log's prefix follows all the same

    cpu->cpu_mode = EXEC_STEP;
    dbg.events.clear();
    cpu->multiStep(1);
    EXPECT_EQ(dbg.count(CPU_EVENT_DECODED), 1u);
}

}  // namespace
