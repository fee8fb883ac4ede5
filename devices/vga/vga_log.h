// Logging of the video adapter under its "video" level: a message at level N is
// written when the level is N or more.
#pragma once

#define VGA_LOG(min, ...) DEVICE_LOG(m_log, (min), __VA_ARGS__)
