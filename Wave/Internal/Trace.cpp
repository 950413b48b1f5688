/*
 * Formats each message into a fixed stack buffer, cutting what does not fit, and hands it to the
 * debug output in one call.
 */
#include "Wave/Internal/Trace.h"

#if WAVE_TRACE
#include <cstdarg>
#include <cstdio>

#include "Wave/Platform/Platform.h"

namespace wave {
namespace {

void Emit(const char* prefix, const char* format, std::va_list arguments) noexcept {
    char line[1024];
    int used = std::snprintf(line, sizeof line, "%s", prefix);
    // snprintf returns the length it wanted, or a negative value on failure; either could put the
    // next write outside the buffer, so the message then starts at 0.
    if (used < 0 || static_cast<std::size_t>(used) >= sizeof line) used = 0;
    std::vsnprintf(line + used, sizeof line - static_cast<std::size_t>(used), format, arguments);
    platform::DebugOutput(line);
}

}  // namespace

void Trace(const char* format, ...) noexcept {
    std::va_list arguments;
    va_start(arguments, format);
    Emit("", format, arguments);
    va_end(arguments);
}

void TraceErrorAt(const char* file, int line, const char* format, ...) noexcept {
    char prefix[300];
    std::snprintf(prefix, sizeof prefix, "%s(%d): ", file, line);
    std::va_list arguments;
    va_start(arguments, format);
    Emit(prefix, format, arguments);
    va_end(arguments);
}

}  // namespace wave
#endif
