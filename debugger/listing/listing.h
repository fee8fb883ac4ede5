// Listing files: the text an assembler or disassembler wrote (IDA, TASM, MASM, nasm
// -l), its lines mapped onto linear addresses, with the execution counts and the
// queries the listing windows, the headless driver and zel-trace ask. No window
// system here: the desktop draws what this model answers.
//
// Every line that carries an address gives that address to itself and to the lines
// without one just before it (comments, labels, blank lines, a macro's call line), so
// that they belong to the next instruction; lines after the last address belong to
// it. The per-address tables are indexed by (address - load address) through a page
// table, so that a listing spanning gigabytes costs only the pages it uses and every
// lookup is two array indexings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum class ListingType : int { Unknown = 0, Ida = 1, Tasm = 2, Masm = 3, Nasm = 5 };

// "IDA", "TASM", "MASM", "NASM" (empty for Unknown).
const char* listing_type_name(ListingType type);

struct ListingProblem {
    unsigned line;  // 1-based line of the file (0: the file as a whole)
    std::string text;
};

class CListing {
public:
    static constexpr uint32_t NO_ADDRESS = 0xFFFFFFFF;
    // Display text is cut to this many characters (the raw line is parsed whole).
    static constexpr size_t DISPLAY_MAX = 511;
    // Longer raw lines are parsed only up to here; the cut is reported.
    static constexpr size_t MAX_LINE_BYTES = 4u << 20;

    // Called every megabyte or so while reading: bytes read, file size. Returning false
    // stops the load; what was read stays, and the stop is reported.
    using Progress = std::function<bool(uint64_t done, uint64_t total)>;

    CListing();
    ~CListing();
    CListing(const CListing&) = delete;
    CListing& operator=(const CListing&) = delete;

    // The type by the banner the assemblers write (IDA, TASM, MASM, tried in that order
    // on each line, the first line that matches deciding), or, without any banner, by
    // nasm's line layout. Unknown when nothing matches or the file cannot be read
    // (`error` then says why).
    static ListingType detect(const std::string& path, std::string* error = nullptr);

    // Reads the file as a listing of `type` (Unknown: detect it). Returns the number
    // of lines, or -1 when the file cannot be opened or its type not determined
    // (`error` says why). Lines that cannot be used are listed in problems().
    long load(const std::string& path, ListingType type = ListingType::Unknown, std::string* error = nullptr,
              const Progress& progress = {});
    // The same from text in memory (tests, pasted listings).
    long load_text(const std::string& text, ListingType type, const std::string& name = "<text>");

    // ---- the line rules, on a raw line (columns from 0) ----
    static bool ida_line_address(const std::string& line, uint32_t* address);
    static bool tasm_line_address(const std::string& line, uint32_t* address);
    // `process_addrs`: MASM's state between "_TEXT SEGMENT" and "_TEXT ENDS", kept per
    // file by the caller.
    static bool masm_line_address(const std::string& line, bool* process_addrs, uint32_t* address);
    // nasm: line number, blank, eight hex digits of the section offset, blank. A fill
    // (<rep N>) or reservation (<res N>) names a range rather than an instruction and
    // carries no address.
    static bool nasm_line_address(const std::string& line, uint32_t* address);
    // Data directives (db dw dd df dq align between blanks or tabs) or a <...> group.
    static bool is_data_line(const std::string& line);
    // nasm's source column (after line number, offset, bytes and include depth).
    static std::string nasm_source(const std::string& line);
    static std::string_view nasm_source_view(std::string_view line);
    // Display form: tabs to the next multiple of 8, line feed and form feed to blanks;
    // text that is not UTF-8 is read as DOS code page 866 with its box-drawing
    // characters as - + L T = and the like. At most `max` characters.
    static std::string display_text(const std::string& raw, size_t max = DISPLAY_MAX);

