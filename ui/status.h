// The main window's status panes and title, computed without a window.
#pragma once

#include <cstdint>
#include <string>

// Execution speed from successive readings of the instruction counter.
class CSpeedSampler {
public:
    // `ops` is the instruction count now, `tick` the host's millisecond count. When the
    // tick moved since the last sample, stores the speed in instructions per second in
    // `speed` and returns true; otherwise the pane keeps its text (returns false, never
    // dividing by zero).
    bool sample(uint64_t ops, uint32_t tick, uint64_t* speed);
    void reset() { op_count = sample_count = 0, sample_tick = 0; }

    uint64_t op_count = 0;
    uint64_t sample_count = 0;
    uint32_t sample_tick = 0;
};

// "%s%s%s": the configuration's name, " - " and the application title with a session
// open; only the application title without one.
std::string compose_title(bool session_open, const std::string& name, const std::string& app_title);

// printf-style formats applied to one value (the texts come translated from the
// window layer): "Port 80 = %04X", "%10ld оп/с", "%12ld оп".
std::string format_port80(const std::string& format, unsigned value);
std::string format_count(const std::string& format, uint64_t value);
