# The platform seam: the chunk walker and what every native file
# system must do everywhere, what only the POSIX one does where it is the
# native one (the Win32 one has its own suite in windows.cmake).
set(WAVE_PLATFORM_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/platform/ChunkStreamTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/FileContractTest.cpp)
if(NOT WIN32)
  list(APPEND WAVE_PLATFORM_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform/PlatformTest.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/platform/PosixCallsTest.cpp)
endif()
wave_add_test_suite(wave_platform_tests SOURCES ${WAVE_PLATFORM_TEST_SOURCES})
