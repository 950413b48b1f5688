#!/usr/bin/env bash
# Installs a Windows build into a fresh prefix and checks it as a Windows
# user gets it: wave.dll and wavetool.exe side by side in bin, the import
# library and the CMake package in lib, the headers in include/Wave, every
# binary built for the build's architecture, and the installed wavetool.exe
# running with the installed wave.dll (the folder of a program is where
# Windows looks for its DLLs first).
#   CheckInstall.sh CMAKE BUILD_DIR PREFIX OBJDUMP x86|x64 RUNNER...
# RUNNER is the command that runs a Windows program (cmake/wine-run.sh with
# its arguments, without the DLL folder, which is the installed bin).
set -euo pipefail
cmake=$1
build=$2
prefix=$3
objdump=$4
arch=$5
shift 5
case $arch in
  x86) machine=i386 ;;
  x64) machine=x86-64 ;;
  *) echo "unknown architecture '$arch' (x86 or x64)" >&2; exit 2 ;;
esac

rm -rf "$prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

status=0
for file in bin/wave.dll bin/wavetool.exe lib/libwave.dll.a include/Wave/Wave.h include/Wave/Wave.hpp \
            lib/cmake/Wave/WaveConfig.cmake lib/pkgconfig/wave.pc; do
  if [ ! -f "$prefix/$file" ]; then
    echo "FAIL: $file is not installed"
    status=1
  fi
done
# Programs and DLLs are pei-<machine> images, the import library's members
# pe-<machine> objects.
for binary in "$prefix"/bin/*.dll "$prefix"/bin/*.exe "$prefix"/lib/libwave.dll.a; do
  [ -f "$binary" ] || continue
  formats=$("$objdump" -f "$binary" | sed -n 's/.*file format //p' | sort -u)
  if [ -z "$formats" ] || grep -Evqx "pei?-$machine" <<<"$formats"; then
    echo "FAIL: $(basename "$binary") is $(echo $formats), not for $machine"
    status=1
  fi
done
[ $status -eq 0 ] || exit $status

take="$prefix/take.wav"
"$@" "$prefix/bin" "$prefix/bin/wavetool.exe" record "$take" --seconds 1 --rate 8000 --channels 1 --bits 16 --tone 440
info=$("$@" "$prefix/bin" "$prefix/bin/wavetool.exe" info "$take" | tr -d '\r')
echo "$info"
if ! grep -q "16000 bytes" <<<"$info"; then
  echo "FAIL: the installed wavetool.exe does not show the 16000 bytes it recorded"
  status=1
fi
rm -rf "$prefix"
exit $status
