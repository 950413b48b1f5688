# Cross-compiles the library for 32-bit Windows with Debian's MinGW-w64
# (g++-mingw-w64-i686). Test programs run under Wine through
# cmake/wine-run.sh.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(WAVE_MINGW_TRIPLET i686-w64-mingw32)
set(WAVE_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
