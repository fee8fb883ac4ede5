/*
 * Exercises CIniFile's writers, write_str and write_int, against real files in a per-test
 * temporary folder and checks the exact bytes left on disk. Each test attaches the fixture's
 * CIniFile to m.vm before the file exists, writes the starting content itself, then calls a writer
 * and either compares the whole file or reads values back with get_str and get_int. The cases
 * cover in-place edits, new keys and sections, refused input, unwritable locations, file modes,
 * symbolic links and relative names, and listing() checks that no extra file was left beside the
 * target.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "config/ini_file.h"
#include "support/temp_dir.h"

namespace {

class IniWriteTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Attaching storage does not create m.vm; the creation test asserts the file is still
        // absent after SetUp.
        ini.open_storage(path("m.vm").c_str());
    }
    // Everything in the test folder, so stray temporary files show up.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        // directory_iterator yields entries in no set order, so callers only compare the result
        // against one-element lists.
        for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
    CIniFile ini;
};

// One in-place edit: before and after are whole file contents, and section, key and value are
// passed to write_str as they are.
struct WriteCase {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

// The whole file is compared, so any byte changed outside the written line fails.
TEST_F(IniWriteTest, OnlyTheWrittenLineChanges) {
    // The expected results show the writer's rules: section and key names match case-insensitively
    // and trimmed, but the replaced line keeps the file's spelling and loses its blanks ("  Key =
    // 1 " becomes "Key=2"); only the first of two equal keys changes; a key is found in any
    // repeated block of its section; the file's CRLF endings are copied; a new key goes right
    // after the section's last key line, ahead of blank lines and comments; a new section follows
    // one blank line; the nameless section is the text before the first header.
    const WriteCase cases[] = {
        {"replace among comments", "; top\n[a]\nx=1\n\n; c\n[b]\ny=2\n", "a", "x", "new",
         "; top\n[a]\nx=new\n\n; c\n[b]\ny=2\n"},
        {"replace in CRLF", "[a]\r\nx=1\r\ny=2\r\n", "a", "x", "9", "[a]\r\nx=9\r\ny=2\r\n"},
        {"replace keeps the file's spelling", "[A]\n  Key = 1 \n", "a", "KEY", "2",
         "[A]\nKey=2\n"},
        {"replace the first of two", "[a]\nx=1\nx=2\n", "a", "x", "5", "[a]\nx=5\nx=2\n"},
        {"replace in a repeated section", "[a]\nx=1\n[b]\n[a]\ny=2\n", "a", "y", "3",
         "[a]\nx=1\n[b]\n[a]\ny=3\n"},
        {"replace the last line without ending", "[a]\nx=1", "a", "x", "2", "[a]\nx=2"},
        {"new key after the section's last key", "[a]\nx=1\n\n; about b\n[b]\nq=0\n", "a", "z",
         "3", "[a]\nx=1\nz=3\n\n; about b\n[b]\nq=0\n"},
        {"new key in CRLF", "[a]\r\nx=1\r\n[b]\r\n", "a", "z", "3", "[a]\r\nx=1\r\nz=3\r\n[b]\r\n"},
        {"new key in an empty section", "[a]\n[b]\n", "a", "x", "1", "[a]\nx=1\n[b]\n"},
        {"new key under a commented one", "[a]\n;x=1\n", "a", "x", "2", "[a]\nx=2\n;x=1\n"},
        {"new key at an unterminated end", "[a]\nx=1", "a", "z", "3", "[a]\nx=1\nz=3\n"},
        {"new section", "[a]\nx=1\n", "b", "y", "2", "[a]\nx=1\n\n[b]\ny=2\n"},
        {"new section in CRLF", "[a]\r\nx=1\r\n", "b", "y", "2", "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n"},
        {"new section after a blank line", "[a]\nx=1\n\n", "b", "y", "2", "[a]\nx=1\n\n[b]\ny=2\n"},
        {"new section at an unterminated end", "[a]\nx=1", "b", "y", "2",
         "[a]\nx=1\n\n[b]\ny=2\n"},
        {"new section in an empty file", "", "b", "y", "2", "[b]\ny=2\n"},
        {"nameless section", "[a]\nx=1\n", "", "flash_db", "f.ini", "flash_db=f.ini\n[a]\nx=1\n"},
        {"nameless section after its keys", "k=1\n[a]\n", "", "j", "2", "k=1\nj=2\n[a]\n"},
        {"names are trimmed", "[a]\nx=1\n", " a ", " x ", "4", "[a]\nx=4\n"},
        {"value blanks are written as given", "[a]\n", "a", "x", " v ", "[a]\nx= v \n"},
        {"odd bytes elsewhere", "\xff\xfe\x01junk\n[a]\nx=1\n\x7f\n", "a", "x", "2",
         "\xff\xfe\x01junk\n[a]\nx=2\n\x7f\n"},
    };
    // The same CIniFile serves every case, so each write has to act on the file as rewritten just
    // before it, not on earlier content.
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("m.vm", c.before);
        EXPECT_TRUE(ini.write_str(c.section, c.key, c.value));
        EXPECT_EQ(read_file("m.vm"), c.after);
    }
}

TEST_F(IniWriteTest, CreatesTheFileAndReadsBackWhatItWrote) {
    ASSERT_FALSE(exists("m.vm"));
    EXPECT_TRUE(ini.write_str("general", "name", "My PC"));
    EXPECT_TRUE(ini.write_int("memory", "megs", 64, "%ld"));
    EXPECT_TRUE(ini.write_str("general", "rom", "bios.bin"));
    // The second general key lands inside [general], above the blank line that separates the later
    // [memory] section.
    EXPECT_EQ(read_file("m.vm"), "[general]\nname=My PC\nrom=bios.bin\n\n[memory]\nmegs=64\n");
    char buffer[16];
    ini.get_str("general", "name", "", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "My PC");
    EXPECT_EQ(ini.get_int("memory", "megs", 0, nullptr), 64u);
}

TEST_F(IniWriteTest, IntegerFormats) {
    struct Case {
        long value;
        const char* format;
        const char* text;
    };
    // A format holds one long conversion with optional flags, width and literal %%; a null format
    // writes plain decimal, as the case for 3 shows.
    const Case cases[] = {
        {-5, "%ld", "-5"},        {1234567, "%ld", "1234567"}, {255, "%lx", "ff"},
        {255, "0x%04lX", "0x00FF"}, {7, "%%%ld", "%7"},        {3, nullptr, "3"},
        {-2147483648L, "%ld", "-2147483648"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(ini.write_int("a", "x", c.value, c.format));
        char buffer[32];
        ini.get_str("a", "x", "", buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.text);
    }
    EXPECT_TRUE(ini.write_int("a", "x", -5, "%ld"));
    // A negative value read back through get_int comes out as its unsigned 32-bit pattern: -5
    // becomes 4294967291.
    EXPECT_EQ(ini.get_int("a", "x", 0, nullptr), static_cast<unsigned>(-5));
}

TEST_F(IniWriteTest, RefusedWritesLeaveTheFileAlone) {
    const std::string before = "; keep\r\n[a]\r\nx=1\r\n";
    write_file("m.vm", before);
    // Each of these returns false and leaves the file as it was: null arguments, an empty or blank
    // key, a key containing '=' or starting with ';' or '[', a ']' in the section, and any CR or
    // LF in a name or value.
    EXPECT_FALSE(ini.write_str(nullptr, "x", "1"));
    EXPECT_FALSE(ini.write_str("a", nullptr, "1"));
    EXPECT_FALSE(ini.write_str("a", "x", nullptr));
    EXPECT_FALSE(ini.write_str("a", "", "1"));
    EXPECT_FALSE(ini.write_str("a", "  ", "1"));
    EXPECT_FALSE(ini.write_str("a", "k=v", "1"));
    EXPECT_FALSE(ini.write_str("a", ";x", "1"));
    EXPECT_FALSE(ini.write_str("a", "[x", "1"));
    EXPECT_FALSE(ini.write_str("a]b", "x", "1"));
    EXPECT_FALSE(ini.write_str("a\nb", "x", "1"));
    EXPECT_FALSE(ini.write_str("a", "x", "two\nlines"));
    EXPECT_FALSE(ini.write_str("a", "x", "cr\r"));
    // Every format here is refused: a conversion for a type other than long, two conversions or
    // none, %n, an oversized width, or a conversion left unfinished as in %l and %5.
    const char* bad_formats[] = {"%s", "%d", "%ld %ld", "no conversion", "%lld", "%n", "%l",
                                 "%200ld", "%ls", "%5"};
    for (const char* format : bad_formats) {
        SCOPED_TRACE(format);
        EXPECT_FALSE(ini.write_int("a", "x", 1, format));
    }
    EXPECT_EQ(read_file("m.vm"), before);
    EXPECT_EQ(listing(), std::vector<std::string>{"m.vm"});
}

TEST_F(IniWriteTest, UnwritablePlacesFailWithoutDamage) {
    write_file("file", "data");
    std::filesystem::create_directory(path("folder.vm"));
    // Three paths that cannot hold the file: one below a regular file, one below folders that do
    // not exist and are not created, and one naming an existing folder.
    const std::string places[] = {path("file") + "/m.vm", path("no/such/dir/m.vm"),
                                  path("folder.vm")};
    for (const std::string& place : places) {
        SCOPED_TRACE(place);
        CIniFile storage;
        storage.open_storage(place.c_str());
        EXPECT_FALSE(storage.write_str("a", "x", "1"));
        EXPECT_FALSE(storage.write_int("a", "x", 1, "%ld"));
    }
    // A CIniFile never given storage refuses writes too.
    CIniFile detached;
    EXPECT_FALSE(detached.write_str("a", "x", "1"));
    EXPECT_EQ(read_file("file"), "data");
    EXPECT_TRUE(std::filesystem::is_empty(path("folder.vm")));
}

TEST_F(IniWriteTest, KeepsPermissionsAndLeavesNoTemporaryFiles) {
    write_file("m.vm", "[a]\nx=1\n");
    ASSERT_EQ(chmod(path("m.vm").c_str(), 0640), 0);
    // Five rewrites of one key must keep mode 0640 as set and leave only the last value, y=4.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(ini.write_int("a", "y", i, "%ld"));
    struct stat st {};
    ASSERT_EQ(stat(path("m.vm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file("m.vm"), "[a]\nx=1\ny=4\n");
    EXPECT_EQ(listing(), std::vector<std::string>{"m.vm"});
}

TEST_F(IniWriteTest, WritesThroughASymbolicLink) {
    std::filesystem::create_directory(path("real"));
    write_file("real/m.vm", "[a]\nx=1\n");
    std::filesystem::create_symlink(path("real/m.vm"), path("link.vm"));
    CIniFile linked;
    linked.open_storage(path("link.vm").c_str());
    EXPECT_TRUE(linked.write_str("a", "x", "2"));
    // The link must still be a link after the write, and the change must reach the file it points
    // to.
    EXPECT_TRUE(std::filesystem::is_symlink(path("link.vm")));
    EXPECT_EQ(read_file("real/m.vm"), "[a]\nx=2\n");
}

TEST_F(IniWriteTest, WritesAFileNamedRelativeToTheCurrentDirectory) {
    const std::filesystem::path previous = std::filesystem::current_path();
    // The current directory is switched only around open_storage and the write, and is restored
    // before any expectation runs, so the rest of the run sees the original one.
    std::filesystem::current_path(m_dir);
    CIniFile relative;
    relative.open_storage("rel.vm");
    bool written = relative.write_str("a", "x", "1");
    std::filesystem::current_path(previous);
    EXPECT_TRUE(written);
    EXPECT_EQ(read_file("rel.vm"), "[a]\nx=1\n");
    EXPECT_EQ(listing(), std::vector<std::string>{"rel.vm"});
}

}  // namespace
