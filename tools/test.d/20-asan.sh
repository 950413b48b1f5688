#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer + UndefinedBehaviorSanitizer
# (preset `asan`, build/asan). Only the interop tests are left out: they load
# libwave.so into a Python interpreter that was not built with the sanitizer.
source "$(dirname "$0")/tier.bash"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake --preset asan >/dev/null || exit 1
cmake --build --preset asan -j "$jobs" || exit 1
ctest --preset asan -j "$jobs" -LE interop
