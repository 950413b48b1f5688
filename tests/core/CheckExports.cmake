# Run as: cmake -DLIBRARY=libwave.so -DNM=nm -P CheckExports.cmake
# Fails unless the library's dynamic symbol table defines exactly the
# library's C functions.
set(expected
  WaveCanSetPosition WaveClose WaveFlush WaveGetDataLength WaveGetFilename
  WaveGetFormat WaveGetListChunk WaveGetListChunkSize WaveGetPosition
  WaveGetSampleCount WaveOpen WaveReadData WaveReset WaveSetFilename
  WaveSetFormat WaveSetListChunk WaveSetPosition WaveWriteData)

if(NOT NM)
  set(NM nm)
endif()
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${result}")
endif()

set(found "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # "<address> <type> <name>[@version]"
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ @]+)")
    set(type ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    if(NOT type STREQUAL "T")
      message(FATAL_ERROR "exported symbol that is not a function: ${line}")
    endif()
    list(APPEND found ${name})
  endif()
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
list(LENGTH found count)
message(STATUS "${count} functions exported, as expected")
