# Windows only: the DLL as its callers see it (exports under the names of its
# architecture through LoadLibraryA/GetProcAddress and through the import
# library, the format block's layout, an export table with nothing else,
# system imports only, the installed layout) and the Win32 file system behind
# the seam. The same tests run for the 32-bit and the 64-bit DLL; programs
# run under Wine when cross-built.
if(NOT WIN32)
  return()
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(WAVE_WINDOWS_ARCH x64)
else()
  set(WAVE_WINDOWS_ARCH x86)
endif()

wave_add_test_suite(wave_windows_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows/Win32PlatformTest.cpp)

# The callers find wave.dll in the current folder, as an application that
# ships it beside its data would.
add_executable(wave_dll_caller ${CMAKE_CURRENT_LIST_DIR}/windows/DllCallerTest.c)
target_include_directories(wave_dll_caller PRIVATE ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_LIST_DIR}/support)
add_dependencies(wave_dll_caller wave)
add_test(NAME wave_dll_caller COMMAND wave_dll_caller WORKING_DIRECTORY $<TARGET_FILE_DIR:wave>)

add_executable(wave_import_lib_caller ${CMAKE_CURRENT_LIST_DIR}/windows/ImportLibCallerTest.c)
target_link_libraries(wave_import_lib_caller PRIVATE wave)
add_test(NAME wave_import_lib_caller COMMAND wave_import_lib_caller WORKING_DIRECTORY $<TARGET_FILE_DIR:wave>)

add_executable(wave_format_layout ${CMAKE_CURRENT_LIST_DIR}/windows/FormatLayoutTest.c)
target_link_libraries(wave_format_layout PRIVATE wave)
target_include_directories(wave_format_layout PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
add_test(NAME wave_format_layout COMMAND wave_format_layout WORKING_DIRECTORY $<TARGET_FILE_DIR:wave>)

find_program(WAVE_OBJDUMP NAMES ${CMAKE_OBJDUMP} ${CMAKE_C_COMPILER_TARGET}-objdump objdump)
if(WAVE_OBJDUMP)
  add_test(NAME wave_dll_exports
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/windows/CheckExports.sh ${WAVE_OBJDUMP} ${WAVE_WINDOWS_ARCH}
                   $<TARGET_FILE:wave> $<TARGET_FILE:wave_dll_caller> $<TARGET_FILE:wave_import_lib_caller>
                   $<TARGET_FILE:wave_format_layout> $<TARGET_FILE:wave_windows_tests>)
else()
  message(WARNING "objdump not found: the export table of wave.dll is not checked")
endif()

# The installed tree, with wavetool.exe and a find_package consumer run from
# it. The runner is the emulator without its DLL folder (the last argument
# of cmake/wine-run.sh): the installed programs must find the installed DLL.
if(CMAKE_CROSSCOMPILING AND WAVE_INSTALL AND WAVE_BUILD_TOOLS AND WAVE_OBJDUMP)
  set(wave_windows_runner ${CMAKE_CROSSCOMPILING_EMULATOR})
  list(POP_BACK wave_windows_runner)
  add_test(NAME wave_installed_layout
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/windows/CheckInstall.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR}
                   ${CMAKE_CURRENT_BINARY_DIR}/installed ${WAVE_OBJDUMP} ${WAVE_WINDOWS_ARCH} ${CMAKE_TOOLCHAIN_FILE}
                   ${PROJECT_SOURCE_DIR} ${wave_windows_runner})
  set_tests_properties(wave_installed_layout PROPERTIES TIMEOUT 600)
endif()
