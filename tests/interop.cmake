# Interoperability tests: Python unittest modules in tests/interop that load
# libwave.so through ctypes and compare it with sox, ffmpeg, libsndfile and
# Python's wave module. A module whose peer is missing exits 77 (Skipped);
# on CI (CI=true) or with WAVE_INTEROP_REQUIRE_PEERS=1 a missing peer fails.
if(CMAKE_CROSSCOMPILING OR WIN32)
  return()
endif()
find_package(Python3 3.10 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(STATUS "Python 3 not found: interop tests not registered")
  return()
endif()

set(WAVE_INTEROP_ENV "WAVE_LIBRARY=$<TARGET_FILE:wave>")
if("$ENV{CI}" STREQUAL "true" OR "$ENV{WAVE_INTEROP_REQUIRE_PEERS}" STREQUAL "1")
  list(APPEND WAVE_INTEROP_ENV "WAVE_INTEROP_REQUIRE_PEERS=1")
endif()

file(GLOB WAVE_INTEROP_MODULES ${CMAKE_CURRENT_SOURCE_DIR}/interop/*.py)
list(SORT WAVE_INTEROP_MODULES)
foreach(module IN LISTS WAVE_INTEROP_MODULES)
  get_filename_component(name ${module} NAME_WE)
  # Helpers, not test modules.
  if(name MATCHES "^(peers|riff|wavelib)$")
    continue()
  endif()
  add_test(NAME interop.${name}
           COMMAND Python3::Interpreter -B ${module}
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/interop)
  set_tests_properties(interop.${name} PROPERTIES
    ENVIRONMENT "${WAVE_INTEROP_ENV}"
    SKIP_RETURN_CODE 77
    TIMEOUT 120
    LABELS interop)
endforeach()
