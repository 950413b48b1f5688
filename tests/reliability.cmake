# Reliability: file-call and allocation fault injection, limits of the 32-bit
# design, many threads at once, and the fuzz targets' corpus replayed as
# plain tests (the libFuzzer builds live in fuzz/).
find_package(Threads REQUIRED)

set(WAVE_RELIABILITY_DIR ${CMAKE_CURRENT_LIST_DIR}/reliability)
add_library(wave_reliability_support STATIC
  ${WAVE_RELIABILITY_DIR}/CanonicalLayout.cpp
  ${WAVE_RELIABILITY_DIR}/CountingAllocator.cpp
  ${WAVE_RELIABILITY_DIR}/FaultyFileSystem.cpp
  ${WAVE_RELIABILITY_DIR}/MemoryFileSystem.cpp)
target_include_directories(wave_reliability_support PUBLIC ${WAVE_RELIABILITY_DIR} ${PROJECT_SOURCE_DIR})

if(NOT WIN32)
  wave_add_test_suite(wave_reliability_tests
    SOURCES
      ${WAVE_RELIABILITY_DIR}/ReliabilitySupport.cpp
      ${WAVE_RELIABILITY_DIR}/FaultInjectionTest.cpp
      ${WAVE_RELIABILITY_DIR}/AllocationFailureTest.cpp
      ${WAVE_RELIABILITY_DIR}/LimitsTest.cpp
    LIBS wave_reliability_support)
  wave_add_test_suite(wave_thread_tests
    SOURCES ${WAVE_RELIABILITY_DIR}/ThreadTest.cpp
    LIBS Threads::Threads)
endif()
