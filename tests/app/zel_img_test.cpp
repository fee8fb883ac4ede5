// zel-img as a firmware engineer runs it: create, info and check on a scratch folder,
// with its exit status and what it prints.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct ImgRun {
    int code = -1;
    std::string out;  // standard output and standard error
};

// Builds one shell command from the tool path and the unquoted args, so arguments split on spaces
// and an empty args string runs the tool bare. 2>&1 merges stderr into out. The output is read to
// EOF before pclose, which waits for the child and returns its wait status.
ImgRun zel_img(const std::string& args) {
    ImgRun r;
    FILE* p = popen((std::string(ZEL_BINARY_DIR) + "/bin/zel-img " + args + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    // The exit code counts only for a normal exit; a child killed by a signal, or a failed popen,
    // leaves code at -1.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class ZelImg : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
        // string literal. On failure the ASSERT ends SetUp and dir stays empty.
        char tmpl[] = "/tmp/zel-img-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    // Deletes the scratch folder with everything the tool wrote into it.
    void TearDown() override { fs::remove_all(dir); }
    std::string dir;
};

TEST_F(ZelImg, CreateInfoCheckAndRefuseToOverwrite) {
    const std::string img = dir + "/hd.img";
    // 20 × 16 × 63 sectors × 512 bytes = 10,321,920 bytes, printed with thousands separators.
    ImgRun r = zel_img("create " + img + " 20 16 63");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("10,321,920 bytes"), std::string::npos) << r.out;
    EXPECT_EQ(fs::file_size(img), 20u * 16 * 63 * 512);

    // info and check take either the data file or its .dsk geometry file, and both must report the
    // same pair.
    for (const std::string& name : {img, img + ".dsk"}) {
        r = zel_img("info " + name);
        ASSERT_EQ(r.code, 0) << r.out;
        // 10,321,920 / 1,048,576 = 9.84, shown as 9 MBytes, so the figure is truncated rather than
        // rounded.
        EXPECT_EQ(r.out, "geometry file: " + img + ".dsk\ncylinders: 20\nheads: 16\nsectors: 63\n"
                         "size: 10,321,920 bytes (9 MBytes)\ndata file: " + img + "\n");
        r = zel_img("check " + name);
        EXPECT_EQ(r.code, 0) << r.out;
        // rfind with position 0 checks that the output starts with "ok: ".
        EXPECT_EQ(r.out.rfind("ok: ", 0), 0u) << r.out;
    }

    r = zel_img("create " + img + " 1 1 1");
    // Refused without --force; the unchanged size shows the old image was not touched.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("already exists (overwrite it with --force)"), std::string::npos) << r.out;
    EXPECT_EQ(fs::file_size(img), 20u * 16 * 63 * 512);
    r = zel_img("create --force " + img + " 1 1 1");
    EXPECT_EQ(r.code, 0) << r.out;
    // A 1/1/1 geometry is one sector of 512 bytes.
    EXPECT_EQ(fs::file_size(img), 512u);

    // At two sectors the data file no longer matches its 1/1/1 geometry, so check must exit 1.
    fs::resize_file(img, 1024);
    r = zel_img("check " + img);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("mismatch: data file '" + img + "' holds 1024 bytes"), std::string::npos) << r.out;
}

// Command-line mistakes exit 2 and file errors exit 1. A leading dash is read as an option even
// where a number is expected, and a count too large to read is rejected as not a number.
TEST_F(ZelImg, BadCommandLinesAndFilesAreReported) {
    const struct {
        const char* args;
        int code;
        const char* says;
    } cases[] = {
        {"", 2, "usage: zel-img create"},
        {"make x 1 1 1", 2, "unknown command 'make'"},
        {"create x 1 1", 2, "create needs FILE CYLINDERS HEADS SECTORS"},
        {"create x 1 x1 1", 2, "'x1' is not a number of heads"},
        {"create x 1 -1 1", 2, "unknown option -1"},
        {"create x 99999999999 1 1", 2, "is not a number of cylinders"},
        {"create x 1 17 63", 2, "outside 1-65535 cylinders, 1-16 heads, 1-255 sectors"},
        {"create --fast x 1 1 1", 2, "unknown option --fast"},
        {"info", 2, "info needs exactly one FILE"},
        {"info /nonexistent/zel.dsk", 1, "geometry file '/nonexistent/zel.dsk': No such file"},
        {"check /nonexistent/zel.dsk", 1, "mismatch: geometry file '/nonexistent/zel.dsk'"},
        {"create /nonexistent/dir/x.img 1 1 1", 1, "cannot create '/nonexistent/dir/x.img': No such file"},
    };
    for (const auto& c : cases) {
        ImgRun r = zel_img(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
    // None of the failing commands may leave anything in the scratch folder.
    EXPECT_TRUE(fs::is_empty(dir));
}

// A file-size limit stands in for a full disk: reported, nothing left behind.
TEST_F(ZelImg, NoRoomLeavesNoHalfWrittenImage) {
    if (system("command -v prlimit >/dev/null 2>&1") != 0) GTEST_SKIP() << "prlimit (util-linux) not installed";
    // --fsize=65536 caps files the child writes at 64 KiB, while 10 × 16 × 63 × 512 = 5,160,960
    // bytes. The test passes only if the tool exits normally and reports EFBIG ("File too large").
    FILE* p = popen(("prlimit --fsize=65536 " + std::string(ZEL_BINARY_DIR) + "/bin/zel-img create " + dir +
                     "/big.img 10 16 63 2>&1")
                        .c_str(),
                    "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("cannot create '" + dir + "/big.img': File too large"), std::string::npos) << out;
    // The partly written image must be removed after the failure.
    EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
