# Reliability: file-call and allocation fault injection, limits of the 32-bit
# design, many threads at once, and the fuzz targets' seed corpus and findings
# replayed as plain tests (the libFuzzer builds are in fuzz/CMakeLists.txt).
set(WAVE_RELIABILITY_DIR ${CMAKE_CURRENT_LIST_DIR}/reliability)
set(WAVE_FUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)

add_library(wave_reliability_support STATIC
  ${WAVE_RELIABILITY_DIR}/CanonicalLayout.cpp)
target_include_directories(wave_reliability_support PUBLIC ${WAVE_RELIABILITY_DIR})
target_link_libraries(wave_reliability_support PUBLIC wave_test_doubles wave_core)

# On Windows (under Wine) the fault loops run over the Win32 file system, the
# chunk walker going through winmm's mmio stream; the rest is POSIX only.
if(WIN32)
  wave_add_test_suite(wave_reliability_tests
    SOURCES
      ${WAVE_RELIABILITY_DIR}/ReliabilitySupport.cpp
      ${WAVE_RELIABILITY_DIR}/FaultInjectionTest.cpp
      ${WAVE_RELIABILITY_DIR}/AllocationFailureTest.cpp
    LIBS wave_reliability_support)
  return()
endif()
find_package(Threads REQUIRED)

wave_add_test_suite(wave_reliability_tests
  SOURCES
    ${WAVE_RELIABILITY_DIR}/ReliabilitySupport.cpp
    ${WAVE_RELIABILITY_DIR}/FaultInjectionTest.cpp
    ${WAVE_RELIABILITY_DIR}/AllocationFailureTest.cpp
    ${WAVE_RELIABILITY_DIR}/LimitsTest.cpp
    ${WAVE_RELIABILITY_DIR}/RandomFaultTest.cpp
  LIBS wave_reliability_support)
# A child process per stage of each commit, killed in the middle of it.
wave_add_test_suite(wave_crash_tests
  SOURCES
    ${WAVE_RELIABILITY_DIR}/ReliabilitySupport.cpp
    ${WAVE_RELIABILITY_DIR}/CrashTest.cpp
  LIBS wave_reliability_support)
wave_add_test_suite(wave_thread_tests
  SOURCES ${WAVE_RELIABILITY_DIR}/ThreadTest.cpp
  LIBS Threads::Threads)

# The fuzz targets as plain programs that replay files: the seed corpus is
# generated at test time, the findings are fixtures in the tree. A target's
# findings folder exists once it has a finding; adding one reconfigures.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${WAVE_RELIABILITY_DIR}/findings)
add_executable(wave_fuzz_seeds ${WAVE_FUZZ_DIR}/MakeSeeds.cpp ${PROJECT_SOURCE_DIR}/tests/support/RiffBuilder.cpp)
target_include_directories(wave_fuzz_seeds PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(wave_fuzz_seeds PRIVATE wave_reliability_support)
add_test(NAME reliability.fuzz_seeds COMMAND wave_fuzz_seeds ${CMAKE_CURRENT_BINARY_DIR}/fuzz-seeds)
set_tests_properties(reliability.fuzz_seeds PROPERTIES FIXTURES_SETUP wave_fuzz_seeds LABELS fuzz)
foreach(target IN ITEMS Open Edit)
  string(TOLOWER ${target} lower)
  add_executable(wave_fuzz_${lower}_replay
    ${WAVE_FUZZ_DIR}/Fuzz${target}.cpp ${WAVE_FUZZ_DIR}/FuzzSupport.cpp ${WAVE_FUZZ_DIR}/ReplayMain.cpp)
  target_include_directories(wave_fuzz_${lower}_replay PRIVATE ${WAVE_FUZZ_DIR})
  target_link_libraries(wave_fuzz_${lower}_replay PRIVATE wave_reliability_support)
  set(replay_inputs ${CMAKE_CURRENT_BINARY_DIR}/fuzz-seeds/${lower})
  if(IS_DIRECTORY ${WAVE_RELIABILITY_DIR}/findings/${lower})
    list(APPEND replay_inputs ${WAVE_RELIABILITY_DIR}/findings/${lower})
  endif()
  add_test(NAME reliability.fuzz_${lower}_corpus COMMAND wave_fuzz_${lower}_replay ${replay_inputs})
  set_tests_properties(reliability.fuzz_${lower}_corpus PROPERTIES FIXTURES_REQUIRED wave_fuzz_seeds LABELS fuzz)
endforeach()
# A corpus path that is not there fails the replay instead of passing empty.
add_test(NAME reliability.fuzz_replay_missing_input
         COMMAND wave_fuzz_open_replay ${CMAKE_CURRENT_BINARY_DIR}/fuzz-seeds/no-such-input)
set_tests_properties(reliability.fuzz_replay_missing_input PROPERTIES
  PASS_REGULAR_EXPRESSION "missing input: [^\n]*no-such-input" LABELS fuzz)
