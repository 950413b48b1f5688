#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine:
#   wine-run.sh PREFIX DLL_FOLDER PROGRAM [ARGS...]
# PREFIX is a Wine prefix of the build folder's own, created on first use
# (under a lock, since CTest starts several programs at once). DLL_FOLDER
# (where wave.dll is built) goes on the Windows PATH, so programs linked
# against the DLL load it as they would from an installed application.
set -euo pipefail
prefix=$1
dlls=$2
shift 2
export WINEPREFIX=$prefix
# Wine maps the Unix root to drive Z:.
export WINEPATH="Z:${dlls//\//\\}"
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      wineboot --init >/dev/null 2>&1 || true
      wineserver --wait || true
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"
