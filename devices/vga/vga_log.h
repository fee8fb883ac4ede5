// Logging of the video adapter under its "video" level: a message at level N is
// written when the level is N or more.
#pragma once

#define VGA_LOG(min, ...)                                  \
    do {                                                   \
        if (m_log >= (min)) m_dbg->clogf(m_log, (min), __VA_ARGS__); \
    } while (0)
