/*
 * Tests CUserSettings, which stores last_base_dir in an INI file: where file_path() puts that
 * file, what save() writes and creates, what load() returns and leaves in the field, and how
 * failures are reported. Each test runs with the environment redirected by the fixture below and
 * checks bytes on disk, the folder mode and field values.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "config/user_settings.h"

namespace {

// Points XDG_CONFIG_HOME and HOME into the test folder and restores them afterwards,
// so the real user's settings are never read or written.
class UserSettingsTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        m_saved_xdg = get("XDG_CONFIG_HOME");
        // Saved before overriding so TearDown can put back exactly what was there, including a
        // variable that was unset.
        m_saved_home = get("HOME");
        set("XDG_CONFIG_HOME", path("xdg"));
        set("HOME", path("home"));
    }
    void TearDown() override {
        set("XDG_CONFIG_HOME", m_saved_xdg);
        set("HOME", m_saved_home);
        // The environment is restored before the base class deletes the folder it pointed into.
        TempDirTest::TearDown();
    }
    static std::optional<std::string> get(const char* name) {
        const char* v = std::getenv(name);
        // An optional separates an unset variable from an empty one, so restoring never turns one
        // into the other.
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

private:
    std::optional<std::string> m_saved_xdg, m_saved_home;
};

TEST_F(UserSettingsTest, FileLocationFollowsTheEnvironment) {
    EXPECT_EQ(CUserSettings::file_path(), path("xdg") + "/zel/settings.ini");
    set("XDG_CONFIG_HOME", std::string("relative/dir"));  // not absolute: ignored
    // With XDG_CONFIG_HOME relative or unset, the path falls back to HOME/.config.
    EXPECT_EQ(CUserSettings::file_path(), path("home") + "/.config/zel/settings.ini");
    set("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(CUserSettings::file_path(), path("home") + "/.config/zel/settings.ini");
}

TEST_F(UserSettingsTest, SavesIntoNewFoldersAndLoadsItBack) {
    CUserSettings settings;
    settings.last_base_dir = "/srv/machines";
    ASSERT_TRUE(settings.save());
    EXPECT_EQ(read_file("xdg/zel/settings.ini"), "[VirtualMachines]\nLastBaseDir=/srv/machines\n");
    struct stat st {};
    ASSERT_EQ(stat(path("xdg/zel").c_str(), &st), 0);
    // save() creates the missing zel folder with mode 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    CUserSettings loaded;
    EXPECT_TRUE(loaded.load());
    EXPECT_EQ(loaded.last_base_dir, "/srv/machines");
}

TEST_F(UserSettingsTest, KeepsTheRestOfAnExistingFile) {
    std::filesystem::create_directories(path("xdg/zel"));
    // CRLF endings, another section and lower-case spelling: the saved result may differ from this
    // text only in the value.
    const std::string before = "; mine\r\n[General]\r\nbars=1\r\n[virtualmachines]\r\nlastbasedir=/old\r\n";
    write_file("xdg/zel/settings.ini", before);
    CUserSettings settings;
    ASSERT_TRUE(settings.load());
    EXPECT_EQ(settings.last_base_dir, "/old");
    settings.last_base_dir = "/new";
    ASSERT_TRUE(settings.save());
    EXPECT_EQ(read_file("xdg/zel/settings.ini"),
              "; mine\r\n[General]\r\nbars=1\r\n[virtualmachines]\r\nlastbasedir=/new\r\n");
}

TEST_F(UserSettingsTest, NoStoredValueMeansTheCurrentDirectory) {
    const std::string cwd = std::filesystem::current_path().string();
    CUserSettings settings;
    EXPECT_EQ(settings.last_base_dir, cwd);
    settings.last_base_dir = "/elsewhere";
    // A failed load resets last_base_dir to the current directory rather than keeping the value
    // set just before.
    EXPECT_FALSE(settings.load());  // no file yet
    EXPECT_EQ(settings.last_base_dir, cwd);

    std::filesystem::create_directories(path("xdg/zel"));
    write_file("xdg/zel/settings.ini", "[VirtualMachines]\nLastBaseDir=\n");
    // An empty stored value also counts as a failed load and gives the current directory.
    EXPECT_FALSE(settings.load());
    EXPECT_EQ(settings.last_base_dir, cwd);
}

TEST_F(UserSettingsTest, UnwritableLocationsReportFailure) {
    write_file("plain", "x");
    set("XDG_CONFIG_HOME", path("plain"));  // a file where a folder should be
    CUserSettings settings;
    EXPECT_FALSE(settings.save());
    EXPECT_EQ(read_file("plain"), "x");

    set("XDG_CONFIG_HOME", path("xdg"));
    // A line break cannot be stored, so save() fails and creates no file.
    settings.last_base_dir = "/two\nlines";
    EXPECT_FALSE(settings.save());
    EXPECT_FALSE(exists("xdg/zel/settings.ini"));
}

}  // namespace
