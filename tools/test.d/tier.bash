# Sourced by every tier script in this folder (it is not a tier itself:
# tools/test runs only the *.sh files). Moves to the project root and gives
# each tier the same job count and the same rule for missing tools: a tier
# whose tools are missing is skipped on a developer's machine but fails on
# CI, where tools/setup has installed everything.
set -u
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

# WAVE_TEST_JOBS caps the parallel jobs on a shared machine.
jobs=${WAVE_TEST_JOBS:-$(nproc)}

tier_missing=()

# need_command COMMAND PACKAGE: the tier needs COMMAND, which PACKAGE installs.
need_command() {
  command -v "$1" >/dev/null 2>&1 || tier_missing+=("$2")
}

# need_executable PATH PACKAGE: the tier needs the program at PATH.
need_executable() {
  [ -x "$1" ] || tier_missing+=("$2")
}

# skip_or_fail_if_missing TIER: ends the script when a need is not met.
skip_or_fail_if_missing() {
  [ ${#tier_missing[@]} -eq 0 ] && return 0
  if [ "${CI:-}" = "true" ]; then
    echo "$1 suite: missing ${tier_missing[*]} (tools/setup installs them)" >&2
    exit 1
  fi
  echo "$1 suite: skipped, ${tier_missing[*]} not installed (tools/setup installs them)"
  exit 0
}
