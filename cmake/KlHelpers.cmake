# kl_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per folder; headers are included as "<folder>/<file>.hpp"
# relative to src/; test executables add tests/ as their own include root.
function(kl_library name)
  cmake_parse_arguments(KL "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${KL_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(KL_DEPS)
    target_link_libraries(${name} PUBLIC ${KL_DEPS})
  endif()
  if(KL_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${KL_PRIVATE_DEPS})
  endif()
endfunction()

# kl_test(NAME SOURCES ... LIBS ...): one GoogleTest executable, registered with ctest.
# Tests find generated fixtures through KL_FIXTURES_DIR and the build tree through KL_BINARY_DIR.
function(kl_test name)
  cmake_parse_arguments(KL "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${KL_SOURCES})
  target_link_libraries(${name} PRIVATE ${KL_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    KL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KL_BINARY_DIR="${PROJECT_BINARY_DIR}"
    KL_FIXTURES_DIR="${PROJECT_BINARY_DIR}/fixtures")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  if(NOT KL_TIMEOUT)
    set(KL_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${KL_TIMEOUT})
endfunction()

# kl_folder_library(NAME [DEPS ...] [PRIVATE_DEPS ...]): a library of every .cpp/.c in the
# calling folder (not below it), so adding a file needs no edit here.
function(kl_folder_library name)
  cmake_parse_arguments(KL "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  kl_library(${name} SOURCES ${srcs} DEPS ${KL_DEPS} PRIVATE_DEPS ${KL_PRIVATE_DEPS})
endfunction()
