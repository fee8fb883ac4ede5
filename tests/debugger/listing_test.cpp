// Listing files: nasm's listings of our own firmware (checked byte for byte against
// the images nasm assembled with them), hand-written IDA, TASM and MASM listings with
// their awkward lines, and input that is not a listing at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "debugger/listing/listing.h"
#include "debugger/listing/mem_listing.h"

namespace {

const std::string kFixtures = std::string(ZEL_SOURCE_DIR) + "/tests/debugger/listings/";
const std::string kDemoLst = std::string(ZEL_BINARY_DIR) + "/firmware/demo/demo_bios.lst";
const std::string kDemoBin = std::string(ZEL_BINARY_DIR) + "/firmware/demo/demo_bios.bin";

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string temp_path(const std::string& name) {
    return std::string(ZEL_BINARY_DIR) + "/tests/debugger/" + name + "." + std::to_string(getpid());
}

struct TempFile {
    explicit TempFile(const std::string& name, const std::string& content = {}) : path(temp_path(name)) {
        std::ofstream(path, std::ios::binary) << content;
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
};

long line_with(const CListing& l, const std::string& text) {
    for (size_t i = 0; i < l.line_count(); ++i)
        if (l.text(i).find(text) != std::string::npos) return static_cast<long>(i);
    return -1;
}

}  // namespace

// The demo BIOS's own listing: every line that names an offset holds exactly the bytes
// the image has there (the F segment is the last 64 KiB of the 256 KiB image), so the
// listing's addresses, moved to F0000h, are where the processor runs each line.
TEST(NasmListing, DemoBiosLinesMatchTheAssembledImage) {
    ASSERT_EQ(CListing::detect(kDemoLst), ListingType::Nasm);
    CListing l;
    std::string error;
    ASSERT_GT(l.load(kDemoLst, ListingType::Unknown, &error), 1000) << error;
    EXPECT_TRUE(l.problems().empty()) << l.problems()[0].text;
    EXPECT_EQ(l.type_name(), std::string("NASM"));
    EXPECT_EQ(l.load_address(), 0u);
    ASSERT_TRUE(l.set_load_address(0xF0000));
    const std::string image = read_file(kDemoBin);
    ASSERT_EQ(image.size(), 0x40000u);
    unsigned checked = 0;
    for (size_t i = 0; i < l.line_count(); ++i) {
        const std::string t = l.text(i);
        uint32_t offset;
        if (!CListing::nasm_line_address(t, &offset)) continue;
        EXPECT_EQ(l.line_address(i), 0xF0000 + offset) << t;
        // The bytes column: pairs of hex digits; [..] and (..) mark relocated values.
        std::string bytes;
        for (size_t k = 16; k < 34 && k < t.size(); ++k)
            if (std::isxdigit(static_cast<unsigned char>(t[k]))) bytes += t[k];
        for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
            const unsigned value = std::stoul(bytes.substr(k, 2), nullptr, 16);
            ASSERT_EQ(static_cast<uint8_t>(image[0x30000 + offset + k / 2]), value) << "line " << l.file_line(i) << ": " << t;
            ++checked;
        }
    }
    EXPECT_GT(checked, 3000u);

    // The reset vector's far jump and the first instruction, with the labels and
    // macro lines before them.
    const long cli = l.line_of(0xF0000);
    ASSERT_GE(cli, 0);
    EXPECT_EQ(l.source_text(static_cast<size_t>(cli)), "cli");
    EXPECT_EQ(l.kind_at(0xF0000), 'c');
    const long start = line_with(l, "start:");
    EXPECT_EQ(l.line_address(static_cast<size_t>(start)), 0xF0000u);
    const long jump = l.line_of(0xFFFF0);
    ASSERT_GE(jump, 0);
    EXPECT_EQ(l.source_text(static_cast<size_t>(jump)), "jmp 0xF000:%1");
    // A macro's call line belongs to the first instruction it expands to.
    const long call = line_with(l, "postlog 0x01");
    ASSERT_GE(call, 0);
    EXPECT_EQ(l.source_text(static_cast<size_t>(l.line_of(l.line_address(static_cast<size_t>(call))))), "mov al, %1");
    // Strings are data, their continuation lines too; the padding carries no address.
    const long banner = line_with(l, "banner:");
    ASSERT_GE(banner, 0);
    EXPECT_EQ(l.kind_at(l.line_address(static_cast<size_t>(banner))), 'd');
    EXPECT_EQ(l.kind_at(l.line_address(static_cast<size_t>(banner)) + 9), 'd');
    EXPECT_EQ(line_with(l, "FF<rep F074h>") >= 0, true);
    EXPECT_LT(l.line_of(0xF0F7C), 0);
    EXPECT_LT(l.code_lines(), l.line_count());
    EXPECT_EQ(l.coverage_text().substr(0, 2), "0/");
}

