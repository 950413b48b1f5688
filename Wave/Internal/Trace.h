// Progress and error messages of the engine. Compiled out unless the library
// is built with WAVE_TRACE=1: then each message goes to the platform's debug
// output (standard error, or the debugger on Windows), TraceError's with the
// source file and line.
#pragma once

#ifndef WAVE_TRACE
#define WAVE_TRACE 0
#endif

namespace wave {

#if WAVE_TRACE
#if defined(__GNUC__)
#define WAVE_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define WAVE_PRINTF_LIKE(f, a)
#endif
void Trace(const char* format, ...) noexcept WAVE_PRINTF_LIKE(1, 2);
void TraceErrorAt(const char* file, int line, const char* format, ...) noexcept WAVE_PRINTF_LIKE(3, 4);
#else
template <class... Args>
inline void Trace(const char*, const Args&...) noexcept {}
template <class... Args>
inline void TraceErrorAt(const char*, int, const char*, const Args&...) noexcept {}
#endif

}  // namespace wave

#define TraceError(...) ::wave::TraceErrorAt(__FILE__, __LINE__, __VA_ARGS__)
