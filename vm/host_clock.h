// The host's local time as the machine sees it at creation. Normally the real local
// time; with misc/rtc_start set, that fixed moment, so a run's clock, log and
// instruction stream repeat exactly.
#pragma once

#include <ctime>

// Parses "YYYY-MM-DD HH:MM:SS" into a broken-down local time; false when malformed.
bool parse_rtc_start(const char* text, struct tm* out);
// The local time to start the machine's clock from (misc/rtc_start or now).
struct tm machine_local_time();
