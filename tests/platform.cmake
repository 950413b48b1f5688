# The platform seam: the portable chunk stream everywhere, the POSIX file
# system where it is the native one.
set(WAVE_PLATFORM_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform/ChunkStreamTest.cpp)
if(NOT WIN32)
  list(APPEND WAVE_PLATFORM_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform/PlatformTest.cpp)
endif()
wave_add_test_suite(wave_platform_tests SOURCES ${WAVE_PLATFORM_TEST_SOURCES})
