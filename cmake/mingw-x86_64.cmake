# Cross-compiles the library for 64-bit Windows with Debian's MinGW-w64
# (g++-mingw-w64-x86-64-posix). Test programs run under 64-bit Wine through
# cmake/wine-run.sh, in a prefix of their own (a 32-bit prefix cannot run
# 64-bit programs).
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(WAVE_MINGW_TRIPLET x86_64-w64-mingw32)
set(WAVE_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
