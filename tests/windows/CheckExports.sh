#!/usr/bin/env bash
# Checks the export table of wave.dll (exactly the 18 decorated __stdcall
# names) and that it and the given programs import system DLLs only, so they
# run on a Windows machine without the MinGW runtime.
#   CheckExports.sh OBJDUMP wave.dll [program.exe ...]
set -euo pipefail
objdump=$1
dll=$2
shift 2

expected='_WaveCanSetPosition@4
_WaveClose@4
_WaveFlush@4
_WaveGetDataLength@8
_WaveGetFilename@12
_WaveGetFormat@12
_WaveGetListChunk@16
_WaveGetListChunkSize@8
_WaveGetPosition@8
_WaveGetSampleCount@8
_WaveOpen@8
_WaveReadData@12
_WaveReset@4
_WaveSetFilename@8
_WaveSetFormat@8
_WaveSetListChunk@16
_WaveSetPosition@8
_WaveWriteData@16'

status=0
# The name pointer table lists one "[ n] name" line per exported name.
exports=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
          sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | LC_ALL=C sort)
if [ "$exports" != "$(printf '%s\n' "$expected" | LC_ALL=C sort)" ]; then
  echo "FAIL: $dll exports differ from the 18 decorated names:"
  diff <(printf '%s\n' "$expected" | LC_ALL=C sort) <(printf '%s\n' "$exports") || true
  status=1
else
  echo "ok: $dll exports exactly the 18 decorated names"
fi

# System DLLs a plain Win32 program may import; the MinGW runtime
# (libstdc++, libgcc, libwinpthread) must not appear.
allowed='^(kernel32|msvcrt|winmm|user32|advapi32|ntdll|ws2_32|shell32|ole32|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$'
for binary in "$dll" "$@"; do
  imports=$("$objdump" -p "$binary" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr 'A-Z' 'a-z' | tr -d '\r')
  # Programs may of course import the library itself.
  bad=$(printf '%s\n' "$imports" | grep -Ev "$allowed" | { [ "$binary" = "$dll" ] && cat || grep -vx 'wave.dll'; } || true)
  if [ -n "$bad" ]; then
    echo "FAIL: $binary imports non-system DLLs: $(echo $bad)"
    status=1
  else
    echo "ok: $(basename "$binary") imports $(echo $imports)"
  fi
done
exit $status