    // ---- the model ----
    bool loaded() const { return m_loaded; }
    ListingType type() const { return m_type; }
    const char* type_name() const { return listing_type_name(m_type); }
    const std::string& path() const { return m_path; }
    size_t line_count() const { return m_line_offset.size(); }
    std::string text(size_t line) const;
    // The source text of a line, without the assembler's columns, trimmed.
    std::string source_text(size_t line) const;
    // 1-based line of the file this listing line came from (0 for a line of ours).
    unsigned file_line(size_t line) const { return line < m_file_line.size() ? m_file_line[line] : 0; }
    uint32_t line_address(size_t line) const;
    uint32_t load_address() const { return m_load; }
    uint32_t end_address() const { return m_end; }
    // Moves the whole listing so that its first address is `a`; false (nothing moves)
    // when its last address would then lie past 4 GiB.
    bool set_load_address(uint32_t a);
    bool in_range(uint32_t a) const { return m_load <= a && a <= m_end; }
    // The line that shows address `a` (the instruction's own line), or -1.
    long line_of(uint32_t a) const;
    // 'c' code, 'd' data, 0 none.
    char kind_at(uint32_t a) const;
    uint32_t exec_count(uint32_t a) const;
    // An instruction at `a` runs: its count grows, and a code address reached for the
    // first time counts towards the coverage.
    void count_execution(uint32_t a);
    unsigned code_lines() const { return m_code_lines; }
    unsigned executed_code() const { return m_executed_code; }
    // "%d/%d = %.3lf", or "%d/0 = division by zero".
    std::string coverage_text() const;
    const std::vector<ListingProblem>& problems() const { return m_problems; }

    enum class Colour { Normal, Executed, Data, NoKind };
    // Never-run code and the line reached for the first time are normal; code that ran
    // is Executed; data gray; addresses without a kind red.
    Colour line_colour(size_t line, uint32_t current) const;

    // Where the view's top line goes to show the line of `a` (ShowLineWithAddr): the
    // line just above the group of lines that share its address, at most
    // (visible_rows - 4) rows above it; `top` unchanged when the line is already
    // visible. *line receives the line. False when `a` has no line.
    bool scroll_for(uint32_t a, long top, long visible_rows, long* new_top, long* line) const;

private:
    struct Page;
    struct Reader;
    static bool data_directive(std::string_view line, bool nasm_fill);
    void clear();
    Page* page(uint32_t offset, bool create);
    const Page* page(uint32_t offset) const;
    void add_problem(unsigned line, std::string text);
    void append_line(const std::string& raw, unsigned file_line, uint32_t offset);

    ListingType m_type = ListingType::Unknown;
    std::string m_path;
    bool m_loaded = false;
    std::string m_text;                   // every display line, one after another
    std::vector<size_t> m_line_offset;    // start of each line in m_text
    std::vector<uint32_t> m_line_address; // offset from m_load
    std::vector<unsigned> m_file_line;
    std::vector<std::unique_ptr<Page>> m_pages;
    uint32_t m_load = NO_ADDRESS;
    uint32_t m_end = NO_ADDRESS;
    unsigned m_code_lines = 0;
    unsigned m_executed_code = 0;
    std::vector<ListingProblem> m_problems;
    unsigned m_problems_dropped = 0;
};

// Several listings at once (zel-headless and zel-trace take --listing repeatedly):
// the first one that has a line for an address answers.
struct ListingHit {
    const CListing* listing = nullptr;
    long line = -1;
};

class CListingSet {
public:
    // "FILE" or "FILE@BASE": BASE (an address expression without registers) is added
    // to every address of the listing, e.g. the linear base of the segment whose
    // offsets a nasm or TASM listing gives. False with the reason when the file cannot
    // be read, its type is unknown or BASE does not evaluate.
    bool add(const std::string& argument, std::string* error);
    ListingHit find(uint32_t linear) const;
    // "FILE:LINE  source", or empty when no listing covers `linear`.
    std::string describe(uint32_t linear) const;
    bool empty() const { return m_listings.empty(); }
    const std::vector<std::unique_ptr<CListing>>& listings() const { return m_listings; }
    const std::vector<std::string>& names() const { return m_names; }

private:
    std::vector<std::unique_ptr<CListing>> m_listings;
    std::vector<std::string> m_names;
};

// Splits "FILE@BASE" (the last '@' followed by an address) into the file and the base
// (0 when none is given). False when the base does not evaluate.
bool split_listing_argument(const std::string& argument, std::string* file, uint32_t* base, std::string* error);
