// Running firmware images under the headless driver from a test: a scratch folder, the
// board's configuration file, the project root as current directory (the shipped
// ./flashdb.ini), and the driver's output captured.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/headless/runner.h"

namespace firmware_run {

// A firmware image built from firmware/<folder>/<name>.asm, e.g. "tests/bus_ports".
inline std::string image(const std::string& folder_and_name) {
    return std::string(ZEL_BINARY_DIR) + "/firmware/" + folder_and_name + ".bin";
}

inline std::string read_text(FILE* f) {
    std::string s;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

// A scratch folder that is the tests' working area while it lives, with the project
// root as current directory.
class Scratch {
public:
    Scratch() {
        char tmpl[] = "/tmp/zel-run-XXXXXX";
        dir = mkdtemp(tmpl);
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(ZEL_SOURCE_DIR);
    }
    ~Scratch() {
        std::filesystem::current_path(old_cwd_);
        std::filesystem::remove_all(dir);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Writes <dir>/<name>: 16 MiB, the image in an SST49LF002A, the log beside it;
    // `extra` is appended as further sections.
    std::string write_vm(const std::string& rom, const std::string& extra = "",
                         const std::string& name = "m.vm") const {
        std::string path = dir + "/" + name;
        FILE* f = fopen(path.c_str(), "w");
        if (!f) return path;
        fprintf(f,
                "[general]\nname=test board\n[memory]\nmegs=16\n[sysboard]\nrom=%s\nflash=SST49LF002A\n"
                "[misc]\nlogfilename=%s/m.log\n%s",
                rom.c_str(), dir.c_str(), extra.c_str());
        fclose(f);
        return path;
    }

    std::string dir;

private:
    std::filesystem::path old_cwd_;
};

struct Result {
    int code;
    std::string out, err;
};

// Runs the headless driver with `o` and captures what it prints.
inline Result run(const HeadlessOptions& o) {
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    Result r;
    r.code = run_headless(o, out, err);
    r.out = read_text(out);
    r.err = read_text(err);
    fclose(out);
    fclose(err);
    return r;
}

// Runs a test image until POST AAh (60 s at most) on the default board.
inline Result run_until_pass(const Scratch& s, const std::string& rom) {
    HeadlessOptions o;
    o.config = s.write_vm(rom);
    o.until_post = 0xAA;
    o.timeout_seconds = 60;
    return run(o);
}

}  // namespace firmware_run
