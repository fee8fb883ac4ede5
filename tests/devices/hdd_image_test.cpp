// Hard-disk images made the way the options dialog and zel-img make them: the drive
// opens what was created, and a folder that cannot be written or a file-size limit
// leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>

#include "devices/ide/ide.h"
#include "devices/storage/hdd_image.h"

namespace fs = std::filesystem;

namespace {

class HddImage : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zel-hdd-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        ::chmod(dir.c_str(), 0755);
        fs::remove_all(dir);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }
    std::string read(const std::string& name) const {
        std::ifstream f(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::string dir;
};

TEST_F(HddImage, NamesPairDataFileAndGeometryFile) {
    EXPECT_EQ(hdd_image_files("a/disk.img").geometry, "a/disk.img.dsk");
    EXPECT_EQ(hdd_image_files("a/disk.img").data, "a/disk.img");
    EXPECT_EQ(hdd_image_files("a/disk.img.dsk").data, "a/disk.img");
    EXPECT_EQ(hdd_image_files("a/disk.dsk").data, "a/disk");
    // ".dsk" alone is a name, not an extension.
    EXPECT_EQ(hdd_image_files("a/.dsk").geometry, "a/.dsk.dsk");
    EXPECT_EQ(hdd_image_files("disk.DSK").geometry, "disk.DSK.dsk");
}

// 1 cylinder, 16 heads, 63 sectors: 516096 bytes, all zero, and the drive opens it
// with that geometry.
TEST_F(HddImage, CreatedImageIsWhatTheDriveOpens) {
    HddImageFiles made;
    std::string error;
    ASSERT_TRUE(create_hdd_image(path("disk.img"), {1, 16, 63}, false, &made, &error)) << error;
    EXPECT_EQ(made.geometry, path("disk.img.dsk"));
    EXPECT_EQ(read("disk.img.dsk"), "1 16 63\ndisk.img\n");
    const std::string data = read("disk.img");
    ASSERT_EQ(data.size(), 516096u);
    EXPECT_EQ(data.find_first_not_of('\0'), std::string::npos);
    EXPECT_EQ(entries(), 2u);  // no temporary file left

    auto d = std::make_unique<CHardDrive::Drive>();
    ASSERT_TRUE(CHardDrive::open_disk(*d, made.geometry, &error)) << error;
    EXPECT_EQ(d->cylinders, 1u);
    EXPECT_EQ(d->heads, 16u);
    EXPECT_EQ(d->spt, 63u);
    EXPECT_EQ(d->total, 1008u);
    d->file.close();

    // The pair is movable: the geometry names its data file relatively.
    fs::create_directory(path("moved"));
    fs::rename(path("disk.img"), path("moved/disk.img"));
    fs::rename(path("disk.img.dsk"), path("moved/disk.img.dsk"));
    std::string report;
    EXPECT_TRUE(check_hdd_image(path("moved/disk.img.dsk"), &report)) << report;
}

TEST_F(HddImage, ExistingFilesAreKeptUnlessOverwriting) {
    std::ofstream(path("disk.img")) << "precious";
    std::string error;
    EXPECT_FALSE(create_hdd_image(path("disk.img"), {2, 2, 2}, false, nullptr, &error));
    EXPECT_NE(error.find("disk.img' already exists"), std::string::npos) << error;
    EXPECT_EQ(read("disk.img"), "precious");
    EXPECT_EQ(entries(), 1u);
    // Only the geometry file exists: refused as well.
    fs::rename(path("disk.img"), path("disk.img.dsk"));
    EXPECT_FALSE(create_hdd_image(path("disk.img"), {2, 2, 2}, false, nullptr, &error));
    EXPECT_EQ(read("disk.img.dsk"), "precious");
    ASSERT_TRUE(create_hdd_image(path("disk.img.dsk"), {2, 2, 2}, true, nullptr, &error)) << error;
    EXPECT_EQ(read("disk.img.dsk"), "2 2 2\ndisk.img\n");
    EXPECT_EQ(read("disk.img").size(), 4096u);
}

TEST_F(HddImage, GeometryOutsideTheDriveLimitsIsRefused) {
    const HddGeometry bad[] = {{0, 16, 63}, {65536, 16, 63}, {1, 0, 63}, {1, 17, 63}, {1, 16, 0}, {1, 16, 256}};
    for (const HddGeometry& g : bad) {
        std::string error;
        EXPECT_FALSE(create_hdd_image(path("x.img"), g, false, nullptr, &error));
        EXPECT_NE(error.find("outside 1-65535 cylinders, 1-16 heads, 1-255 sectors"), std::string::npos) << error;
    }
    EXPECT_EQ(entries(), 0u);
}

TEST_F(HddImage, CheckTellsAMismatchAndABrokenGeometryFile) {
    std::string error, report;
    ASSERT_TRUE(create_hdd_image(path("d.img"), {4, 2, 8}, false, nullptr, &error)) << error;
    EXPECT_TRUE(check_hdd_image(path("d.img.dsk"), &report));
    EXPECT_NE(report.find("matches the geometry 4/2/8 (32768 bytes)"), std::string::npos) << report;
    fs::resize_file(path("d.img"), 32768 - 512);
    EXPECT_FALSE(check_hdd_image(path("d.img.dsk"), &report));
    EXPECT_NE(report.find("holds 32256 bytes, but the geometry 4/2/8"), std::string::npos) << report;
    EXPECT_NE(report.find("(image too short)"), std::string::npos) << report;
    fs::remove(path("d.img"));
    EXPECT_FALSE(check_hdd_image(path("d.img.dsk"), &report));
    EXPECT_NE(report.find("No such file"), std::string::npos) << report;

    const std::pair<const char*, const char*> broken[] = {
        {"4 2\nd.img\n", "is not \"cylinders heads sectors\""},
        {"4 2 8 9\nd.img\n", "is not \"cylinders heads sectors\""},
        {"-1 2 8\nd.img\n", "is not \"cylinders heads sectors\""},
        {"4 32 8\nd.img\n", "outside 1-65535"},
        {"4 2 8\n", "does not name the data file"},
    };
    for (const auto& [text, why] : broken) {
        std::ofstream(path("b.dsk"), std::ios::trunc) << text;
        EXPECT_FALSE(check_hdd_image(path("b.dsk"), &report));
        EXPECT_NE(report.find(why), std::string::npos) << text << " -> " << report;
    }
}

// A folder nobody may write to. Root passes permission checks, so for root a file
// system that refuses new files (sysfs) stands in.
TEST_F(HddImage, ReadOnlyFolderIsReportedAndLeavesNothing) {
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    std::string target = path("disk.img");
    if (::access(dir.c_str(), W_OK) == 0) {
        if (!fs::is_directory("/sys/kernel")) GTEST_SKIP() << "running as root without /sys";
        target = "/sys/kernel/zel-test-disk.img";
    }
    std::string error;
    EXPECT_FALSE(create_hdd_image(target, {1, 16, 63}, false, nullptr, &error));
    EXPECT_NE(error.find("cannot create '" + target + "'"), std::string::npos) << error;
    EXPECT_TRUE(error.find("Permission denied") != std::string::npos ||
                error.find("Read-only file system") != std::string::npos)
        << error;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target + ".dsk"));
    EXPECT_EQ(entries(), 0u);
}

// Out of room: a file-size limit makes reserving the data file fail as a full disk
// would (EFBIG instead of ENOSPC, through the same path). Run in a child so the limit
// does not reach the rest of the tests.
TEST_F(HddImage, NoRoomIsReportedAndLeavesNothing) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const bool made = create_hdd_image(path("big.img"), {1, 16, 63}, false, nullptr, &error);
        const bool reported = error.find("cannot create '" + path("big.img") + "': File too large") != std::string::npos;
        _exit(!made && reported ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(entries(), 0u);
}

}  // namespace
