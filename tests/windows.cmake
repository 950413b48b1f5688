# Windows only: the DLL as its callers see it (decorated __stdcall exports
# through LoadLibraryA/GetProcAddress and through the import library, an
# export table with nothing else, system imports only) and the Win32 file
# system behind the seam. Programs run under Wine when cross-built.
if(NOT WIN32)
  return()
endif()

wave_add_test_suite(wave_windows_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows/Win32PlatformTest.cpp)

# The callers find wave.dll in the current folder, as an application that
# ships it beside its data would.
add_executable(wave_dll_caller ${CMAKE_CURRENT_LIST_DIR}/windows/DllCallerTest.c)
target_include_directories(wave_dll_caller PRIVATE ${PROJECT_SOURCE_DIR}/include)
add_dependencies(wave_dll_caller wave)
add_test(NAME wave_dll_caller COMMAND wave_dll_caller WORKING_DIRECTORY $<TARGET_FILE_DIR:wave>)

add_executable(wave_import_lib_caller ${CMAKE_CURRENT_LIST_DIR}/windows/ImportLibCallerTest.c)
target_link_libraries(wave_import_lib_caller PRIVATE wave)
add_test(NAME wave_import_lib_caller COMMAND wave_import_lib_caller WORKING_DIRECTORY $<TARGET_FILE_DIR:wave>)

find_program(WAVE_OBJDUMP NAMES ${CMAKE_OBJDUMP} i686-w64-mingw32-objdump objdump)
if(WAVE_OBJDUMP)
  add_test(NAME wave_dll_exports
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/windows/CheckExports.sh ${WAVE_OBJDUMP} $<TARGET_FILE:wave>
                   $<TARGET_FILE:wave_dll_caller> $<TARGET_FILE:wave_import_lib_caller> $<TARGET_FILE:wave_windows_tests>)
else()
  message(WARNING "objdump not found: the export table of wave.dll is not checked")
endif()