TEST(NasmListing, EveryTestRomListingLoadsWithoutProblems) {
    const char* roms[] = {"cpu_basic", "debugger_stops", "pm_switch", "smm_apm", "vga_text"};
    for (const char* rom : roms) {
        CListing l;
        const std::string path = std::string(ZEL_BINARY_DIR) + "/firmware/tests/" + rom + ".lst";
        std::string error;
        ASSERT_GT(l.load(path, ListingType::Unknown, &error), 10) << path << ": " << error;
        EXPECT_EQ(l.type(), ListingType::Nasm) << path;
        EXPECT_TRUE(l.problems().empty()) << path;
        EXPECT_GT(l.code_lines(), 10u) << path;
    }
}

TEST(TasmListing, AddressColumnsTabsMacrosAndLongLines) {
    const std::string path = kFixtures + "boot_tasm.lst";
    ASSERT_EQ(CListing::detect(path), ListingType::Tasm);
    CListing l;
    ASSERT_EQ(l.load(path), 31);  // 30 lines and the empty one after the last line feed
    EXPECT_TRUE(l.problems().empty());
    EXPECT_EQ(l.load_address(), 0u);
    EXPECT_EQ(l.end_address(), 0x14u);
    struct Case {
        uint32_t address;
        const char* text;
        char kind;
    } cases[] = {
        {0x0, "start:  cli", 'c'},      {0x1, "xor     ax, ax", 'c'},
        {0x5, "out     DBG, al", 'c'},  {0x7, "jmp     short done", 'c'},  // "dw" only in the comment
        {0x9, "msg     db", 'd'},       {0xF, "word1   dw", 'd'},
        {0x11, "done:   hlt", 'c'},     {0x12, "jmp     done", 'c'},
        {0x14, "code    ends", 'c'},
    };
    for (const Case& c : cases) {
        const long line = l.line_of(c.address);
        ASSERT_GE(line, 0) << std::hex << c.address;
        EXPECT_NE(l.text(static_cast<size_t>(line)).find(c.text), std::string::npos) << l.text(static_cast<size_t>(line));
        EXPECT_EQ(l.kind_at(c.address), c.kind) << std::hex << c.address;
    }
    // A macro expansion line (its level in column 9) and a line of 15 characters carry
    // no address: they belong to the next address line, or to the last one.
    EXPECT_EQ(l.line_address(static_cast<size_t>(line_with(l, "mov     al, 1"))), 5u);
    EXPECT_EQ(l.line_address(static_cast<size_t>(line_with(l, "short line 15ch"))), 0x14u);
    EXPECT_EQ(l.line_of(3), -1);
    // Tabs expand to the next multiple of 8 and the long line is cut for display.
    EXPECT_EQ(l.text(static_cast<size_t>(line_with(l, "     24"))).substr(0, 23), "     24 " + std::string(11, ' ') + "0014");
    const std::string long_line = l.text(static_cast<size_t>(l.line_of(0x12)));
    EXPECT_EQ(long_line.size(), CListing::DISPLAY_MAX);
    EXPECT_EQ(long_line.find('\t'), std::string::npos);
    // Moving the base moves every line with it.
    ASSERT_TRUE(l.set_load_address(0x7C00));
    EXPECT_EQ(l.end_address(), 0x7C14u);
    EXPECT_NE(l.text(static_cast<size_t>(l.line_of(0x7C11))).find("hlt"), std::string::npos);
    EXPECT_EQ(l.line_of(0x11), -1);
    EXPECT_FALSE(l.set_load_address(0xFFFFFFF0));
    EXPECT_EQ(l.load_address(), 0x7C00u);
}

