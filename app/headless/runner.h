// The headless driver: one session on one configuration, run without a display until
// a stop condition, with the firmware's POST codes, BIOS messages and debug console
// printed as they happen.
#pragma once

#include <cstdio>

#include "app/headless/options.h"

// Runs the whole session and returns the process exit code. `out` receives the
// firmware's output and the summary line, `err` the diagnostics.
int run_headless(const HeadlessOptions& options, FILE* out, FILE* err);
