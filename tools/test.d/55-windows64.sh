#!/usr/bin/env bash
# The 64-bit Windows DLL: cross-built with MinGW-w64 x86-64 (preset
# `windows64`, build/windows64) and tested under 64-bit Wine, the same suite
# as the 32-bit DLL run through CTest's emulator (cmake/wine-run.sh, a 64-bit
# Wine prefix inside the build folder, apart from the 32-bit one).
# Skipped when the cross compiler or 64-bit Wine is missing, except on CI.
set -u
cd "$(dirname "$0")/../.."

missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || missing+=(g++-mingw-w64-x86-64-posix)
command -v x86_64-w64-mingw32-gcc-posix >/dev/null 2>&1 || missing+=(gcc-mingw-w64-x86-64-posix)
[ -x /usr/lib/wine/wine64 ] || missing+=(wine64)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "${CI:-}" = "true" ]; then
    echo "windows64 suite: missing ${missing[*]} (tools/setup installs them)" >&2
    exit 1
  fi
  echo "windows64 suite: skipped, ${missing[*]} not installed (tools/setup installs them)"
  exit 0
fi

jobs=$(nproc)
cmake --preset windows64 >/dev/null || exit 1
cmake --build --preset windows64 -j "$jobs" || exit 1
ctest --preset windows64 -j "$jobs"
