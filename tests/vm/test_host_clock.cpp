// The machine's start time: the host's local time, or a fixed configured moment.
#include <gtest/gtest.h>

#include "config/vm_options.h"
#include "vm/host_clock.h"

namespace {

// tm_year counts from 1900 and tm_mon from 0. tm_wday is filled in, so the parsed fields are
// normalised. The parser refuses a day past the month's end, month 13, hour 24, a missing time,
// trailing text and non-numeric input.
TEST(HostClock, FixedStartParsesAndNormalises) {
    struct tm t {};
    ASSERT_TRUE(parse_rtc_start("2026-12-16 09:39:55", &t));
    EXPECT_EQ(t.tm_year, 126);
    EXPECT_EQ(t.tm_mon, 11);
    EXPECT_EQ(t.tm_mday, 16);
    EXPECT_EQ(t.tm_hour, 9);
    EXPECT_EQ(t.tm_wday, 3);  // a Wednesday
    for (const char* bad : {"", "2026-02-30 00:00:00", "2026-13-01 00:00:00", "2026-01-01 24:00:00",
                            "2026-01-01", "2026-01-01 00:00:00x", "yesterday"})
        EXPECT_FALSE(parse_rtc_start(bad, &t)) << bad;
}

// A non-empty rtc_start replaces the host's local time. set_defaults empties it again, so later
// tests see the host clock.
TEST(HostClock, ConfiguredStartIsWhatTheMachineSees) {
    g_vm_options.set_defaults();
    snprintf(g_vm_options.rtc_start, sizeof g_vm_options.rtc_start, "2001-02-03 04:05:06");
    struct tm t = machine_local_time();
    EXPECT_EQ(t.tm_year, 101);
    EXPECT_EQ(t.tm_sec, 6);
    g_vm_options.set_defaults();
    EXPECT_EQ(g_vm_options.rtc_start[0], 0);
}

}  // namespace
