/*
 * Headless entry point: a bad command line prints the error and the usage and exits 2, --help
 * prints the usage and exits 0, and otherwise run_headless decides the exit code.
 */
#include <cstdio>
#include <string>

#include "app/headless/options.h"
#include "app/headless/runner.h"

int main(int argc, char** argv) {
    HeadlessOptions options;
    std::string error;
    if (!parse_headless_options(argc, argv, &options, &error)) {
        fprintf(stderr, "zel-headless: %s\n\n%s", error.c_str(), usage_text());
        return EXIT_USAGE;
    }
    if (options.help) {
        fputs(usage_text(), stdout);
        return EXIT_REACHED;
    }
    return run_headless(options, stdout, stderr);
}
