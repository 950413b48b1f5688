#!/usr/bin/env bash
# Installs a Windows build into a fresh prefix and checks it as a Windows
# user gets it: wave.dll and wavetool.exe side by side in bin, the import
# library and the CMake package in lib, the headers in include/Wave, every
# binary built for the build's architecture; the installed wavetool.exe runs
# with the installed wave.dll (the folder of a program is where Windows
# looks for its DLLs first), and a program built against the installed CMake
# package (find_package, same toolchain) links and runs.
#   CheckInstall.sh CMAKE BUILD_DIR WORK_DIR OBJDUMP x86|x64 TOOLCHAIN SOURCE_DIR RUNNER...
# RUNNER is the command that runs a Windows program (cmake/wine-run.sh with
# its arguments, without the DLL folder, which is the installed bin).
set -euo pipefail
cmake=$1
build=$2
work=$3
objdump=$4
arch=$5
toolchain=$6
source=$7
shift 7
case $arch in
  x86) machine=i386 ;;
  x64) machine=x86-64 ;;
  *) echo "unknown architecture '$arch' (x86 or x64)" >&2; exit 2 ;;
esac
prefix=$work/prefix

rm -rf "$work"
mkdir -p "$work"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"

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

echo "--- the installed wavetool.exe"
take=$work/take.wav
"$@" "$prefix/bin" "$prefix/bin/wavetool.exe" record "$take" --seconds 1 --rate 8000 --channels 1 --bits 16 --tone 440
info=$("$@" "$prefix/bin" "$prefix/bin/wavetool.exe" info "$take" | tr -d '\r')
echo "$info"
if ! grep -q "16000 bytes" <<<"$info"; then
  echo "FAIL: the installed wavetool.exe does not show the 16000 bytes it recorded"
  exit 1
fi

echo "--- a program built with find_package(Wave) from the installed prefix"
# The cross toolchain searches packages only below the MinGW root, so the
# package folder is named directly.
"$cmake" -S "$source/tests/package/find_package" -B "$work/consumer" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DWave_DIR="$prefix/lib/cmake/Wave" -DWAVE_SOURCE_DIR="$source" -DCMAKE_BUILD_TYPE=Release >"$work/consumer.log"
"$cmake" --build "$work/consumer" >>"$work/consumer.log"
for program in consumer_c consumer_cpp example_c example_cpp; do
  imports=$("$objdump" -p "$work/consumer/$program.exe" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p')
  if ! grep -qix "wave.dll" <<<"$imports"; then
    echo "FAIL: $program.exe does not import wave.dll"
    exit 1
  fi
done
"$@" "$prefix/bin" "$work/consumer/consumer_c.exe" "$work/consumer.wav"
"$@" "$prefix/bin" "$work/consumer/consumer_cpp.exe" "$work/consumer.wav"
"$@" "$prefix/bin" "$work/consumer/example_c.exe" "$work/example-c.wav" >/dev/null
"$@" "$prefix/bin" "$work/consumer/example_cpp.exe" "$work/example-cpp.wav" >/dev/null
rm -rf "$work"
echo "installed tree works"
