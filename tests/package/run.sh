#!/usr/bin/env bash
# Installs a build into a scratch prefix and builds consumers against it:
# with find_package, with pkg-config, and with add_subdirectory of the source.
# usage: run.sh BUILD_DIR SOURCE_DIR WORK_DIR CC CXX CMAKE
set -euo pipefail
build=$1 source=$2 work=$3 cc=$4 cxx=$5 cmake=$6
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

step() { echo "--- $*"; }

# The consumers of one CMake build: the checks, then the README's examples.
run_consumers() {
  "$1/consumer_c" "$work/$2.wav"
  "$1/consumer_cpp" "$work/$2.wav"
  "$1/example_c" "$work/$2-example-c.wav" >/dev/null
  "$1/example_cpp" "$work/$2-example-cpp.wav" >/dev/null
}

step "install into $prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"
for path in include/Wave/Wave.h include/Wave/Wave.hpp bin/wavetool; do
  [ -e "$prefix/$path" ] || { echo "not installed: $path" >&2; exit 1; }
done
libdir=$(dirname "$(find "$prefix" -name 'libwave.so' | head -n1)")
[ -n "$libdir" ] && [ -e "$libdir/libwave.so.1" ] || { echo "libwave.so with SONAME link not installed" >&2; exit 1; }
"$prefix/bin/wavetool" --version

# The installed tree must work from another place: move it.
moved=$work/moved
mv "$prefix" "$moved"
libdir=${libdir/#$prefix/$moved}

step "find_package(Wave)"
"$cmake" -S "$here/find_package" -B "$work/find_package" -DCMAKE_PREFIX_PATH="$moved" -DWAVE_SOURCE_DIR="$source" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >"$work/find_package.log"
"$cmake" --build "$work/find_package" >>"$work/find_package.log"
run_consumers "$work/find_package" find_package

step "pkg-config wave"
export PKG_CONFIG_PATH=$libdir/pkgconfig
pkg-config --exists --print-errors 'wave >= 1.0'
pcdir=$(pkg-config --variable=libdir wave)
# shellcheck disable=SC2046
"$cc" -std=c99 -o "$work/pkg_consumer" "$here/consumer.c" $(pkg-config --cflags --libs wave) -Wl,-rpath,"$pcdir"
"$work/pkg_consumer" "$work/pkg_config.wav"
# shellcheck disable=SC2046
"$cxx" -std=c++20 -o "$work/pkg_consumer_cpp" "$here/consumer.cpp" $(pkg-config --cflags --libs wave) -Wl,-rpath,"$pcdir"
"$work/pkg_consumer_cpp" "$work/pkg_config.wav"
# The README's pkg-config line, as written there, on its C example.
# shellcheck disable=SC2046
"$cc" -o "$work/pkg_example" "$source/examples/record_and_tag.c" $(pkg-config --cflags --libs wave) -lm -Wl,-rpath,"$pcdir"
"$work/pkg_example" "$work/pkg_example.wav" >/dev/null

step "wavetool from the moved prefix"
"$moved/bin/wavetool" info "$work/pkg_config.wav" >/dev/null

step "add_subdirectory"
"$cmake" -S "$here/subdirectory" -B "$work/subdirectory" -DWAVE_SOURCE_DIR="$source" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >"$work/subdirectory.log"
"$cmake" --build "$work/subdirectory" -j 4 >>"$work/subdirectory.log"
run_consumers "$work/subdirectory" subdirectory
echo "package test passed"
