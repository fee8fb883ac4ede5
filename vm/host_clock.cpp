#include "vm/host_clock.h"

#include <cstdio>
#include <cstring>

#include "config/vm_options.h"

bool parse_rtc_start(const char* text, struct tm* out) {
    if (!text) return false;
    int y, mo, d, h, mi, s;
    char tail;
    if (sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) return false;
    if (y < 1900 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 ||
        h < 0 || mi < 0 || s < 0)
        return false;
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // Normalise through the UTC calendar (no time zone or daylight rule applies to
    // the emulated clock), which also fills in the weekday.
    time_t as_utc = timegm(&t);
    struct tm norm {};
    gmtime_r(&as_utc, &norm);
    if (norm.tm_mday != d || norm.tm_mon != mo - 1) return false;  // e.g. 2026-02-30
    *out = norm;
    return true;
}

struct tm machine_local_time() {
    struct tm t {};
    if (g_vm_options.rtc_start[0] && parse_rtc_start(g_vm_options.rtc_start, &t)) return t;
    time_t now = time(nullptr);
    localtime_r(&now, &t);
    return t;
}
