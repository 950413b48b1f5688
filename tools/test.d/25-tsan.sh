#!/usr/bin/env bash
# The thread test built with ThreadSanitizer (preset `tsan`, build/tsan):
# many threads opening, recording, committing, reading and closing different
# files at once must show no data race.
source "$(dirname "$0")/tier.bash"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cmake --preset tsan >/dev/null || exit 1
cmake --build --preset tsan -j "$jobs" --target wave_thread_tests || exit 1
build/tsan/tests/wave_thread_tests
