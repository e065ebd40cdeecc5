# Asks the build graph whether building the program builds every file it loads at run time.
# cmake -DNINJA=... -DBUILD_DIR=... -DPROGRAM=bin/kestrolane -DRUNTIME_DIR=bin/lib
#       -DLISTED_FILE=<a file naming the runtime files of KL_RUNTIME_TARGETS, one a line>
#       -P runtime_files.cmake
# Fails when a file that the build places in the runtime folder is missing from the list, or
# when a listed file is not an input of the program (a build of the program's target alone,
# as scripts/run does it, would then leave it out).
cmake_minimum_required(VERSION 3.25)

foreach(var NINJA BUILD_DIR PROGRAM RUNTIME_DIR LISTED_FILE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "runtime_files.cmake: ${var} is not set")
  endif()
endforeach()

function(ninja_lines out)
  execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t ${ARGN}
                  OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ninja -t ${ARGN} failed (${rc}): ${err}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  list(FILTER lines EXCLUDE REGEX "^$")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Ninja names the tree's own outputs relative to the build folder.
file(STRINGS ${LISTED_FILE} listed_abs)
set(listed "")
foreach(f IN LISTS listed_abs)
  file(RELATIVE_PATH rel ${BUILD_DIR} ${f})
  list(APPEND listed ${rel})
endforeach()

# Every output of the graph under the runtime folder ("path: rule" lines).
ninja_lines(targets targets all)
set(produced "")
foreach(line IN LISTS targets)
  if(line MATCHES "^(${RUNTIME_DIR}/[^:]+): ")
    list(APPEND produced ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT produced)
  message(FATAL_ERROR "the build graph places no file under ${RUNTIME_DIR}/")
endif()

ninja_lines(inputs inputs ${PROGRAM})

set(faults "")
foreach(f IN LISTS produced)
  if(NOT f IN_LIST listed)
    list(APPEND faults "${f} is built into the runtime folder but missing from KL_RUNTIME_TARGETS")
  endif()
endforeach()
foreach(f IN LISTS listed)
  if(NOT f IN_LIST inputs)
    list(APPEND faults "${f} is not built with ${PROGRAM}")
  endif()
endforeach()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "runtime files left out of the program's target:\n  ${text}")
endif()
list(LENGTH listed n)
message(STATUS "${n} runtime files come with ${PROGRAM}: ${listed}")
