// The virtual clock: timers in microseconds or ticks, firing in index order as the
// processor counts instructions.
#include <gtest/gtest.h>

#include <vector>

#include "vm/pc_system.h"
#include "support/test_device.h"

namespace {

// Records the clock time and the timer index each time one of its timers fires, so tests can
// compare both the firing moments and their order.
struct Recorder final : TestDevice {
    std::vector<std::pair<uint64_t, int>>* log;
    CPcSystem* machine;
    Recorder(std::vector<std::pair<uint64_t, int>>* l, CPcSystem* m) : log(l), machine(m) {}
    void timer(int index) override { log->push_back({machine->time_ticks(), index}); }
    const char* get_name() const override { return "recorder"; }
};

// At 1000000 instructions per second one microsecond is one tick, so periods given in microseconds
// read directly as tick counts; run(n) advances the clock by n ticks.
class Clock : public ::testing::Test {
protected:
    void SetUp() override { m.reset_clock(1000000); }
    void run(uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) m.tick();
    }
    CPcSystem m;
    std::vector<std::pair<uint64_t, int>> fired;
    // Declared after fired and m because it stores pointers to both, and members are constructed
    // in declaration order.
    Recorder dev{&fired, &m};
};

// After reset only the counter timer exists, at index 0, and the next expiry is the counter's own
// interval.
TEST_F(Clock, CounterIsTimerZeroAndShortensThePeriod) {
    EXPECT_EQ(m.counter_timer, 0);
    EXPECT_EQ(m.num_timers, 1u);
    EXPECT_EQ(m.ticks_left, CPcSystem::COUNTER_INTERVAL);
}

// A third argument of 1 makes a timer periodic, and a fourth of 1 activates it. Both timers expire
// at tick 50 and fire in index order, a before b, then fire again at tick 100.
TEST_F(Clock, TimersWithTheSameExpiryFireInIndexOrder) {
    int a = m.register_timer(&dev, 50, 1, 1);
    int b = m.register_timer(&dev, 50, 1, 1);
    run(50);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0], std::make_pair(uint64_t{50}, a));
    EXPECT_EQ(fired[1], std::make_pair(uint64_t{50}, b));
    run(50);
    ASSERT_EQ(fired.size(), 4u);
    EXPECT_EQ(fired[2].first, 100u);
}

// A one-shot timer (third argument 0) fires at tick 30 only. Reactivated at tick 200 with period
// 0, it reuses its 30 ticks and fires at 230.
TEST_F(Clock, OneShotFiresOnceUntilReactivatedWithItsPeriod) {
    int t = m.register_timer(&dev, 30, 0, 1);
    run(200);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].first, 30u);
    m.activate_timer(static_cast<unsigned>(t), 0, 0);  // 0 keeps the previous period
    run(200);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[1].first, 230u);
}

// Timer 1 runs every 100 ticks, and timer 2 starts inactive. Activated at tick 60 for 50 ticks,
// timer 2 fires at 110, between timer 1's firings at 100 and 200.
TEST_F(Clock, ActivateFromMidPeriodCountsFromNow) {
    m.register_timer(&dev, 100, 1, 1);
    int t = m.register_timer(&dev, 1000, 0, 0);
    run(60);
    m.activate_timer_ticks(static_cast<unsigned>(t), 50, 0);
    run(200);
    std::vector<std::pair<uint64_t, int>> expect = {{100, 1}, {110, 2}, {200, 1}};
    EXPECT_EQ(fired, expect);
}

// Deactivated at tick 10, the 40-tick timer leaves the current period ending 30 ticks later. When
// that end passes nothing fires, and the next period runs to the counter's expiry:
// COUNTER_INTERVAL minus the 40 ticks already spent.
TEST_F(Clock, DeactivatingThePeriodsTimerKeepsTheEndAndFiresNothing) {
    int t = m.register_timer(&dev, 40, 1, 1);
    run(10);
    m.deactivate_timer(static_cast<unsigned>(t));
    uint64_t left = m.ticks_left;
    EXPECT_EQ(left, 30u);
    run(30);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(m.ticks_left, CPcSystem::COUNTER_INTERVAL - 40);
}

// The count is checked every 9973 ticks and at the last tick, across three counter periods and a
// 7777-tick timer, so no period boundary may lose or double a tick.
TEST_F(Clock, TimeTicksGrowsByOnePerTickAcrossCounterPeriods) {
    m.register_timer(&dev, 7777, 1, 1);
    uint64_t start = m.time_ticks();
    EXPECT_EQ(start, 0u);
    for (uint64_t i = 1; i <= 3 * CPcSystem::COUNTER_INTERVAL + 17; ++i) {
        m.tick();
        if (i % 9973 == 0 || i == 3 * CPcSystem::COUNTER_INTERVAL + 17) {
            ASSERT_EQ(m.time_ticks(), i);
        }
    }
    EXPECT_EQ(m.counter.period_count, 3u);
}

TEST_F(Clock, MicrosecondsConvertWithTheConfiguredRate) {
    struct Case {
        unsigned ips, usec;
        uint64_t ticks;
    } cases[] = {{2000000, 100, 200}, {500000, 100, 50}, {1000000, 100, 100}, {1000, 100, 1}, {1000, 1, 1}};
    for (const Case& c : cases) {
        m.reset_clock(c.ips);
        int t = m.register_timer(&dev, c.usec, 1, 1);
        EXPECT_EQ(m.timers[t].period, c.ticks) << c.ips << " ips, " << c.usec << " us";
    }
}

// The 0.1-tick request becomes one tick, so five ticks fire the timer five times rather than
// never.
TEST_F(Clock, ZeroTickRequestStillAdvancesTime) {
    m.reset_clock(1000);  // 100 us at 1000 ips is 0.1 tick
    m.register_timer(&dev, 100, 1, 1);
    run(5);
    EXPECT_EQ(fired.size(), 5u);
}

// With the table full, the next registration returns -1 and the count stays at MAX_TIMERS; the
// ticks variant does the same.
TEST_F(Clock, TooManyTimersPanicsAndWritesNothingPastTheTable) {
    while (m.num_timers < CPcSystem::MAX_TIMERS) m.register_timer(&dev, 10, 1, 0);
    EXPECT_EQ(m.register_timer(&dev, 10, 1, 1), -1);
    EXPECT_EQ(m.num_timers, CPcSystem::MAX_TIMERS);
    EXPECT_EQ(m.register_timer_ticks(nullptr, 10, 1, 1), -1);
}

// Only the counter exists, so index 15 lies outside the table and the call leaves the count at 1.
TEST_F(Clock, BadIndexPanicsWithoutTouchingTheTable) {
    m.activate_timer(15, 10, 1);
    EXPECT_EQ(m.num_timers, 1u);
}

// The first firing, at tick 10, registers a 5-tick one-shot with index 2 from inside the handler.
// That timer fires at tick 15, so the calls are 1 then 2.
TEST_F(Clock, HandlerRegisteringATimerIsIncludedInTheRound) {
    struct Chain final : TestDevice {
        CPcSystem* m;
        std::vector<int> calls;
        explicit Chain(CPcSystem* mm) : m(mm) {}
        void timer(int index) override {
            calls.push_back(index);
            if (calls.size() == 1) m->register_timer_ticks(this, 5, 0, 1);
        }
        const char* get_name() const override { return "chain"; }
    } chain(&m);
    m.register_timer_ticks(&chain, 10, 0, 1);
    run(15);
    EXPECT_EQ(chain.calls, (std::vector<int>{1, 2}));
}

}  // namespace
