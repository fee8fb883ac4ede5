// zel-trace: prints a trace file written by the CPU debugger (zel-headless --trace, the
// desktop's Trace command) as text, one instruction per line: linear address, the
// instruction's bytes and its disassembly, so that two runs can be compared with diff.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/trace/trace_print.h"
#include "debugger/listing/listing.h"

namespace {

// The same text serves --help on stdout and every command-line error on stderr.
const char* usage_text() {
    return "usage: zel-trace [--16|--32] [--listing LISTING[@BASE]]... FILE\n"
           "\n"
           "Prints the trace file FILE one instruction per line: the linear address, the\n"
           "instruction's bytes and its disassembly.\n"
           "\n"
           "A record does not say whether the code segment was 16- or 32-bit. By default\n"
           "the first instruction is taken as 16-bit code (the reset vector) and each next\n"
           "one in the size of the one before, unless only the other size decodes it to\n"
           "exactly the bytes recorded; --16 or --32 fixes the size for the whole file.\n"
           "\n"
           "--listing (repeatable) names an IDA, TASM, MASM or nasm listing; an instruction\n"
           "that a listing covers gets '; LISTING:LINE  source' at the end of its line. BASE\n"
           "is added to the listing's addresses (nasm/TASM offsets: @0xF0000 for F000).\n"
           "\n"
           "Exit status: 0 printed; 1 the file ends with a partial record (the whole records\n"
           "are printed); 2 bad command line or the file cannot be read.\n";
}

}  // namespace

// Exit status is 2 for any option, listing or file error, 1 when the file ends with a partial
// record, and 0 otherwise.
int main(int argc, char** argv) {
    TraceCodeSize size = TraceCodeSize::Follow;
    const char* path = nullptr;
    CListingSet listings;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
            fputs(usage_text(), stdout);
            return 0;
        }
        // --16 and --32 overwrite each other, so the last one given wins.
        if (!strcmp(argv[i], "--16")) {
            size = TraceCodeSize::Code16;
        } else if (!strcmp(argv[i], "--32")) {
            size = TraceCodeSize::Code32;
        } else if (!strncmp(argv[i], "--listing", 9) && (argv[i][9] == 0 || argv[i][9] == '=')) {
            // With '=' the name follows it, as in "--listing=a.lst" giving "a.lst". Otherwise the
            // next argument is consumed, or there is none.
            const char* argument = argv[i][9] == '=' ? argv[i] + 10 : (i + 1 < argc ? argv[++i] : nullptr);
            std::string why;
            // A missing name and an empty "--listing=" are both rejected here.
            if (!argument || !*argument) {
                fprintf(stderr, "zel-trace: --listing needs a file name\n\n%s", usage_text());
                return 2;
            }
            // A listing that cannot be loaded ends the run before the trace is opened, with add's
            // reason in why.
            if (!listings.add(argument, &why)) {
                fprintf(stderr, "zel-trace: --listing %s: %s\n", argument, why.c_str());
                return 2;
            }
        } else if (argv[i][0] == '-' && argv[i][1]) {
            fprintf(stderr, "zel-trace: unknown option: %s\n\n%s", argv[i], usage_text());
            return 2;
        } else if (!path) {
            path = argv[i];
        } else {
            fprintf(stderr, "zel-trace: more than one file given: %s\n\n%s", argv[i], usage_text());
            return 2;
        }
    }
    if (!path) {
        fprintf(stderr, "zel-trace: no trace file given\n\n%s", usage_text());
        return 2;
    }
    FILE* in = fopen(path, "rb");
    if (!in) {
        fprintf(stderr, "zel-trace: cannot open '%s': %s\n", path, strerror(errno));
        return 2;
    }
    // An empty set is passed as null, so print_trace does no listing lookup for each record.
    const TracePrintResult r = print_trace(in, stdout, size, listings.empty() ? nullptr : &listings);
    fclose(in);
    // A read error is checked first, so it gives status 2 even when a partial record was also
    // left.
    if (r.read_error) {
        fprintf(stderr, "zel-trace: cannot read '%s'\n", path);
        return 2;
    }
    if (r.partial_bytes) {
        fprintf(stderr, "zel-trace: '%s' ends with a partial record of %u bytes (not printed)\n", path,
                r.partial_bytes);
        return 1;
    }
    return 0;
}
