# Cross-compiles the library for 64-bit Windows with Debian's MinGW-w64
# (g++-mingw-w64-x86-64-posix). As for 32-bit Windows, the posix
# thread-model compilers are used (the win32 model has no std::mutex), and
# everything links statically, so wave.dll and the test programs import only
# system DLLs. Test programs run under 64-bit Wine through cmake/wine-run.sh,
# in a prefix of their own (a 32-bit prefix cannot run 64-bit programs).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(WAVE_MINGW_TRIPLET x86_64-w64-mingw32)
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

# libgcc, libstdc++ and winpthread go into each binary.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Each build folder gets a 64-bit Wine prefix of its own; programs linked
# against wave.dll find it in build/Wave through Wine's PATH.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;win64;${CMAKE_BINARY_DIR}/wine;${CMAKE_BINARY_DIR}/Wave")
