/*
 * Tests CIniFile's get_int and get_str, rewriting m.vm before each case and querying it through
 * the storage opened in SetUp. The cases fix the parsing rules: case-insensitive names, trimmed
 * blanks, comments only at line start, any line-ending style, first match wins, and repeated
 * sections are searched as well. Other tests cover cutting text to the buffer, sources that cannot
 * be read, rereading the file on each call, binary bytes, the flash database path and how the
 * storage path is recorded.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/ini_file.h"
#include "support/temp_dir.h"
#include "devices/flash/flash_db.h"

namespace {

class IniReadTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ini.open_storage(path("m.vm").c_str());
    }
    CIniFile ini;
};

struct IntCase {
    const char* file;
    const char* section;
    const char* key;
    unsigned expected;  // default passed is always 777
};

TEST_F(IniReadTest, IntegersFollowProfileRules) {
    // A number is read from leading decimal digits with one optional minus directly before them;
    // text that starts any other way gives 0, not the default, and 4294967296 reduces modulo 2^32
    // to 0.
    const IntCase cases[] = {
        {"[a]\nx=12abc\n", "a", "x", 12},
        {"[a]\nx=-5\n", "a", "x", static_cast<unsigned>(-5)},
        {"[a]\nx=\n", "a", "x", 777},            // present but empty: the default
        {"\xEF\xBB\xBF[a]\nx=3\n", "a", "x", 3},   // UTF-8 byte-order mark
        {"[b]\ry=1\r[a]\rx=4\r", "a", "x", 4},     // CR-only line endings
        {"[a]\nx=abc\n", "a", "x", 0},           // present but not a number
        {"[a]\nx=0x10\n", "a", "x", 0},          // decimal only
        {"[a]\nx=- 5\n", "a", "x", 0},
        {"[a]\nx=+5\n", "a", "x", 0},
        {"[a]\nx=4294967295\n", "a", "x", 4294967295u},
        {"[a]\nx=4294967296\n", "a", "x", 0},    // wraps, never overflows
        {"[a]\nx=1\n", "a", "y", 777},           // missing key
        {"[a]\nx=1\n", "b", "x", 777},           // missing section
        {"[A]\nX=5\n", "a", "x", 5},             // names ignore case
        {"[a]\nx=5\n", "A", "X", 5},
        {"  [ a ]  \n\t x\t=\t 9 \n", "a", "x", 9},  // blanks trimmed
        {"[a]\n;x=1\nx=2\n", "a", "x", 2},       // comment
        {"[a]\n   ; x=1\n", "a", "x", 777},      // indented comment
        {"[a]\nx=1\nx=2\n", "a", "x", 1},        // first match wins
        {"[a]\nx=1\n[b]\ny=2\n[a]\ny=3\n", "a", "y", 3},  // repeated section searched too
        {"[a]\nx=1\n[b]\ny=2\n[a]\ny=3\n", "b", "y", 2},
        {"[a]\r\nx=3\r\n", "a", "x", 3},         // CRLF
        {"[a]\nx=8", "a", "x", 8},               // no final line ending
        {"x=5\n[a]\n", "", "x", 5},              // before any header: the nameless section
        {"x=5\n[a]\n", "a", "x", 777},
        {"[a\nx=1\n", "a", "x", 777},            // broken header opens nothing
        {"[a]\nx\n", "a", "x", 777},             // no equals sign: not an entry
        {"[a]\n=4\n", "a", "", 777},             // empty key: not an entry
        {"[a] trailing\nx=6\n", "a", "x", 6},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.file);
        write_file("m.vm", c.file);
        // Seeded with 1, which only the first-match case expects, so every other case shows
        // whether the call wrote it.
        unsigned out = 1;
        EXPECT_EQ(ini.get_int(c.section, c.key, 777, &out), c.expected);
        EXPECT_EQ(out, c.expected);
    }
}

struct StrCase {
    const char* file;
    const char* key;
    const char* expected;  // default passed is always "dflt"
};

TEST_F(IniReadTest, TextValuesAreTrimmedAndKeptOtherwise) {
    const StrCase cases[] = {
        {"[a]\nx=  hello world \t\n", "x", "hello world"},
        {"[a]\nx=a=b\n", "x", "a=b"},
        {"[a]\nx=\n", "x", ""},
        {"[a]\nx=\"quoted\"\n", "x", "\"quoted\""},
        {"[a]\nx=v ; not a comment\n", "x", "v ; not a comment"},
        {"[a]\nx=c:\\dir\\f.img\r\n", "x", "c:\\dir\\f.img"},
        {"[a]\nx=1\n", "y", "dflt"},
    };
    for (const StrCase& c : cases) {
        SCOPED_TRACE(c.file);
        write_file("m.vm", c.file);
        char buffer[64];
        // The return is the length of what was copied, checked against strlen of the expected
        // text.
        unsigned n = ini.get_str("a", c.key, "dflt", buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(n, std::strlen(c.expected));
    }
}

TEST_F(IniReadTest, TextIsCutToTheBufferAndAlwaysTerminated) {
    write_file("m.vm", "[a]\nx=abcdef\n");
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    // Four bytes hold three characters and the terminator; byte 4 keeping '#' shows nothing beyond
    // the size is touched.
    EXPECT_EQ(ini.get_str("a", "x", "", buffer, 4), 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], '#');

    // The default is cut to the buffer by the same rule.
    EXPECT_EQ(ini.get_str("a", "missing", "defaults", buffer, 4), 3u);
    EXPECT_STREQ(buffer, "def");

    // A one-byte buffer can hold only the terminator.
    EXPECT_EQ(ini.get_str("a", "x", "", buffer, 1), 0u);
    EXPECT_STREQ(buffer, "");

    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(ini.get_str("a", "x", "", buffer, 0), 0u);
    EXPECT_EQ(ini.get_str("a", "x", "", nullptr, 8), 0u);
    // With size 0 or a null buffer the call returns 0 and the buffer's first byte stays '#'.
    EXPECT_EQ(buffer[0], '#');

    // A null default reads as empty text.
    EXPECT_EQ(ini.get_str("a", "missing", nullptr, buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
}

TEST_F(IniReadTest, UnreadableSourcesGiveDefaults) {
    std::filesystem::create_directory(path("folder.vm"));
    write_file("file.vm", "[a]\nx=1\n");
    // A missing file, a directory, a path under a missing directory, a path under a regular file,
    // and a path of kMaxPath characters.
    const std::string sources[] = {path("missing.vm"), path("folder.vm"),
                                   path("missing.vm") + "/below.vm", path("file.vm") + "/below.vm",
                                   std::string(CIniFile::kMaxPath, 'p')};
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        CIniFile storage;
        // open_storage returns true for each of these, and every read falls back to its default.
        EXPECT_TRUE(storage.open_storage(source.c_str()));
        unsigned out = 0;
        EXPECT_EQ(storage.get_int("a", "x", 42, &out), 42u);
        EXPECT_EQ(out, 42u);
        char buffer[16];
        EXPECT_EQ(storage.get_str("a", "x", "def", buffer, sizeof buffer), 3u);
        EXPECT_STREQ(buffer, "def");
    }
    CIniFile detached;
    // Storage that was never opened still returns the default, and a null out pointer is accepted.
    EXPECT_EQ(detached.get_int("a", "x", 5, nullptr), 5u);
}

TEST_F(IniReadTest, EveryCallSeesTheFileAsItIsNow) {
    write_file("m.vm", "[a]\nx=1\n");
    EXPECT_EQ(ini.get_int("a", "x", 0, nullptr), 1u);
    write_file("m.vm", "[a]\nx=2\n");
    EXPECT_EQ(ini.get_int("a", "x", 0, nullptr), 2u);
    std::filesystem::remove(path("m.vm"));
    EXPECT_EQ(ini.get_int("a", "x", 9, nullptr), 9u);
}

TEST_F(IniReadTest, BinaryGarbageReadsSafely) {
    // The explicit length of 24 keeps the embedded NUL, so the value of x ends at "1" and the
    // trailing 2 is not read.
    std::string junk("[a]\nx=1\0" "2\n\xff\xfe[\x01]\n=\n[\n]\n;\n", 24);
    // 37 is odd, so i*37 modulo 256 yields each byte value exactly once.
    for (int i = 0; i < 256; ++i) junk.push_back(static_cast<char>(i * 37));
    write_file("m.vm", junk);
    EXPECT_EQ(ini.get_int("a", "x", 3, nullptr), 1u);
    char buffer[32];
    ini.get_str("a", "x", "", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "1");
    char list[256];
    ini.enum_sections(list, sizeof list);
    // The listings are called only to show that they cope with these bytes; their output is not
    // checked.
    ini.enum_entries("a", list, sizeof list);
    EXPECT_EQ(ini.get_int("nowhere", "x", 3, nullptr), 3u);
}

// The storage names the flash database; the one attached to it is what the chipset
// gets, for the storage's lifetime.
TEST(IniFile, NamesTheFlashDatabaseAtTheDefaultPath) {
    CIniFile ini;
    EXPECT_STREQ(ini.flash_db_path(), "./flashdb.ini");
    EXPECT_EQ(ini.get_flash_db(), nullptr);
    CFlashDB db(ini.flash_db_path());
    ini.attach_flash_db(&db);
    EXPECT_EQ(ini.get_flash_db(), &db);
    EXPECT_STREQ(db.path(), "./flashdb.ini");
}

TEST(IniFile, PathIsRecordedAsGivenOrNotAtAll) {
    CIniFile ini;
    // kMaxPath-1 characters leave room for the terminator and are kept; one more character leaves
    // the path empty, though open_storage still returns true.
    std::string fits(CIniFile::kMaxPath - 1, 'p');
    EXPECT_TRUE(ini.open_storage(fits.c_str()));
    EXPECT_EQ(std::string(ini.path()), fits);
    EXPECT_TRUE(ini.open_storage((fits + "p").c_str()));
    EXPECT_STREQ(ini.path(), "");
    EXPECT_TRUE(ini.open_storage(nullptr));
    EXPECT_STREQ(ini.path(), "");
}

}  // namespace