TEST(MasmListing, OnlyTheTextSegmentCarriesAddresses) {
    const std::string path = kFixtures + "boot_masm.lst";
    ASSERT_EQ(CListing::detect(path), ListingType::Masm);
    CListing l;
    ASSERT_GT(l.load(path), 20);
    EXPECT_EQ(l.type_name(), std::string("MASM"));
    EXPECT_EQ(l.load_address(), 0u);
    EXPECT_EQ(l.end_address(), 9u);  // _DATA before and the line after _TEXT ENDS carry none
    EXPECT_NE(l.text(static_cast<size_t>(l.line_of(0))).find("cli"), std::string::npos);
    EXPECT_EQ(l.line_address(static_cast<size_t>(line_with(l, "counter"))), 0u);
    EXPECT_EQ(l.line_address(static_cast<size_t>(line_with(l, "nop_after_ends"))), 9u);
    EXPECT_EQ(l.kind_at(7), 'd');  // <01 02> and db
    EXPECT_EQ(l.kind_at(9), 'c');
    EXPECT_EQ(l.kind_at(2), 0);

    // The segment state belongs to one file: a listing read after one that ended
    // inside _TEXT starts outside it again.
    CListing open_end, after;
    open_end.load_text(" 00000000\t\t\t_TEXT\tSEGMENT\n 00000000  FA\t\tcli\n", ListingType::Masm);
    EXPECT_EQ(open_end.end_address(), 0u);
    after.load_text(" 00000020  FA\t\tcli\n", ListingType::Masm);
    EXPECT_EQ(after.load_address(), CListing::NO_ADDRESS);
    EXPECT_EQ(after.text(0), "<This file is not a valid MASM listing>");
}

TEST(IdaListing, SegmentOffsetAndNamedSegmentAddresses) {
    const std::string path = kFixtures + "boot_ida.lst";
    ASSERT_EQ(CListing::detect(path), ListingType::Ida);
    CListing l;
    ASSERT_GT(l.load(path), 20);
    EXPECT_EQ(l.load_address(), 0xFE05Bu);
    EXPECT_EQ(l.end_address(), 0xFE066u);
    EXPECT_NE(l.text(static_cast<size_t>(l.line_of(0xFE05B))).find("cli"), std::string::npos);
    // "F000 segment ..." begins with four hex digits and a blank: no address.
    EXPECT_EQ(l.line_address(static_cast<size_t>(line_with(l, "F000 segment"))), 0xFE05Bu);
    EXPECT_EQ(l.kind_at(0xFE062), 'd');
    EXPECT_NE(l.text(static_cast<size_t>(l.line_of(0xFE05E))).find("mov     ss, ax  ; tab"), std::string::npos);
    // The DOS box corners show as L, T and +; other DOS letters as themselves.
    EXPECT_NE(l.text(static_cast<size_t>(line_with(l, "box"))).find("; L-T+\u0430 box"), std::string::npos);

    uint32_t a = 0;
    EXPECT_TRUE(CListing::ida_line_address("seg000:0000E05B\txor ax, ax", &a));
    EXPECT_EQ(a, 0xE05Bu);
    EXPECT_TRUE(CListing::ida_line_address("F000:E05B ", &a));
    EXPECT_EQ(a, 0xFE05Bu);
    EXPECT_FALSE(CListing::ida_line_address("E05B xor ax, ax", &a));
    EXPECT_FALSE(CListing::ida_line_address("seg000:0000E05Bxor", &a));
}

TEST(ListingRules, DataLinesAndDisplayText) {
    EXPECT_TRUE(CListing::is_data_line("msg db 'x', 0 ; text"));
    EXPECT_TRUE(CListing::is_data_line("\talign\t16"));
    EXPECT_FALSE(CListing::is_data_line("  mov ax, bx ; db 1 "));
    EXPECT_FALSE(CListing::is_data_line("label dw"));
    EXPECT_TRUE(CListing::is_data_line("x <1, 2>"));
    EXPECT_TRUE(CListing::is_data_line("x <1, 2, +"));
    EXPECT_EQ(CListing::display_text("abc\tx"), "abc     x");  // a tab at column 3: 5 blanks
    EXPECT_EQ(CListing::display_text("\tx"), "        x");
    EXPECT_EQ(CListing::display_text("a\fb"), "a b");
    EXPECT_EQ(CListing::display_text("\xC0\xC2\xC5\xCD"), "LT+=");
    EXPECT_EQ(CListing::display_text("\xD0\xBF\xD1\x80\xD0\xB8"), "\u043F\u0440\u0438");  // UTF-8 stays
    EXPECT_EQ(CListing::display_text(std::string(600, 'x')).size(), CListing::DISPLAY_MAX);
}

