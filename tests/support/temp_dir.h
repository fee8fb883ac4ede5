// A fresh folder under the system's temporary directory, removed with its content when
// the helper goes; small file helpers for images, configurations and logs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir() {
        // mkdtemp fills in the six X characters in place, so the pattern must be a writable
        // buffer; on failure path stays empty, which the destructor and TempDirTest::SetUp both
        // check.
        std::string pattern = (std::filesystem::temp_directory_path() / "zel-test-XXXXXX").string();
        const char* made = mkdtemp(pattern.data());
        path = made ? made : "";
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor; an
        // empty path from a failed mkdtemp removes nothing.
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    // Copying is deleted because each copy would remove the same folder when it goes.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return path + "/" + name; }
    // Creates or truncates the file and returns its full path; a failed open or write goes
    // unreported.
    std::string write(const std::string& name, const std::string& content) const {
        std::string p = file(name);
        std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
        return p;
    }
    std::string write_bytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::string p = file(name);
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    static std::vector<uint8_t> read_bytes(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        // The extra parentheses around the first iterator keep this from parsing as a function
        // declaration; a missing file gives an empty vector.
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    static std::string read_text(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    std::string path;
};

// A test that owns one TempDir; names are relative to it.
class TempDirTest : public ::testing::Test {
protected:
    // A failed mkdtemp stops the test here, before any helper builds names on an empty folder.
    void SetUp() override { ASSERT_FALSE(m_tmp.path.empty()); m_dir = m_tmp.path; }
    void TearDown() override {}

    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    void write_file(const std::string& name, const std::string& bytes) const {
        std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
        out << bytes;
        // Unlike TempDir::write, a failed open or write fails the test.
        ASSERT_TRUE(out.good());
    }
    std::string read_file(const std::string& name) const { return TempDir::read_text(path(name)); }
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

    TempDir m_tmp;
    std::filesystem::path m_dir;
};
