#!/usr/bin/env bash
# Checks the export table of wave.dll (exactly the 18 functions, under the
# names of its architecture: decorated __stdcall names in the 32-bit DLL,
# plain names in the 64-bit one), that it and the given programs are built
# for that architecture, and that they import system DLLs only, so they run
# on a Windows machine without the MinGW runtime.
#   CheckExports.sh OBJDUMP x86|x64 wave.dll [program.exe ...]
set -euo pipefail
objdump=$1
arch=$2
dll=$3
shift 3

functions='WaveCanSetPosition 4
WaveClose 4
WaveFlush 4
WaveGetDataLength 8
WaveGetFilename 12
WaveGetFormat 12
WaveGetListChunk 16
WaveGetListChunkSize 8
WaveGetPosition 8
WaveGetSampleCount 8
WaveOpen 8
WaveReadData 12
WaveReset 4
WaveSetFilename 8
WaveSetFormat 8
WaveSetListChunk 16
WaveSetPosition 8
WaveWriteData 16'

case $arch in
  x86) format=pei-i386; naming="decorated"; expected=$(printf '%s\n' "$functions" | awk '{print "_" $1 "@" $2}') ;;
  x64) format=pei-x86-64; naming="plain"; expected=$(printf '%s\n' "$functions" | awk '{print $1}') ;;
  *) echo "unknown architecture '$arch' (x86 or x64)" >&2; exit 2 ;;
esac
expected=$(printf '%s\n' "$expected" | LC_ALL=C sort)

status=0
# The name pointer table lists one "[ n] name" line per exported name.
exports=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
          sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | LC_ALL=C sort)
if [ "$exports" != "$expected" ]; then
  echo "FAIL: $dll exports differ from the 18 $naming names:"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$exports") || true
  status=1
else
  echo "ok: $dll exports exactly the 18 $naming names"
fi

# System DLLs a plain Win32 program may import; the MinGW runtime
# (libstdc++, libgcc, libwinpthread) must not appear.
allowed='^(kernel32|msvcrt|winmm|user32|advapi32|ntdll|ws2_32|shell32|ole32|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$'
for binary in "$dll" "$@"; do
  found=$("$objdump" -f "$binary" | sed -n 's/.*file format //p')
  if [ "$found" != "$format" ]; then
    echo "FAIL: $binary is not a $format binary: $found"
    status=1
  fi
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
