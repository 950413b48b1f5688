# The write side: moving audio inside a file, the committed layout, writing,
# flushing, resetting, saving under a new name, and a model-based round trip.
set(WAVE_WRITE_SUPPORT ${CMAKE_CURRENT_LIST_DIR}/write/WriteSupport.cpp)
wave_add_test_suite(wave_mover_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/write/MoverTest.cpp ${WAVE_WRITE_SUPPORT})
wave_add_test_suite(wave_commit_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/write/CommitTest.cpp ${WAVE_WRITE_SUPPORT})
wave_add_test_suite(wave_write_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/write/WriteTest.cpp ${WAVE_WRITE_SUPPORT})
wave_add_test_suite(wave_filename_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/write/FilenameTest.cpp ${WAVE_WRITE_SUPPORT})
wave_add_test_suite(wave_model_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/write/ModelTest.cpp ${WAVE_WRITE_SUPPORT})
# Traces go to standard error on POSIX only (to the debugger on Windows).
if(NOT WIN32)
  wave_add_test_suite(wave_write_trace_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/write/WriteTraceTest.cpp
                      ${WAVE_WRITE_SUPPORT} TRACED)
endif()
