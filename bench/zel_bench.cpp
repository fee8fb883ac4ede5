// Interpreter speed on fixed guest workloads: each workload is a firmware image whose
// reset code loops forever; a run executes a fixed number of guest instructions and
// the figure is guest instructions per host second, median of several runs. Each
// workload runs as the machine runs under the debugger: plainly; with one execution
// breakpoint set at an address the workload never reaches (the row "<name>+bp", which
// must keep 90 % of the plain row's speed); and with one data breakpoint on a page the
// workload never touches (the row "<name>+watch", 80 %).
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
#include "debugger/cpu_debugger.h"
#include "vm/instrument.h"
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
    {"x87", "x87_loop", 150 * 0.25},  // at least a quarter of the ALU loop's target
};

// With a breakpoint set the machine must keep this share of its plain speed.
constexpr double kBreakpointShare = 0.9;
constexpr double kWatchShare = 0.8;

enum class Variant { Plain, Breakpoint, Watch };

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

// One run: build the machine, execute `count` instructions, return MIPS. With the
// Breakpoint variant an execution breakpoint is placed at `address` first, with the
// Watch variant a read/write data breakpoint.
double run_once(const std::string& vm, uint64_t count, Variant variant, uint32_t address, bool* ok) {
    CPcSystem machine;
    CSession session(machine);
    *ok = false;
    if (!session.open(vm)) return 0;
    if (variant != Variant::Plain) {
        auto* debugger = dynamic_cast<CCpuVDebugger*>(
            machine.instrument->get_vdebugger_by_id(IDVD_CpuVirtualDebugger));
        if (!debugger) return 0;
        if (variant == Variant::Breakpoint)
            debugger->add_exec_breakpoint(address);
        else
            debugger->add_data_breakpoint(address, BP_READ | BP_WRITE);
    }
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
    // The breakpoints were for this run only.
    if (auto* debugger = dynamic_cast<CCpuVDebugger*>(
            machine.instrument->get_vdebugger_by_id(IDVD_CpuVirtualDebugger))) {
        debugger->remove_exec_breakpoint(address);
        debugger->remove_data_breakpoint(address);
    }
    session.close();
    return static_cast<double>(done) / secs / 1e6;
}

void usage() {
    fprintf(stderr,
            "usage: zel-bench [--instructions N] [--runs N] [--only NAME] [--breakpoint ADDR]\n"
            "                 [--watch ADDR] [--no-breakpoint]\n"
            "  --only NAME        one workload (alu, memory, port-io, pm-paging); NAME+bp or\n"
            "                     NAME+watch: its plain row and that row\n"
            "  --breakpoint ADDR  linear address of the breakpoint of the +bp rows (hex,\n"
            "                     default 0, which no workload executes)\n"
            "  --watch ADDR       linear address of the data breakpoint of the +watch rows\n"
            "                     (hex, default 200000, a page no workload touches)\n"
            "  --no-breakpoint    only the plain rows\n");
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t count = 300000000;
    int runs = 5;
    std::string only;
    uint32_t breakpoint = 0;
    uint32_t watch = 0x200000;
    bool with_breakpoint = true;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--instructions") && i + 1 < argc) {
            count = strtoull(argv[++i], nullptr, 10);
        } else if (!strcmp(argv[i], "--runs") && i + 1 < argc) {
            runs = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--only") && i + 1 < argc) {
            only = argv[++i];
        } else if (!strcmp(argv[i], "--breakpoint") && i + 1 < argc) {
            breakpoint = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 16));
        } else if (!strcmp(argv[i], "--watch") && i + 1 < argc) {
            watch = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 16));
        } else if (!strcmp(argv[i], "--no-breakpoint")) {
            with_breakpoint = false;
        } else {
            usage();
            return 2;
        }
    }
    if (runs < 1) runs = 1;
    std::filesystem::current_path(ZEL_SOURCE_DIR);  // ./flashdb.ini
    std::string dir = std::filesystem::temp_directory_path() / "zel-bench";
    std::filesystem::create_directories(dir);
    int failures = 0;
    printf("%-13s %10s %10s %8s  runs (MIPS)\n", "workload", "median", "target", "");
    for (const Workload& w : kWorkloads) {
        if (!only.empty() && only.substr(0, only.find('+')) != w.name) continue;
        std::string vm = dir + "/" + w.name + ".vm";
        FILE* f = fopen(vm.c_str(), "w");
        if (!f) {
            printf("%-13s cannot write %s\n", w.name, vm.c_str());
            ++failures;
            continue;
        }
        fprintf(f,
                "[memory]\nmegs=64\n[sysboard]\nrom=%s/firmware/bench/%s.bin\nflash=SST49LF002A\n"
                "[misc]\nlogfilename=%s/%s.log\n",
                ZEL_BINARY_DIR, w.image, dir.c_str(), w.name);
        fclose(f);
        double plain_median = 0;
        for (int v = 0; v < (with_breakpoint ? 3 : 1); ++v) {
            const Variant variant = static_cast<Variant>(v);
            const char* suffix = variant == Variant::Breakpoint ? "+bp" : variant == Variant::Watch ? "+watch" : "";
            const std::string row = std::string(w.name) + suffix;
            // "--only alu+bp" runs that row alone (after the plain row it is compared with).
            if (only.find('+') != std::string::npos && only != row && variant != Variant::Plain) continue;
            // The plain rows against their fixed targets, the others against the plain
            // row's median measured just before.
            const double share = variant == Variant::Breakpoint ? kBreakpointShare
                                 : variant == Variant::Watch    ? kWatchShare
                                                                : 1.0;
            const double target = variant == Variant::Plain ? w.target_mips : plain_median * share;
            const uint32_t address = variant == Variant::Watch ? watch : breakpoint;
            std::vector<double> mips;
            bool ok = true;
            for (int r = 0; r < runs && ok; ++r) mips.push_back(run_once(vm, count, variant, address, &ok));
            if (!ok) {
                printf("%-13s did not run %llu instructions (see %s/%s.log)\n", row.c_str(),
                       static_cast<unsigned long long>(count), dir.c_str(), w.name);
                ++failures;
                continue;
            }
            std::vector<double> sorted = mips;
            std::sort(sorted.begin(), sorted.end());
            const double median = sorted[sorted.size() / 2];
            if (variant == Variant::Plain) plain_median = median;
            printf("%-13s %10.1f %10.1f %8s ", row.c_str(), median, target, median >= target ? "ok" : "BELOW");
            if (variant != Variant::Plain && plain_median > 0) printf(" (%.0f %% of plain)", 100.0 * median / plain_median);
            for (double m : mips) printf(" %.1f", m);
            printf("\n");
            fflush(stdout);
        }
    }
    printf("peak resident memory: %ld KiB\n", peak_rss_kib());
    return failures ? 1 : 0;
}
