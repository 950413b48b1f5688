# The installed package: install this build into a scratch prefix, then
# build and run small consumers against it through find_package and through
# pkg-config, and one that takes the source tree with add_subdirectory.
# Sanitizer builds are left out: their library needs its runtime loaded first.
if(NOT CMAKE_CROSSCOMPILING AND UNIX AND WAVE_INSTALL AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_test(NAME package.install_and_consume
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package/run.sh
            ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/package-work
            ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} ${CMAKE_COMMAND})
  set_tests_properties(package.install_and_consume PROPERTIES TIMEOUT 600 RUN_SERIAL FALSE LABELS package)
endif()
