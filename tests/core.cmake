# The read side: core state (handle table, chunk list, sample arithmetic),
# opening and parsing crafted files, reading and positioning, info items, the
# parser's trace messages, the C ABI from a C99 program, and the exports of
# the shared library.
set(WAVE_CORE_TEST_DIR ${CMAKE_CURRENT_LIST_DIR}/core)

wave_add_test_suite(wave_core_tests SOURCES
  ${WAVE_CORE_TEST_DIR}/HandleTableTest.cpp
  ${WAVE_CORE_TEST_DIR}/ChunkListTest.cpp
  ${WAVE_CORE_TEST_DIR}/SampleMathTest.cpp
  ${WAVE_CORE_TEST_DIR}/ApiRefusalTest.cpp)
wave_add_test_suite(wave_open_tests SOURCES ${WAVE_CORE_TEST_DIR}/OpenTest.cpp)
wave_add_test_suite(wave_read_tests SOURCES ${WAVE_CORE_TEST_DIR}/ReadTest.cpp)
wave_add_test_suite(wave_info_tests SOURCES ${WAVE_CORE_TEST_DIR}/InfoTest.cpp)
wave_add_test_suite(wave_trace_tests SOURCES ${WAVE_CORE_TEST_DIR}/TraceTest.cpp TRACED)

# A plain C99 program against the shared library: the header and the ABI as
# a C caller sees them.
add_executable(wave_c_api_test ${CMAKE_CURRENT_LIST_DIR}/c_api/CApiTest.c)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/c_api/CApiTest.c PROPERTIES LANGUAGE C)
set_target_properties(wave_c_api_test PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_link_libraries(wave_c_api_test PRIVATE wave)
target_include_directories(wave_c_api_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
# Under Wine the DLL is found through the emulator's PATH (cmake/wine-run.sh).
add_test(NAME wave_c_api COMMAND wave_c_api_test)

# The shared library exports the C functions and nothing else.
if(NOT WIN32)
  add_test(NAME wave_exports
           COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:wave> -DNM=${CMAKE_NM}
                   -P ${WAVE_CORE_TEST_DIR}/CheckExports.cmake)
endif()
