// The debugger in the headless driver: a firmware ROM stops at a --break address and
// at a --watch'ed access with the instruction named, bad expressions are refused with
// exit 2, the configuration keeps only its own breakpoints, and the trace of the demo
// BIOS prints from the reset vector.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/trace/trace_print.h"
#include "support/firmware_run.h"

namespace {

using firmware_run::Result;
using firmware_run::Scratch;

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

HeadlessOptions options(const Scratch& s, const std::string& extra = "") {
    HeadlessOptions o;
    o.config = s.write_vm(firmware_run::image("tests/debugger_stops"), extra);
    o.until_post = 0xAA;
    o.timeout_seconds = 60;
    return o;
}

TEST(HeadlessDebugger, BreakStopsBeforeTheInstruction) {
    Scratch s;
    HeadlessOptions o = options(s);
    o.breaks = {"0xF000:0x0100"};
    const Result r = firmware_run::run(o);
    EXPECT_EQ(r.code, EXIT_BREAK) << r.err;
    EXPECT_NE(r.out.find("POST 43h\nbreak at 000F0100 F000:0100  inc ax\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("EAX="), std::string::npos) << r.out;  // the register dump
    EXPECT_EQ(r.out.find("POST AAh"), std::string::npos);
    EXPECT_NE(r.out.find("summary reason=breakpoint "), std::string::npos) << r.out;
    // The command line's breakpoint is not written into the configuration.
    EXPECT_EQ(slurp(o.config).find("breakpoints"), std::string::npos);
}

// Close to an instruction limit the driver steps one instruction at a time, where the
// run loop checks no breakpoint; the driver does.
TEST(HeadlessDebugger, BreakStopsWhileSteppingToAnInstructionLimit) {
    Scratch s;
    HeadlessOptions o = options(s);
    o.max_instructions = 100;
    o.breaks = {"0xF0100"};
    const Result r = firmware_run::run(o);
    EXPECT_EQ(r.code, EXIT_BREAK) << r.err;
    EXPECT_NE(r.out.find("break at 000F0100 F000:0100  inc ax\n"), std::string::npos) << r.out;
}

TEST(HeadlessDebugger, WatchNamesTheAccessAndTheInstruction) {
    struct Case {
        HeadlessOptions::Watch watch;
        const char* line;
    };
    const Case cases[] = {
        {{"0x500", 2}, "watch 00000500 write by 000F0080 F000:0080  mov word ds:[0x0500], 0x1234\n"},
        {{"0:0x600", 1}, "watch 00000600 read by 000F0090 F000:0090  mov bx, word ds:[0x0600]\n"},
        {{"0x600", 3}, "watch 00000600 read by 000F0090 F000:0090  mov bx, word ds:[0x0600]\n"},
    };
    for (const Case& c : cases) {
        Scratch s;
        HeadlessOptions o = options(s);
        o.watches = {c.watch};
        const Result r = firmware_run::run(o);
        EXPECT_EQ(r.code, EXIT_BREAK) << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("summary reason=watch "), std::string::npos) << r.out;
    }
    // A write-only watch on the read address never stops the run.
    Scratch s;
    HeadlessOptions o = options(s);
    o.watches = {{"0x600", 2}};
    EXPECT_EQ(firmware_run::run(o).code, EXIT_REACHED);
}

TEST(HeadlessDebugger, ConfiguredBreakpointsActToo) {
    Scratch s;
    HeadlessOptions o = options(s, "[breakpoints]\ncpu.exec=000F0100|\ncpu.data=\n");
    const Result r = firmware_run::run(o);
    EXPECT_EQ(r.code, EXIT_BREAK) << r.err;
    EXPECT_NE(r.out.find("break at 000F0100 F000:0100  inc ax\n"), std::string::npos) << r.out;
    EXPECT_NE(slurp(o.config).find("cpu.exec=000F0100|"), std::string::npos);
}

TEST(HeadlessDebugger, BadExpressionsAreRefusedWithTheirText) {
    for (const char* text : {"F000:0100", "1/0", "int eax", "es:1:2"}) {
        Scratch s;
        HeadlessOptions o = options(s);
        o.breaks = {text};
        const Result r = firmware_run::run(o);
        EXPECT_EQ(r.code, EXIT_USAGE) << text;
        EXPECT_NE(r.err.find(std::string("--break: cannot evaluate the address expression '") + text + "'"),
                  std::string::npos)
            << r.err;
    }
}

TEST(HeadlessDebugger, TraceOfTheDemoBiosStartsAtTheResetVector) {
    Scratch s;
    HeadlessOptions o;
    o.config = s.write_vm(firmware_run::image("demo/demo_bios"));
    o.max_instructions = 200;
    o.trace = s.dir + "/demo.trc";
    const Result r = firmware_run::run(o);
    ASSERT_EQ(r.code, EXIT_REACHED) << r.err;
    FILE* in = fopen(o.trace.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    FILE* out = tmpfile();
    const TracePrintResult printed = print_trace(in, out, TraceCodeSize::Follow);
    fclose(in);
    const std::string text = firmware_run::read_text(out);
    fclose(out);
    EXPECT_EQ(printed.partial_bytes, 0u);
    EXPECT_GE(printed.records, 200u);
    // JMP F000:xxxx at the reset vector, then the code it reaches.
    EXPECT_EQ(text.rfind("FFFFFFF0  EA ", 0), 0u) << text.substr(0, 200);
    EXPECT_NE(text.find("jmp 0xF000:0x"), std::string::npos);
    EXPECT_NE(text.find("\n000F"), std::string::npos);

    // A trace file that cannot be created is reported and the run goes on.
    o.trace = s.dir + "/no/such/dir/t.trc";
    const Result r2 = firmware_run::run(o);
    EXPECT_EQ(r2.code, EXIT_REACHED);
    EXPECT_NE(r2.err.find("cannot create the trace file"), std::string::npos) << r2.err;
}

}  // namespace

namespace {

// The record has no code-size bit: the printer keeps the size of the instruction
// before unless only the other size decodes the record's bytes exactly.
TEST(TracePrint, CodeSizeFollowsTheRecords) {
    struct Case {
        bool before32;
        std::vector<uint8_t> bytes;
        bool after32;
        const char* line;
    };
    const Case cases[] = {
        {false, {0xB8, 0x34, 0x12, 0x78, 0x56}, true,
         "000F1000  B8 34 12 78 56                                mov eax, 0x56781234"},
        // Both sizes explain zeros after an instruction: the size before is kept.
        {true, {0xB8, 0x34, 0x12}, true, "000F1000  B8 34 12 00 00                                mov eax, 0x00001234"},
        {true, {0x66, 0xB8, 0x34, 0x12, 0x78, 0x56}, false,
         "000F1000  66 B8 34 12 78 56                             mov eax, 0x56781234"},
        {true, {0xEB, 0xFE}, true, "000F1000  EB FE                                         jmp 0x000F1000 (-0x00000002)"},
        {false, {0xEB, 0xFE}, false, "000F1000  EB FE                                         jmp 0x000F1000 (-0x0002)"},
    };
    for (const Case& c : cases) {
        uint8_t record[20] = {0x00, 0x10, 0x0F, 0x00};
        std::copy(c.bytes.begin(), c.bytes.end(), record + 4);
        bool is_32 = c.before32;
        EXPECT_EQ(trace_line(record, &is_32, true), c.line);
        EXPECT_EQ(is_32, c.after32);
    }
    uint8_t record[20] = {0x00, 0x10, 0x0F, 0x00, 0xB8, 0x34, 0x12, 0x78, 0x56};
    bool fixed16 = false;
    EXPECT_EQ(trace_line(record, &fixed16, false),
              "000F1000  B8 34 12                                      mov ax, 0x1234");
    EXPECT_FALSE(fixed16);
}

}  // namespace
