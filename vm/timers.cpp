// The virtual clock: one tick per executed instruction; device timers in microseconds
// converted with the configured instructions per second.
#include <cmath>

#include "vm/instrument.h"
#include "vm/pc_system.h"

uint64_t CPcSystem::usec_to_ticks(unsigned usec) const {
    uint64_t ticks = static_cast<uint64_t>(usec * ips_per_usec);
    return (ticks == 0 && usec != 0) ? 1 : ticks;
}

void CPcSystem::synchronise_timers() {
    if (ticks_in_period == ticks_left) return;
    uint64_t elapsed = ticks_in_period - ticks_left;
    for (unsigned i = 0; i < num_timers; ++i)
        if (timers[i].active) timers[i].ticks_to_fire -= elapsed;
    ticks_in_period = ticks_left;
}

void CPcSystem::shorten_period(uint64_t ticks) {
    if (ticks_in_period == 0 || ticks < ticks_left) ticks_in_period = ticks_left = ticks;
}

int CPcSystem::register_timer(IDevice* device, unsigned usec, unsigned continuous, unsigned active) {
    synchronise_timers();
    return register_timer_ticks(device, usec_to_ticks(usec), continuous, active);
}

int CPcSystem::register_timer_ticks(IDevice* device, uint64_t ticks, unsigned continuous,
                                    unsigned active) {
    if (num_timers >= MAX_TIMERS) {
        instrument->panic("register_timer: too many registered timers.");
        return -1;
    }
    if (!device) {
        instrument->panic("register_timer: handler is NULL\n");
        return -1;
    }
    // A zero period would wrap the countdown and stop every timer for good.
    if (ticks == 0) ticks = 1;
    unsigned index = num_timers++;
    system_timer& t = timers[index];
    t.period = t.ticks_to_fire = ticks;
    t.continuous = continuous;
    t.active = active;
    t.triggered = 0;
    t.device = device;
    if (active) shorten_period(ticks);
    return static_cast<int>(index);
}

void CPcSystem::activate_timer(unsigned index, unsigned usec, unsigned continuous) {
    if (index >= num_timers) {
        instrument->panic("activate_timer(): bad timer index given\n");
        return;
    }
    synchronise_timers();
    system_timer& t = timers[index];
    t.continuous = continuous;
    if (usec != 0) t.period = usec_to_ticks(usec);
    t.active = 1;
    t.ticks_to_fire = t.period;
    shorten_period(t.period);
}

void CPcSystem::activate_timer_ticks(unsigned index, uint64_t ticks, unsigned continuous) {
    if (index >= num_timers) {
        instrument->panic("activate_timer(): bad timer index given\n");
        return;
    }
    if (ticks == 0) ticks = 1;
    // Count the new expiry from now: left relative to the start of a period that
    // is partly gone, it could lie before the period's end and never be reached.
    synchronise_timers();
    system_timer& t = timers[index];
    t.continuous = continuous;
    t.active = 1;
    t.ticks_to_fire = ticks;
    shorten_period(ticks);
}

void CPcSystem::deactivate_timer(unsigned index) {
    if (index < num_timers) timers[index].active = 0;
}

void CPcSystem::timer_handler() {
    uint64_t delta = ticks_in_period - ticks_left;
    uint64_t next = ~uint64_t{0};
    for (unsigned i = 0; i < num_timers; ++i) {
        system_timer& t = timers[i];
        t.triggered = 0;
        if (!t.active) continue;
        if (t.ticks_to_fire <= delta) {
            t.triggered = 1;
            t.ticks_to_fire = t.period;
            if (!t.continuous) t.active = 0;
        } else {
            t.ticks_to_fire -= delta;
        }
    }
    for (unsigned i = 0; i < num_timers; ++i)
        if (timers[i].active && timers[i].ticks_to_fire < next) next = timers[i].ticks_to_fire;
    ticks_in_period = ticks_left = next;
    // Handlers may register timers: re-read the count at every step.
    for (unsigned i = 0; i < num_timers; ++i)
        if (timers[i].triggered) timers[i].device->timer(static_cast<int>(i));
}

uint64_t CPcSystem::time_ticks() const {
    return (counter.period_count + 1) * COUNTER_INTERVAL -
           timers[counter_timer].ticks_to_fire - ticks_left + ticks_in_period;
}
