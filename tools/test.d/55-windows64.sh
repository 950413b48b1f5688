#!/usr/bin/env bash
# The 64-bit Windows DLL: cross-built with MinGW-w64 x86-64 (preset
# `windows64`, build/windows64) and tested under 64-bit Wine, the same suite
# as the 32-bit DLL run through CTest's emulator (cmake/wine-run.sh, a 64-bit
# Wine prefix inside the build folder, apart from the 32-bit one).
# Skipped when the cross compiler or 64-bit Wine is missing, except on CI.
source "$(dirname "$0")/tier.bash"

need_command x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
need_command x86_64-w64-mingw32-gcc-posix gcc-mingw-w64-x86-64-posix
need_executable /usr/lib/wine/wine64 wine64
skip_or_fail_if_missing windows64

cmake --preset windows64 >/dev/null || exit 1
cmake --build --preset windows64 -j "$jobs" || exit 1
ctest --preset windows64 -j "$jobs"
