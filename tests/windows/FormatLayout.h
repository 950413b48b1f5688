/*
 * The format block as callers hand it to wave.dll: 18 packed bytes with the
 * fields at the offsets a `fmt ` chunk stores them, in 32-bit and 64-bit
 * processes alike, whichever definition of WAVEFORMATEX the caller got (the
 * platform's or the one Wave/Wave.h stands in with). A 64-bit compiler that
 * padded the structure would move cbSize and everything after it.
 * Include after Wave/Wave.h (and after the platform's headers, if any).
 */
#ifndef WAVE_TESTS_FORMAT_LAYOUT_H
#define WAVE_TESTS_FORMAT_LAYOUT_H

#include <stddef.h>

/* A compile-time check that also works in C99. */
#define LAYOUT_ASSERT(name, condition) typedef char layout_assert_##name[(condition) ? 1 : -1]

LAYOUT_ASSERT(format_size, sizeof(WAVEFORMATEX) == 18);
LAYOUT_ASSERT(format_tag, offsetof(WAVEFORMATEX, wFormatTag) == 0);
LAYOUT_ASSERT(channels, offsetof(WAVEFORMATEX, nChannels) == 2);
LAYOUT_ASSERT(samples_per_sec, offsetof(WAVEFORMATEX, nSamplesPerSec) == 4);
LAYOUT_ASSERT(avg_bytes_per_sec, offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8);
LAYOUT_ASSERT(block_align, offsetof(WAVEFORMATEX, nBlockAlign) == 12);
LAYOUT_ASSERT(bits_per_sample, offsetof(WAVEFORMATEX, wBitsPerSample) == 14);
LAYOUT_ASSERT(cb_size, offsetof(WAVEFORMATEX, cbSize) == 16);
/* The fields themselves are as wide as in the file. */
LAYOUT_ASSERT(samples_per_sec_width, sizeof(((WAVEFORMATEX *)0)->nSamplesPerSec) == 4);
LAYOUT_ASSERT(avg_bytes_per_sec_width, sizeof(((WAVEFORMATEX *)0)->nAvgBytesPerSec) == 4);
/* The handle stays 32 bits wide in a 64-bit process. */
LAYOUT_ASSERT(handle_width, sizeof(WAVEHANDLE) == 4);

#endif
