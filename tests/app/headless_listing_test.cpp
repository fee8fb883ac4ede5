// Listings in the headless driver and zel-trace: every stop names the current
// instruction and the line of the ROM's own nasm listing (written by the firmware
// build beside the image), and a printed trace carries the source line of each
// instruction. The expected lines are looked up in the listing file as a person would.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/trace/trace_print.h"
#include "debugger/listing/listing.h"
#include "support/firmware_run.h"

namespace {

using firmware_run::Result;
using firmware_run::Scratch;

const std::string kLst = std::string(ZEL_BINARY_DIR) + "/firmware/tests/debugger_stops.lst";

// "FILE:N  text" of the first line of the listing file that contains `needle` and
// assembled to bytes (nasm: line number, blank, eight hex digits of offset, blank).
std::string where(const std::string& needle, const std::string& text) {
    std::ifstream in(kLst);
    std::string line;
    const std::regex assembled("^ *[0-9]+ [0-9A-F]{8} .*");
    for (unsigned n = 1; std::getline(in, line); ++n)
        if (line.find(needle) != std::string::npos && std::regex_match(line, assembled))
            return kLst + ":" + std::to_string(n) + "  " + text;
    return "(not in the listing: " + needle + ")";
}

HeadlessOptions options(const Scratch& s) {
    HeadlessOptions o;
    o.config = s.write_vm(firmware_run::image("tests/debugger_stops"));
    o.timeout_seconds = 60;
    o.listings = {kLst + "@0xF0000"};
    return o;
}

TEST(HeadlessListing, EveryKindOfStopNamesTheSourceLine) {
    struct Case {
        const char* name;
        std::function<void(HeadlessOptions&)> set;
        int code;
        std::string lines;
    };
    const Case cases[] = {
        {"breakpoint", [](HeadlessOptions& o) { o.breaks = {"0xF000:0x0100"}; }, EXIT_BREAK,
         "break at 000F0100 F000:0100  inc ax\nlisting " + where("inc ax    ", "inc ax                          ; F000:0100") +
             "\n"},
        {"watch", [](HeadlessOptions& o) { o.watches = {{"0x500", 2}}; }, EXIT_BREAK,
         "watch 00000500 write by 000F0080 F000:0080  mov word ds:[0x0500], 0x1234\nlisting " +
             where("mov word [0x0500]", "mov word [0x0500], 0x1234       ; F000:0080, C7 06 00 05 34 12") + "\n"},
        // The far jump at the reset vector, then cli, xor, mov ss, mov sp: mov ds is next.
        {"limit", [](HeadlessOptions& o) { o.max_instructions = 5; }, EXIT_REACHED,
         "stopped at 000F0008 F000:0008  mov ds, ax\nlisting " + where("mov ds, ax", "mov ds, ax") + "\n"},
        {"halt", [](HeadlessOptions& o) { o.until_halt = true; }, EXIT_REACHED,
         "stopped at 000F0107 F000:0107  jmp 0x000F0105 (-0x0004)\nlisting " + where(" jmp %%h", "jmp %%h") + "\n"},
    };
    for (const Case& c : cases) {
        Scratch s;
        HeadlessOptions o = options(s);
        c.set(o);
        const Result r = firmware_run::run(o);
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.err;
        EXPECT_NE(r.out.find(c.lines), std::string::npos) << c.name << ": expected\n" << c.lines << "in\n" << r.out;
        EXPECT_EQ(r.err.find(kLst), std::string::npos) << r.err;  // no problem reported
    }
}

TEST(HeadlessListing, WithoutACoveringListingOnlyTheInstructionIsNamed) {
    Scratch s;
    HeadlessOptions o = options(s);
    o.listings = {kLst};  // offsets from 0: nothing of the run lies there
    o.max_instructions = 5;
    const Result r = firmware_run::run(o);
    EXPECT_EQ(r.code, EXIT_REACHED) << r.err;
    EXPECT_NE(r.out.find("stopped at 000F0008 F000:0008  mov ds, ax\nsummary "), std::string::npos) << r.out;
}

TEST(HeadlessListing, AListingThatCannotBeUsedIsABadCommandLine) {
    Scratch s;
    const std::string binary = s.dir + "/binary.lst";
    std::ofstream(binary, std::ios::binary) << std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0", 12) << std::string(4000, '\xE8');
    const struct {
        std::string argument;
        const char* why;
    } cases[] = {
        {s.dir + "/missing.lst", "No such file"},
        {binary, "Unable detect listing type"},
        {kLst + "@0xF000:zz", "is not an address"},
    };
    for (const auto& c : cases) {
        HeadlessOptions o = options(s);
        o.listings = {c.argument};
        const Result r = firmware_run::run(o);
        EXPECT_EQ(r.code, EXIT_USAGE) << c.argument;
        EXPECT_NE(r.err.find("--listing " + c.argument + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    }
}

TEST(TraceListing, EachTracedInstructionCarriesItsSourceLine) {
    Scratch s;
    HeadlessOptions o = options(s);
    o.until_post = 0xAA;
    o.trace = s.dir + "/stops.trc";
    ASSERT_EQ(firmware_run::run(o).code, EXIT_REACHED);
    CListingSet listings;
    std::string error;
    ASSERT_TRUE(listings.add(kLst + "@0xF0000", &error)) << error;
    FILE* in = fopen(o.trace.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    FILE* out = tmpfile();
    print_trace(in, out, TraceCodeSize::Follow, &listings);
    fclose(in);
    const std::string text = firmware_run::read_text(out);
    fclose(out);
    std::istringstream lines(text);
    std::string line;
    unsigned annotated = 0, total = 0;
    while (std::getline(lines, line)) {
        ++total;
        if (line.find("  ; " + kLst + ":") != std::string::npos) ++annotated;
    }
    // Only the far jump at FFFFFFF0 lies outside the F segment's listing.
    EXPECT_EQ(annotated + 1, total) << text.substr(0, 600);
    const size_t inc = text.find("\n000F0100  40 ");
    ASSERT_NE(inc, std::string::npos);
    const std::string inc_line = text.substr(inc + 1, text.find('\n', inc + 1) - inc - 1);
    EXPECT_EQ(inc_line.substr(inc_line.find("  ; ") + 4), where("inc ax    ", "inc ax                          ; F000:0100"));
}

}  // namespace

namespace {

// A panic stop names the instruction that was executing when it came, here through a
// hand-written IDA listing of code at the reset vector: MOV DX,FFF1h; OUT DX,AL (a
// request for single-step mode: the debug manager panics); HLT.
TEST(HeadlessListing, APanicStopNamesItsSourceLine) {
    Scratch s;
    std::vector<char> rom(0x40000, static_cast<char>(0x90));
    const char code[] = {'\xBA', '\xF1', '\xFF', '\xEE', '\xFA', '\xF4'};
    std::copy(std::begin(code), std::end(code), rom.begin() + 0x3FFF0);
    const std::string image = s.dir + "/panic.bin";
    std::ofstream(image, std::ios::binary).write(rom.data(), static_cast<std::streamsize>(rom.size()));
    const std::string lst = s.dir + "/panic.lst";
    std::ofstream(lst) << "; This file is generated by The Interactive Disassembler (IDA)\n"
                          "seg000:FFFFFFF0 reset:\n"
                          "seg000:FFFFFFF0                 mov     dx, 0FFF1h\n"
                          "seg000:FFFFFFF3                 out     dx, al    ; single step, please\n"
                          "seg000:FFFFFFF4                 cli\n"
                          "seg000:FFFFFFF5                 hlt\n";
    HeadlessOptions o;
    o.config = s.write_vm(image);
    o.timeout_seconds = 60;
    o.listings = {lst};
    const Result r = firmware_run::run(o);
    EXPECT_EQ(r.code, EXIT_PANIC) << r.err;
    EXPECT_NE(r.out.find("panic at FFFFFFF3 F000:FFF3  out dx, al\nlisting " + lst +
                         ":4  seg000:FFFFFFF3                 out     dx, al    ; single step, please\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