// ShowLineWithAddr: three comment lines before an instruction share its address; the
// view puts the line above them at the top when it has to scroll.
TEST(ListingModel, ScrollCountsColoursAndCoverage) {
    CListing l;
    l.load_text("      1     0000  90\t\tnop\n     2\t\t\t\t; one\n     3\t\t\t\t; two\n     4\t\t\t\t; three\n"
                "      5     0001  90\t\tnop\n      6     0002  E8 00 00\tcall x\n      7     0005  00\tdb 0\n",
                ListingType::Tasm);
    ASSERT_EQ(l.line_count(), 8u);
    long top, line;
    ASSERT_TRUE(l.scroll_for(1, 6, 10, &top, &line));
    EXPECT_EQ(line, 4);
    EXPECT_EQ(top, 0);  // the line above the comments
    ASSERT_TRUE(l.scroll_for(1, 0, 10, &top, &line));
    EXPECT_EQ(top, 0);  // visible: no scroll
    ASSERT_TRUE(l.scroll_for(2, 0, 3, &top, &line));
    EXPECT_EQ(top, 5);
    EXPECT_FALSE(l.scroll_for(3, 0, 10, &top, &line));

    EXPECT_EQ(l.code_lines(), 3u);
    EXPECT_EQ(l.coverage_text(), "0/3 = 0.000");
    EXPECT_EQ(l.line_colour(0, 0), CListing::Colour::Normal);
    l.count_execution(0);
    EXPECT_EQ(l.line_colour(0, 0), CListing::Colour::Normal);  // just reached
    EXPECT_EQ(l.line_colour(0, 1), CListing::Colour::Executed);
    l.count_execution(0);
    l.count_execution(5);  // data does not count
    l.count_execution(0x100);
    EXPECT_EQ(l.coverage_text(), "1/3 = 0.333");
    l.count_execution(1);
    l.count_execution(2);
    EXPECT_EQ(l.coverage_text(), "3/3 = 1.000");
    EXPECT_EQ(l.line_colour(7, 0), CListing::Colour::Data);
    EXPECT_EQ(l.exec_count(0), 2u);

    CListing empty;
    empty.load_text("; nothing here\n", ListingType::Tasm);
    EXPECT_EQ(empty.coverage_text(), "0/0 = division by zero");
    EXPECT_TRUE(empty.in_range(0xFFFFFFFF));
    EXPECT_FALSE(empty.in_range(0));
}

TEST(ListingBadInput, UnreadableBinaryAndUndetectable) {
    CListing l;
    std::string error;
    EXPECT_EQ(l.load("/nonexistent/boot.lst", ListingType::Unknown, &error), -1);
    EXPECT_NE(error.find("No such file"), std::string::npos);
    EXPECT_EQ(l.load(kFixtures, ListingType::Unknown, &error), -1);
    EXPECT_NE(error.find("directory"), std::string::npos);

    std::string binary(1 << 16, '\0');
    std::mt19937 rng(25);
    for (char& c : binary) c = static_cast<char>(rng());
    TempFile bin("binary.lst", binary);
    EXPECT_EQ(CListing::detect(bin.path), ListingType::Unknown);
    EXPECT_EQ(l.load(bin.path, ListingType::Unknown, &error), -1);
    EXPECT_EQ(error, "Unable detect listing type");
    // Forced, it loads as text without addresses.
    EXPECT_GT(l.load(bin.path, ListingType::Nasm, &error), 1);
    EXPECT_EQ(l.text(0), "<This file is not a valid NASM listing>");
    EXPECT_EQ(l.line_of(0), -1);
}

