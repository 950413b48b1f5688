# Using the library as its users do: the C++ wrapper over the shared library,
# wavetool run as a user runs it, the README examples, and the installed
# package found by CMake and pkg-config.

# The wrapper is tested against the shared library: it must need nothing else.
add_executable(wave_wrapper_tests ${CMAKE_CURRENT_LIST_DIR}/usage/WrapperTest.cpp)
target_link_libraries(wave_wrapper_tests PRIVATE wavexx wave_test_support)
if(CMAKE_CROSSCOMPILING AND WIN32)
  add_test(NAME wave_wrapper_tests COMMAND wave_wrapper_tests)
else()
  include(GoogleTest)
  gtest_discover_tests(wave_wrapper_tests DISCOVERY_TIMEOUT 60)
endif()

# The README's examples are built and run; their text in the README must be
# these files, word for word.
set(WAVE_EXAMPLES_DIR ${PROJECT_SOURCE_DIR}/examples)
add_executable(wave_example_c ${WAVE_EXAMPLES_DIR}/record_and_tag.c)
target_link_libraries(wave_example_c PRIVATE wave)
add_executable(wave_example_cpp ${WAVE_EXAMPLES_DIR}/record_and_tag.cpp)
target_link_libraries(wave_example_cpp PRIVATE wavexx)
if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
  # The C example must stay plain C99 as the header promises.
  set_target_properties(wave_example_c PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_compile_options(wave_example_c PRIVATE -Werror)
  target_compile_options(wave_example_cpp PRIVATE -Werror)
endif()
if(UNIX)
  target_link_libraries(wave_example_c PRIVATE m)
endif()
set(WAVE_EXAMPLE_OUT ${CMAKE_CURRENT_BINARY_DIR}/examples-out)
file(MAKE_DIRECTORY ${WAVE_EXAMPLE_OUT})
add_test(NAME usage.example_c COMMAND wave_example_c ${WAVE_EXAMPLE_OUT}/c-tone.wav)
add_test(NAME usage.example_cpp COMMAND wave_example_cpp ${WAVE_EXAMPLE_OUT}/cpp-tone.wav)

if(NOT CMAKE_CROSSCOMPILING)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME usage.readme_examples
      COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/usage/readme_examples_test.py ${PROJECT_SOURCE_DIR})
    if(WAVE_BUILD_TOOLS)  # wavetool is defined after the tests; the path resolves at generate time
      add_test(NAME usage.wavetool
        COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/usage/wavetool_test.py $<TARGET_FILE:wavetool>)
      # The open tests write out their table of crafted files for wavetool's test.
      set_tests_properties(usage.wavetool PROPERTIES ENVIRONMENT "WAVE_OPEN_TESTS=$<TARGET_FILE:wave_open_tests>")
    endif()
  endif()
endif()
