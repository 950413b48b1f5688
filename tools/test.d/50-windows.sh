#!/usr/bin/env bash
# The 32-bit Windows DLL: cross-built with MinGW-w64 (preset `windows`,
# build/windows) and tested under Wine, the suite run through CTest's
# emulator (cmake/wine-run.sh, a Wine prefix inside the build folder).
# Skipped when the cross compiler or Wine is missing, except on CI.
source "$(dirname "$0")/tier.bash"

need_command i686-w64-mingw32-g++-posix g++-mingw-w64-i686
need_command wine wine
need_executable /usr/lib/wine/wine wine32:i386
skip_or_fail_if_missing windows

cmake --preset windows >/dev/null || exit 1
cmake --build --preset windows -j "$jobs" || exit 1
ctest --preset windows -j "$jobs"
