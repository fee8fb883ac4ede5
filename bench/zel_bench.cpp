// Interpreter speed on fixed guest workloads: each workload is a firmware image whose
// reset code loops forever; a run executes a fixed number of guest instructions and
// the figure is guest instructions per host second, median of several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/vm_options.h"
#include "cpu/cpu.h"
#include "vm/pc_system.h"
#include "vm/session.h"

namespace {

struct Workload {
    const char* name;
    const char* image;
    double target_mips;
};

const Workload kWorkloads[] = {
    {"alu", "alu_loop", 150},
    {"memory", "mem_loop", 120},
    {"port-io", "io_loop", 80},
    {"pm-paging", "pm_paging_loop", 100},
};

long peak_rss_kib() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmHWM:", 6) == 0) kib = strtol(line + 6, nullptr, 10);
    fclose(f);
    return kib;
}

// One run: build the machine, execute `count` instructions, return MIPS.
double run_once(const std::string& vm, uint64_t count, bool* ok) {
    CPcSystem machine;
    CSession session(machine);
    *ok = false;
    if (!session.open(vm)) return 0;
    if (session.go(true, nullptr, nullptr) != CreateResult::Created) return 0;
    uint64_t done = 0;
    auto t0 = std::chrono::steady_clock::now();
    while (done < count) {
        uint64_t before = machine.cpu->instr_count;
        machine.do_execute_loop();
        uint64_t after = machine.cpu->instr_count;
        done += after - before;
        if (machine.get_execution_mode() != EXEC_RUN || after == before) break;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    *ok = done >= count;
    session.close();
    return static_cast<double>(done) / secs / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t count = 300000000;
    int runs = 5;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--instructions") && i + 1 < argc)
            count = strtoull(argv[++i], nullptr, 10);
        else if (!strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
        else {
            fprintf(stderr, "usage: zel-bench [--instructions N] [--runs N] [--only NAME]\n");
            return 2;
        }
    }
    std::filesystem::current_path(ZEL_SOURCE_DIR);  // ./flashdb.ini
    std::string dir = std::filesystem::temp_directory_path() / "zel-bench";
    std::filesystem::create_directories(dir);
    int failures = 0;
    printf("%-10s %10s %10s %8s  runs (MIPS)\n", "workload", "median", "target", "");
    for (const Workload& w : kWorkloads) {
        if (!only.empty() && only != w.name) continue;
        std::string vm = dir + "/" + w.name + ".vm";
        FILE* f = fopen(vm.c_str(), "w");
        fprintf(f,
                "[memory]\nmegs=64\n[sysboard]\nrom=%s/firmware/bench/%s.bin\nflash=SST49LF002A\n"
                "[misc]\nlogfilename=%s/%s.log\n",
                ZEL_BINARY_DIR, w.image, dir.c_str(), w.name);
        fclose(f);
        std::vector<double> mips;
        bool ok = true;
        for (int r = 0; r < runs && ok; ++r) mips.push_back(run_once(vm, count, &ok));
        if (!ok) {
            printf("%-10s did not run %llu instructions (see %s/%s.log)\n", w.name,
                   static_cast<unsigned long long>(count), dir.c_str(), w.name);
            ++failures;
            continue;
        }
        std::vector<double> sorted = mips;
        std::sort(sorted.begin(), sorted.end());
        double median = sorted[sorted.size() / 2];
        printf("%-10s %10.1f %10.1f %8s ", w.name, median, w.target_mips,
               median >= w.target_mips ? "ok" : "BELOW");
        for (double m : mips) printf(" %.1f", m);
        printf("\n");
    }
    printf("peak resident memory: %ld KiB\n", peak_rss_kib());
    return failures ? 1 : 0;
}
