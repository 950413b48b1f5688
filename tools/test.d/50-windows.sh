#!/usr/bin/env bash
# The 32-bit Windows DLL: cross-built with MinGW-w64 (preset `windows`,
# build/windows) and tested under Wine, the suite run through CTest's
# emulator (cmake/wine-run.sh, a Wine prefix inside the build folder).
# Skipped when the cross compiler or Wine is missing, except on CI.
set -u
cd "$(dirname "$0")/../.."

missing=()
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || missing+=(g++-mingw-w64-i686)
command -v wine >/dev/null 2>&1 || missing+=(wine)
[ -x /usr/lib/wine/wine ] || missing+=(wine32:i386)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "${CI:-}" = "true" ]; then
    echo "windows suite: missing ${missing[*]} (tools/setup installs them)" >&2
    exit 1
  fi
  echo "windows suite: skipped, ${missing[*]} not installed (tools/setup installs them)"
  exit 0
fi

jobs=$(nproc)
cmake --preset windows >/dev/null || exit 1
cmake --build --preset windows -j "$jobs" || exit 1
ctest --preset windows -j "$jobs"
