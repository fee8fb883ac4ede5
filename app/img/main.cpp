// zel-img: hard-disk images for the IDE drive from the command line.
//   zel-img create [--force] FILE C H S   geometry file and zero-filled data file
//   zel-img info FILE                     geometry, size and data file
//   zel-img check FILE                    whether the data file matches the geometry
// FILE ending in ".dsk" is the geometry file (the name a configuration's
// ide.*/path holds) and the data file is that name without ".dsk"; any other FILE is
// the data file, described by FILE.dsk.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/vm_options.h"
#include "devices/storage/hdd_image.h"

namespace {

enum Exit { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

const char kUsage[] =
    "usage: zel-img create [--force] FILE CYLINDERS HEADS SECTORS\n"
    "       zel-img info FILE\n"
    "       zel-img check FILE\n"
    "FILE.dsk is the geometry file a configuration names; FILE the zero-filled data file.\n"
    "Limits: 1-65535 cylinders, 1-16 heads, 1-255 sectors of 512 bytes.\n"
    "Exit status: 0 done (check: the image matches), 1 failed (check: it does not), 2 usage.\n";

int usage(const char* problem) {
    if (problem) fprintf(stderr, "zel-img: %s\n", problem);
    fputs(kUsage, stderr);
    return EXIT_USAGE;
}

bool parse_count(const char* text, uint32_t* out) {
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// info and check accept the data file too when its geometry file lies beside it.
std::string geometry_file(const std::string& file) {
    const HddImageFiles f = hdd_image_files(file);
    if (f.geometry != file && access(f.geometry.c_str(), F_OK) == 0) return f.geometry;
    return file;
}

std::string with_commas(uint64_t v) {
    char buffer[32];
    return GetCommaSeparatedDecimalInt(v, buffer);
}

int create(std::vector<std::string> args) {
    bool force = false;
    std::vector<std::string> rest;
    bool options_done = false;
    for (const std::string& a : args) {
        if (!options_done && a == "--force")
            force = true;
        else if (!options_done && a == "--")
            options_done = true;
        else if (!options_done && a.size() > 1 && a[0] == '-')
            return usage(("unknown option " + a).c_str());
        else
            rest.push_back(a);
    }
    if (rest.size() != 4) return usage("create needs FILE CYLINDERS HEADS SECTORS");
    HddGeometry g;
    const char* names[3] = {"cylinders", "heads", "sectors"};
    uint32_t* fields[3] = {&g.cylinders, &g.heads, &g.sectors};
    for (int i = 0; i < 3; ++i) {
        if (!parse_count(rest[1 + i].c_str(), fields[i]))
            return usage(("'" + rest[1 + i] + "' is not a number of " + names[i]).c_str());
    }
    const std::string bad = hdd_geometry_problem(g);
    if (!bad.empty()) return usage(bad.c_str());
    HddImageFiles made;
    std::string error;
    if (!create_hdd_image(rest[0], g, force, &made, &error)) {
        fprintf(stderr, "zel-img: %s\n", error.c_str());
        return EXIT_FAILED;
    }
    printf("created %s (%u %u %u) and %s (%s bytes)\n", made.geometry.c_str(), g.cylinders, g.heads, g.sectors,
           made.data.c_str(), with_commas(g.bytes()).c_str());
    return EXIT_OK;
}

int info(const std::string& file) {
    const std::string path = geometry_file(file);
    HddGeometry g;
    std::string data, error;
    if (!read_hdd_geometry(path, &g, &data, &error)) {
        fprintf(stderr, "zel-img: %s\n", error.c_str());
        return EXIT_FAILED;
    }
    printf("geometry file: %s\n", path.c_str());
    printf("cylinders: %u\nheads: %u\nsectors: %u\n", g.cylinders, g.heads, g.sectors);
    printf("size: %s bytes (%llu MBytes)\n", with_commas(g.bytes()).c_str(),
           static_cast<unsigned long long>(g.bytes() >> 20));
    printf("data file: %s\n", data.c_str());
    return EXIT_OK;
}

int check(const std::string& file) {
    std::string report;
    const bool ok = check_hdd_image(geometry_file(file), &report);
    printf("%s: %s\n", ok ? "ok" : "mismatch", report.c_str());
    return ok ? EXIT_OK : EXIT_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
    // Past a file-size limit the kernel sends SIGXFSZ; the write's error is the report.
    signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage(nullptr);
    if (args[0] == "--help" || args[0] == "-h") {
        fputs(kUsage, stdout);
        return EXIT_OK;
    }
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "create") return create(args);
    if (command == "info" || command == "check") {
        if (args.size() != 1) return usage((command + " needs exactly one FILE").c_str());
        return command == "info" ? info(args[0]) : check(args[0]);
    }
    return usage(("unknown command '" + command + "'").c_str());
}
