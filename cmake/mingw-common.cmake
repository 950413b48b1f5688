# What the 32- and 64-bit MinGW-w64 toolchain files share. The including
# file sets CMAKE_SYSTEM_PROCESSOR, WAVE_MINGW_TRIPLET and WAVE_WINE_ARCH
# (win32 or win64: the kind of Wine prefix the test programs need).
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread-model compilers: the win32 model has no std::mutex, which
# the handle table and GoogleTest need.
set(CMAKE_C_COMPILER ${WAVE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WAVE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${WAVE_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${WAVE_MINGW_TRIPLET}-dlltool CACHE FILEPATH "dlltool for the import library")
set(CMAKE_OBJDUMP ${WAVE_MINGW_TRIPLET}-objdump CACHE FILEPATH "objdump for the export check")

set(CMAKE_FIND_ROOT_PATH /usr/${WAVE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread go into each binary, so wave.dll and the
# test programs import only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Each build folder gets a Wine prefix of its own; programs linked against
# wave.dll find it in build/Wave through Wine's PATH.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${WAVE_WINE_ARCH};${CMAKE_BINARY_DIR}/wine;${CMAKE_BINARY_DIR}/Wave")
