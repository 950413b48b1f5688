#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine:
#   wine-run.sh ARCH PREFIX DLL_FOLDER PROGRAM [ARGS...]
# ARCH is win32 (32-bit loader) or win64 (64-bit loader); the two need
# prefixes of their own. PREFIX is a Wine prefix of the build folder's own,
# created on first use (under a lock, since CTest starts several programs at
# once). DLL_FOLDER (where wave.dll is built) goes on the Windows PATH, so
# programs linked against the DLL load it as they would from an installed
# application.
set -euo pipefail
arch=$1
prefix=$2
dlls=$3
shift 3
case $arch in
  win32) loader=/usr/lib/wine/wine ;;
  win64) loader=/usr/lib/wine/wine64 ;;
  *) echo "wine-run.sh: unknown architecture '$arch' (win32 or win64)" >&2; exit 2 ;;
esac
export WINEPREFIX=$prefix
export WINEARCH=$arch
export WINELOADER=$loader
# Wine maps the Unix root to drive Z:.
export WINEPATH="Z:${dlls//\//\\}"
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      "$loader" wineboot --init >/dev/null 2>&1 || true
      wineserver --wait || true
    fi
  ) 9>"$prefix.lock"
fi
exec "$loader" "$@"
