#!/usr/bin/env bash
# Fuzzes each libFuzzer target (preset `fuzz`, clang, build/fuzz) for a
# bounded time on a seed corpus generated from the test fixtures and from
# files the library writes. -malloc_limit_mb is far below what any input of a
# few kilobytes can justify, so an oversized allocation is a finding, like a
# crash, a leak, a sanitizer report or a failed check. Any finding fails the
# run; its input is left in build/fuzz/artifacts/<target>/ (turn it into a
# fixture in tests/reliability/findings/<target>/).
source "$(dirname "$0")/tier.bash"
seconds=${WAVE_FUZZ_SECONDS:-75}

cmake --preset fuzz -DWAVE_BUILD_TESTS=OFF >/dev/null || exit 1
cmake --build --preset fuzz -j "$jobs" --target fuzz_open fuzz_edit wave_fuzz_seeds || exit 1

work=build/fuzz/work
rm -rf "$work" build/fuzz/artifacts
mkdir -p "$work"
build/fuzz/fuzz/wave_fuzz_seeds "$work/seeds" >/dev/null || exit 1

pids=()
for target in open edit; do
  corpus=$work/corpus-$target
  artifacts=build/fuzz/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  # Known findings are replayed first; new inputs go to the corpus folder.
  inputs=("$corpus" "$work/seeds/$target")
  [ -d "tests/reliability/findings/$target" ] && inputs+=("tests/reliability/findings/$target")
  build/fuzz/fuzz/fuzz_$target "${inputs[@]}" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=64 -max_len=16384 -timeout=10 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 >"$work/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
i=0
for target in open edit; do
  if wait "${pids[$i]}"; then
    echo "fuzz_$target: $(grep -E '^stat::number_of_executed_units' "$work/$target.log" | awk '{print $2}') runs, no finding"
  else
    echo "fuzz_$target: FINDING (log: $work/$target.log, input in build/fuzz/artifacts/$target/)" >&2
    tail -40 "$work/$target.log" >&2
    failed=1
  fi
  i=$((i + 1))
done
exit $failed
