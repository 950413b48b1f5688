# Windows specifics of the wave target (included from Wave/CMakeLists.txt):
# the DLL is called wave.dll and exports the 18 functions and nothing else.
#
# 32-bit: the functions are __stdcall and exported under their decorated
# names (Wave.def). The linker's own import library would name the export
# _WaveOpen@8 as symbol __WaveOpen@8 (one underscore too many), so dlltool
# rebuilds it from Wave.def: symbol _WaveOpen@8 imports the export
# _WaveOpen@8.
#
# 64-bit: x64 has one calling convention and decorates nothing, so
# Wave-x64.def lists the plain names and the linker's import library is
# right as it is.
set_target_properties(wave PROPERTIES PREFIX "")

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  target_sources(wave PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Wave-x64.def)
  return()
endif()

set(wave_def ${CMAKE_CURRENT_SOURCE_DIR}/Wave.def)
target_sources(wave PRIVATE ${wave_def})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${wave_def})
file(STRINGS ${wave_def} wave_def_exports REGEX "^[ \t]*_[A-Za-z0-9]+@[0-9]+[ \t]*=")
set(wave_import_def "LIBRARY wave.dll\nEXPORTS\n")
foreach(line IN LISTS wave_def_exports)
  string(REGEX REPLACE "^[ \t]*(_[A-Za-z0-9]+@[0-9]+)[ \t]*=[ \t]*([A-Za-z0-9]+@[0-9]+).*$" "  \\2 == \\1" entry "${line}")
  string(APPEND wave_import_def "${entry}\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/wave-import.def CONTENT "${wave_import_def}")

if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES ${CMAKE_C_COMPILER_TARGET}-dlltool i686-w64-mingw32-dlltool dlltool REQUIRED)
endif()
add_custom_command(TARGET wave POST_BUILD
  COMMAND ${CMAKE_DLLTOOL} --def ${CMAKE_CURRENT_BINARY_DIR}/wave-import.def
          --dllname $<TARGET_FILE_NAME:wave> --output-lib $<TARGET_LINKER_FILE_NAME:wave>
  WORKING_DIRECTORY $<TARGET_LINKER_FILE_DIR:wave>
  COMMENT "Import library of wave.dll with the decorated names"
  VERBATIM)
