# The consumers, as a user's project would build them once Wave::wave and
# Wave::wavexx exist: the small checks and the README's two examples.
add_executable(consumer_c ${CMAKE_CURRENT_LIST_DIR}/consumer.c)
target_link_libraries(consumer_c PRIVATE Wave::wave)
add_executable(consumer_cpp ${CMAKE_CURRENT_LIST_DIR}/consumer.cpp)
target_link_libraries(consumer_cpp PRIVATE Wave::wavexx)
add_executable(example_c ${WAVE_SOURCE_DIR}/examples/record_and_tag.c)
target_link_libraries(example_c PRIVATE Wave::wave)
if(UNIX)
  target_link_libraries(example_c PRIVATE m)
endif()
add_executable(example_cpp ${WAVE_SOURCE_DIR}/examples/record_and_tag.cpp)
target_link_libraries(example_cpp PRIVATE Wave::wavexx)
