// Running firmware on the board from a test: BIOS images with code at the reset
// vector, the board's configuration file naming the shipped flash database, and the
// headless driver with its output captured. Nothing changes the working directory.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/headless/runner.h"
#include "support/temp_dir.h"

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

// The flash database shipped with the project.
inline std::string shipped_flash_db() { return std::string(ZEL_SOURCE_DIR) + "/flashdb.ini"; }

// A 256-KiB BIOS image of NOPs whose reset vector (offset 3FFF0h) holds `code`.
inline std::vector<uint8_t> reset_image(const std::vector<uint8_t>& code) {
    std::vector<uint8_t> rom(0x40000, 0x90);
    std::copy(code.begin(), code.end(), rom.begin() + 0x3FFF0);
    return rom;
}

// Writes <dir>/<name>: `megs` MiB, `rom` in an SST49LF002A, the log beside it as
// m.log; `extra` is appended as further sections.
inline std::string write_vm(const TempDir& dir, const std::string& rom, const std::string& extra = "",
                            unsigned megs = 16, const std::string& name = "m.vm") {
    return dir.write(name, "[general]\nname=test board\n[memory]\nmegs=" + std::to_string(megs) +
                               "\n[sysboard]\nrom=" + rom + "\nflash=SST49LF002A\n[misc]\nlogfilename=" +
                               dir.file("m.log") + "\n" + extra);
}

// A scratch folder for runs of the headless driver.
class Scratch {
public:
    std::string write_vm(const std::string& rom, const std::string& extra = "",
                         const std::string& name = "m.vm") const {
        return firmware_run::write_vm(tmp, rom, extra, 16, name);
    }

    TempDir tmp;
    std::string dir = tmp.path;
};

struct Result {
    int code;
    std::string out, err;
};

// Runs the headless driver with `o` and captures what it prints; the shipped flash database is used unless `o` names one.
inline Result run(HeadlessOptions o) {
    if (o.flash_db.empty()) o.flash_db = shipped_flash_db();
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
