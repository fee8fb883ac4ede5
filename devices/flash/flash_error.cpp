/*
 * Formats printf-style text into one static 1024-byte buffer, cutting longer text, and returns
 * that buffer.
 */
#include "devices/flash/flash_error.h"

#include <cstdarg>
#include <cstdio>

const char* flash_error_text(const char* format, ...) {
    static char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}
