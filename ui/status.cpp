#include "ui/status.h"

#include <cstdio>

bool CSpeedSampler::sample(uint64_t ops, uint32_t tick, uint64_t* speed) {
    op_count = ops;
    if (tick == sample_tick) return false;
    // Unsigned arithmetic: a counter that restarted (a new machine) wraps instead of
    // going negative, and the next sample is right again.
    *speed = (op_count - sample_count) * 1000u / static_cast<uint32_t>(tick - sample_tick);
    sample_count = op_count;
    sample_tick = tick;
    return true;
}

std::string compose_title(bool session_open, const std::string& name, const std::string& app_title) {
    if (!session_open) return app_title;
    return name.substr(0, 255) + " - " + app_title;
}

std::string format_port80(const std::string& format, unsigned value) {
    char buf[128];
    snprintf(buf, sizeof buf, format.c_str(), value & 0xFFFFu);
    return buf;
}

std::string format_count(const std::string& format, uint64_t value) {
    char buf[128];
    snprintf(buf, sizeof buf, format.c_str(), static_cast<long>(value));
    return buf;
}
