# Helpers that keep each component's CMakeLists.txt to a few lines.

find_package(Threads REQUIRED)
# The tests, the simulator fakes and the benchmarks; off where GoogleTest is not installed, so
# that the program alone builds with fewer packages (make run).
find_package(GTest QUIET)
if(GTest_FOUND)
  set(tests_default ON)
else()
  set(tests_default OFF)
endif()
set(KESTRELINK_TESTS ${tests_default} CACHE BOOL "Build the tests, the simulator fakes and the benchmarks")
if(KESTRELINK_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

set(KESTRELINK_WARNINGS -Wall -Wextra -Wpedantic)
# GCC pairs the operator delete of Asio's coroutine frames with the aligned_alloc
# inside their recycling allocator and warns wherever it inlines both; the two match.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KESTRELINK_WARNINGS -Wno-mismatched-new-delete)
endif()
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "")
  list(APPEND KESTRELINK_WARNINGS -Werror)
endif()

add_library(kestrelink_options INTERFACE)
target_compile_options(kestrelink_options INTERFACE ${KESTRELINK_WARNINGS})
target_include_directories(kestrelink_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(kestrelink_options INTERFACE BOOST_ASIO_NO_DEPRECATED)
if(KESTRELINK_SANITIZE)
  target_compile_options(kestrelink_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(kestrelink_options INTERFACE -fsanitize=address,undefined)
  # clang 14 fails on coroutines under the function sanitizer ("Cannot represent a difference
  # across sections").
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(kestrelink_options INTERFACE -fno-sanitize=function)
  endif()
endif()
if(KESTRELINK_FUZZ)
  # Coverage feedback for libFuzzer in every library the fuzzers link.
  target_compile_options(kestrelink_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# kestrelink_component(name SOURCES a.cpp ... DEPS other ...)
# A library named after its folder; header-only when it has no sources.
function(kestrelink_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC kestrelink_options ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE kestrelink_options ${ARG_DEPS})
  endif()
endfunction()

# kestrelink_tests(component SOURCES tests/a_test.cpp ... DEPS ...)
# One GoogleTest binary per component, registered with ctest.
function(kestrelink_tests component)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT KESTRELINK_TESTS)
    return()
  endif()
  if(KESTRELINK_TEST_COMPONENTS AND NOT component IN_LIST KESTRELINK_TEST_COMPONENTS)
    return()
  endif()
  set(target ${component}_test)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${component} ${ARG_DEPS} testing_support GTest::gmock
    GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${component}
    TIMEOUT 300)
endfunction()

# kestrelink_fuzzer(name SOURCE f.cpp DEPS ... SECONDS n)
# A libFuzzer target, run for a bounded time by ctest in the fuzz-enabled build.
function(kestrelink_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE;SECONDS" "DEPS" ${ARGN})
  if(NOT KESTRELINK_FUZZ)
    return()
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 20)
  endif()
  add_executable(${name} ${ARG_SOURCE})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${ARG_SECONDS} -max_len=4096 -timeout=10 -rss_limit_mb=2048)
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# kestrelink_benchmark(name SOURCES ... DEPS ...)
function(kestrelink_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  # A benchmark whose component is not in this tree yet is left out.
  foreach(dep IN LISTS ARG_DEPS)
    if(NOT TARGET ${dep})
      return()
    endif()
  endforeach()
  foreach(src IN LISTS ARG_SOURCES)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${src})
      return()
    endif()
  endforeach()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY KESTRELINK_BENCHMARKS ${name})
endfunction()