TEST(ListingBadInput, TruncatedLowerAddressesAndHugeLines) {
    // The demo listing cut in the middle of a line: everything before it is there.
    const std::string whole = read_file(kDemoLst);
    TempFile cut("truncated.lst", whole.substr(0, whole.size() / 2 + 17));
    CListing l;
    ASSERT_GT(l.load(cut.path), 500);
    EXPECT_GE(l.line_of(0), 0);

    // An address below the first is reported with its line and the rest still loads.
    l.load_text("      1     0100  90\tnop\n      2     0010  90\tnop\n      3     0102  F4\thlt\n", ListingType::Tasm);
    ASSERT_EQ(l.problems().size(), 1u);
    EXPECT_EQ(l.problems()[0].line, 2u);
    EXPECT_NE(l.problems()[0].text.find("00000010"), std::string::npos);
    EXPECT_GE(l.line_of(0x102), 0);
    EXPECT_EQ(l.line_address(1), 0x102u);

    // A line of 1 MiB in the middle of a listing, and a file of more than MAX_LINE_BYTES
    // without a line feed.
    std::string big = "      1     0000  90\tnop\n      2     0001  90\t" + std::string(1 << 20, 'x') + "\n      3     0002  F4\thlt\n";
    TempFile wide("wide.lst", big);
    ASSERT_EQ(l.load(wide.path, ListingType::Tasm), 4);
    EXPECT_EQ(l.text(1).size(), CListing::DISPLAY_MAX);
    EXPECT_GE(l.line_of(2), 0);
    TempFile endless("endless.lst", std::string(CListing::MAX_LINE_BYTES + 100, 'y'));
    ASSERT_EQ(l.load(endless.path, ListingType::Tasm), 2);  // with the "not a valid listing" line
    ASSERT_EQ(l.problems().size(), 1u);
    EXPECT_NE(l.problems()[0].text.find("only its start"), std::string::npos);
}

