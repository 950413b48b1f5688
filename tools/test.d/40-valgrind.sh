#!/usr/bin/env bash
# The behaviour tests under Valgrind memcheck (preset `valgrind`,
# build/valgrind, without sanitizers): any invalid access, use of
# uninitialised memory or leak fails the run. The tests that only make sense
# at full speed (every fault at every call over megabytes of audio, 65,536
# handles, 10,000 items) are left to the other runs.
source "$(dirname "$0")/tier.bash"
need_command valgrind valgrind
skip_or_fail_if_missing valgrind
cmake --preset valgrind >/dev/null || exit 1
cmake --build --preset valgrind -j "$jobs" || exit 1

# Heavy under memcheck: the reliability loops and the limits.
declare -A filters=(
  [wave_reliability_tests]="-CommitFaults.*:Limits.Sixty*:Limits.TenThousand*"
)
pids=()
names=()
mkdir -p build/valgrind/memcheck
for test in build/valgrind/tests/*_tests; do
  [ -x "$test" ] || continue
  name=$(basename "$test")
  filter=${filters[$name]:-*}
  valgrind --tool=memcheck --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --suppressions=tests/reliability/valgrind.supp \
    --track-origins=no --quiet "$test" --gtest_filter="$filter" --gtest_brief=1 \
    >"build/valgrind/memcheck/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "memcheck ${names[$i]}: clean"
  else
    echo "memcheck ${names[$i]}: FAILED (build/valgrind/memcheck/${names[$i]}.log)" >&2
    tail -40 "build/valgrind/memcheck/${names[$i]}.log" >&2
    failed=1
  fi
done
exit $failed
