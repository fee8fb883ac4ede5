/*
 * Tests how CIniFile lists section names and entries into a caller's buffer as a double-zero list,
 * where each item ends in a NUL and one more NUL ends the list. The fixture points the storage at
 * m.vm and then writes a file with a padded repeat of section a, a differently cased B, a broken
 * header, a nameless header and a key before any header. The checks cover duplicate and blank
 * sections, entries merged from same-named sections, empty and missing files, and every buffer
 * size around the exact fit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "config/ini_file.h"
#include "support/temp_dir.h"

namespace {

// Filled past the size handed to the lister, so any byte it writes out of bounds shows up as a
// changed guard.
constexpr char kGuard = '\x5a';

// The names of a double-zero list, read the way a caller would.
std::vector<std::string> names_in(const char* list) {
    std::vector<std::string> names;
    // Each step skips the name just read plus its NUL; for "a\0B\0c\0\0" p moves by 2 three times,
    // lands on the final NUL and stops.
    for (const char* p = list; *p; p += names.back().size() + 1) names.emplace_back(p);
    return names;
}

class IniEnumTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Opening before the file exists works because each call reads the file as it is at that
        // moment.
        ini.open_storage(path("m.vm").c_str());
        write_file("m.vm",
                   "top=0\n[a]\nx = 1\n; c=2\ny=2\n[B]\n[ a ]\nw=4\n[ c ]\nz=3\n[\n[]\nq=5\n");
    }
    CIniFile ini;
};

TEST_F(IniEnumTest, ListsSectionsOnceEachWithoutTheNamelessOne) {
    char buffer[64];
    ASSERT_TRUE(ini.enum_sections(buffer, sizeof buffer));
    EXPECT_EQ(names_in(buffer), (std::vector<std::string>{"a", "B", "c"}));
    // Compares raw bytes so the closing second NUL is checked, which names_in cannot see.
    EXPECT_EQ(std::string(buffer, 7), std::string("a\0B\0c\0\0", 7));
}

TEST_F(IniEnumTest, ListsEntriesOfEverySectionOfThatName) {
    char buffer[64];
    ASSERT_TRUE(ini.enum_entries("A", buffer, sizeof buffer));
    EXPECT_EQ(names_in(buffer), (std::vector<std::string>{"x=1", "y=2", "w=4"}));
    ASSERT_TRUE(ini.enum_entries("", buffer, sizeof buffer));
    EXPECT_EQ(names_in(buffer), (std::vector<std::string>{"top=0", "q=5"}));
    ASSERT_TRUE(ini.enum_entries("b", buffer, sizeof buffer));
    EXPECT_TRUE(names_in(buffer).empty());
    // An empty list is the two NULs: names_in stopped at buffer[0], and buffer[1] closes the list.
    EXPECT_EQ(buffer[1], '\0');
}

TEST_F(IniEnumTest, EmptyAndMissingFiles) {
    char buffer[8] = "xxxxxxx";
    write_file("m.vm", "");
    EXPECT_TRUE(ini.enum_sections(buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer, 2), std::string("\0\0", 2));

    std::filesystem::remove(path("m.vm"));
    std::fill(buffer, buffer + sizeof buffer, 'x');
    EXPECT_FALSE(ini.enum_sections(buffer, sizeof buffer));
    // A missing file still leaves an empty, well-formed list, though the call reports false.
    EXPECT_EQ(std::string(buffer, 2), std::string("\0\0", 2));
    std::fill(buffer, buffer + sizeof buffer, 'x');
    EXPECT_FALSE(ini.enum_entries("a", buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer, 2), std::string("\0\0", 2));
}

// Every buffer size from none to ample: nothing is written past the size, the list is
// always well formed, holds only whole items from the start of the full list, and the
// result says whether it is complete.
TEST_F(IniEnumTest, SmallBuffersAreNeverOverrunAndHoldWholeItems) {
    struct Lister {
        const char* name;
        std::function<bool(char*, unsigned)> list;
        std::vector<std::string> full;
    };
    const Lister listers[] = {
        {"sections", [&](char* b, unsigned n) { return ini.enum_sections(b, n); },
         {"a", "B", "c"}},
        {"entries", [&](char* b, unsigned n) { return ini.enum_entries("a", b, n); },
         {"x=1", "y=2", "w=4"}},
    };
    for (const Lister& lister : listers) {
        // One byte for the closing NUL plus each item and its NUL: sections need 1+2+2+2 = 7 and
        // entries 1+4+4+4 = 13.
        size_t needed = 1;
        for (const std::string& item : lister.full) needed += item.size() + 1;
        for (unsigned size = 0; size <= needed + 2; ++size) {
            SCOPED_TRACE(std::string(lister.name) + " size " + std::to_string(size));
            std::vector<char> buffer(size + 16, kGuard);
            bool complete = lister.list(buffer.data(), size);
            for (size_t i = size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kGuard);
            // true exactly when the whole list fits; any smaller size must report false.
            EXPECT_EQ(complete, size >= needed);
            if (size == 0) continue;
            // A NUL inside the given size means names_in cannot read past it.
            ASSERT_NE(std::find(buffer.begin(), buffer.begin() + size, '\0'),
                      buffer.begin() + size);
            std::vector<std::string> got = names_in(buffer.data());
            ASSERT_LE(got.size(), lister.full.size());
            EXPECT_TRUE(std::equal(got.begin(), got.end(), lister.full.begin()));
            if (size >= needed) {
                EXPECT_EQ(got, lister.full);
            }
        }
    }
}

}  // namespace