// 100 MB of listing: loads in bounded time, reports progress as it goes, and a load
// stopped from the progress callback keeps what it read.
TEST(ListingBadInput, EnormousFileReportsProgressAndCanBeStopped) {
    TempFile huge("huge.lst");
    {
        std::ofstream f(huge.path, std::ios::binary);
        std::string block;
        char line[96];
        for (unsigned i = 0; i < 65536; ++i) {
            std::snprintf(line, sizeof line, "%6u %08X 90                          nop ; filler line of the listing\n", i + 1,
                          i);
            block += line;
        }
        for (size_t written = 0; written < (100u << 20); written += block.size()) f << block;
    }
    CListing l;
    unsigned calls = 0;
    uint64_t last = 0, size = 0;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_GT(l.load(huge.path, ListingType::Unknown, nullptr, [&](uint64_t done, uint64_t total) {
        ++calls;
        EXPECT_GE(done, last);
        last = done;
        size = total;
        return true;
    }), 1000000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(seconds, 90.0);  // a Debug build with sanitizers on a shared machine
    EXPECT_GE(calls, 90u);
    EXPECT_EQ(last, size);
    EXPECT_EQ(l.type(), ListingType::Nasm);
    // Later blocks repeat the offsets; the last line of an offset is the one it shows.
    EXPECT_GE(l.line_of(0xFFFF), 0);

    unsigned stopped_after = 0;
    ASSERT_GT(l.load(huge.path, ListingType::Nasm, nullptr, [&](uint64_t, uint64_t) { return ++stopped_after < 3; }), 1000);
    EXPECT_LT(l.line_count(), 100000u);
    ASSERT_FALSE(l.problems().empty());
    EXPECT_NE(l.problems().back().text.find("stopped"), std::string::npos);
}

TEST(ListingSet, FileAtBaseAndDescribe) {
    CListingSet set;
    std::string error;
    EXPECT_FALSE(set.add(kDemoLst + "@nonsense", &error));
    EXPECT_NE(error.find("nonsense"), std::string::npos);
    EXPECT_FALSE(set.add(kFixtures + "boot_tasm.lst@0xFFFFFFF0", &error));
    EXPECT_NE(error.find("4 GiB"), std::string::npos);
    EXPECT_FALSE(set.add("/nonexistent.lst", &error));
    ASSERT_TRUE(set.add(kDemoLst + "@0xF000:0", &error)) << error;
    ASSERT_TRUE(set.add(kFixtures + "boot_tasm.lst@0x7C00", &error)) << error;
    EXPECT_EQ(set.describe(0xF0000), kDemoLst + ":" + std::to_string(set.listings()[0]->file_line(
                                                          static_cast<size_t>(set.listings()[0]->line_of(0xF0000)))) +
                                         "  cli");
    EXPECT_NE(set.describe(0x7C11).find("boot_tasm.lst:26  "), std::string::npos);
    EXPECT_EQ(set.describe(0x500), "");
}

// The memory disassembly: a 1024-byte window, one line per instruction with its first
// six bytes, the last instruction decoded whole from the bytes after the window, and
// the window at the top of the address space ending at 0xFFFFFFFF.
TEST(MemListing, WindowLinesBytesAndTheTopOfMemory) {
    // Memory of NOPs with "mov eax, imm32" (66 B8 + 4 bytes, 16-bit code) at 0x1000
    // and a seven-byte "mov dword [bx+si+0x1234], imm8" reaching past the window's end.
    std::vector<uint8_t> memory(0x3000, 0x90);
    const uint8_t mov[] = {0x66, 0xB8, 0x78, 0x56, 0x34, 0x12};
    std::copy(std::begin(mov), std::end(mov), memory.begin() + 0x1000);
    const uint8_t wide[] = {0x66, 0xC7, 0x80, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00};
    std::copy(std::begin(wide), std::end(wide), memory.begin() + 0x13FE);
    unsigned reads = 0;
    const CMemListing::Reader read = [&](uint32_t linear, uint8_t* out, unsigned count) {
        ++reads;
        for (unsigned k = 0; k < count; ++k) out[k] = linear + k < memory.size() ? memory[linear + k] : 0x3F;
        return true;
    };
    CMemListing m;
    m.load(0x1000, false, read);
    EXPECT_EQ(m.end_address(), 0x13FFu);
    ASSERT_GE(m.line_count(), 2u);
    EXPECT_EQ(m.text(0).substr(0, 21), " 66 b8 78 56 34 12   ");
    EXPECT_NE(m.text(0).find("mov"), std::string::npos);
    EXPECT_EQ(m.text(1).substr(0, 21), " 90                  ");
    EXPECT_EQ(m.line_of(0x1006), 1);
    EXPECT_EQ(m.line_of(0x1001), -1);  // inside an instruction
    EXPECT_EQ(m.line_of(0x1400), -1);
    const size_t last = m.line_count() - 1;
    EXPECT_EQ(m.line_address(last), 0x13FEu);
    EXPECT_EQ(m.text(last).substr(0, 21), " 66 c7 80 34 12 01+  ");
    EXPECT_EQ(m.text(last).find("0x3f"), std::string::npos);  // its immediate came from memory

    m.load(0xFFFFFE00, false, read);
    EXPECT_EQ(m.end_address(), 0xFFFFFFFFu);
    EXPECT_TRUE(m.in_range(0xFFFFFFFF));
    m.load(0xFFFFFC01, false, read);
    EXPECT_EQ(m.end_address(), 0xFFFFFFFFu);

    // Without a processor to read from, the window stays empty.
    m.load(0x1000, false, [](uint32_t, uint8_t*, unsigned) { return false; });
    EXPECT_FALSE(m.loaded());
    EXPECT_FALSE(m.in_range(0x1000));
    EXPECT_GT(reads, 0u);
}

// Addresses past 32 bits (a 64-bit listing) are reported with their lines; the rest
// of the listing still maps.
TEST(ListingBadInput, AddressesBeyondFourGigabytesAreReported) {
    CListing l;
    l.load_text("; generated by The Interactive Disassembler (IDA)\n"
                "seg000:000F0000 cli\n"
                "seg000:0000000100000000 hlt\n"
                "seg000:000F0001 hlt\n",
                ListingType::Ida);
    ASSERT_EQ(l.problems().size(), 1u);
    EXPECT_EQ(l.problems()[0].line, 3u);
    EXPECT_NE(l.problems()[0].text.find("0000000100000000"), std::string::npos);
    EXPECT_EQ(l.line_address(2), 0xF0001u);
    EXPECT_EQ(l.end_address(), 0xF0001u);
    l.load_text("     1 0000000000000010 90      nop\n     2 00000011 90     nop\n", ListingType::Nasm);
    ASSERT_EQ(l.problems().size(), 1u);
    EXPECT_EQ(l.problems()[0].line, 1u);
}
