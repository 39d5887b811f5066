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
# Warnings fail the build in CI. The choice is cached at the first configure, so the
# reconfigures that builds start on their own keep it without the environment.
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "")
  set(kestrelink_werror_default ON)
else()
  set(kestrelink_werror_default OFF)
endif()
option(KESTRELINK_WERROR "Treat compiler warnings as errors" ${kestrelink_werror_default})
if(KESTRELINK_WERROR)
  list(APPEND KESTRELINK_WARNINGS -Werror)
endif()

# A CI build is compiled to be tested once: its libraries are optimised at -O1, which compiles them
# in a fifth less time than -O2. A developer's build keeps -O2 (the benchmarks measure it). The
# choice is cached at the first configure, as the warnings' is.
option(KESTRELINK_CI_OPTIMISATION "Optimise an optimised build at -O1 instead of -O2"
  ${kestrelink_werror_default})
if(KESTRELINK_CI_OPTIMISATION)
  foreach(lang C CXX)
    string(REPLACE "-O2" "-O1" CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${CMAKE_${lang}_FLAGS_RELWITHDEBINFO}")
  endforeach()
endif()

add_library(kestrelink_options INTERFACE)
target_compile_options(kestrelink_options INTERFACE ${KESTRELINK_WARNINGS})
target_include_directories(kestrelink_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(kestrelink_options INTERFACE BOOST_ASIO_NO_DEPRECATED)
target_compile_options(kestrelink_options INTERFACE -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
if(KESTRELINK_SANITIZE)
  target_compile_options(kestrelink_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(kestrelink_options INTERFACE -fsanitize=address,undefined)
  # clang 14 fails on coroutines under the function sanitizer ("Cannot represent a difference
  # across sections"). Line tables are all that the sanitizers' reports read. Executables are
  # not position independent: the instrumentation's tables of addresses would otherwise be
  # millions of relocations (150 MB in a large test) applied at every start.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(kestrelink_options INTERFACE -fno-sanitize=function -gline-tables-only)
  else()
    target_compile_options(kestrelink_options INTERFACE -g1)
  endif()
  target_link_options(kestrelink_options INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
# An optimised build carries line tables and function names, which is what backtraces, profiles
# and debuggers' stack views read: full debug information (types, local variables) costs about a
# quarter of the compile time of a large unit. A debug build, or this option, keeps it whole.
option(KESTRELINK_FULL_DEBUG_INFO "Full debug information in an optimised build" OFF)
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND NOT KESTRELINK_SANITIZE
   AND NOT KESTRELINK_FULL_DEBUG_INFO)
  target_compile_options(kestrelink_options INTERFACE -g1)
endif()
include(CheckCXXSourceCompiles)
# mold links the large test executables several times faster than the default linker; it is
# used where it is installed (the test toolchain installs it).
find_program(KESTRELINK_MOLD mold)
if(KESTRELINK_MOLD)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=mold)
  check_cxx_source_compiles("int main() { return 0; }" KESTRELINK_LD_MOLD)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(KESTRELINK_LD_MOLD)
    add_link_options(-fuse-ld=mold)
    set(kestrelink_linker -fuse-ld=mold)
  endif()
endif()
# Debug information is most of what a build writes (dozens of test executables each carry the
# whole engine), so executables keep it compressed where the linker can. Objects do not: the
# assembler compresses slowly, about a quarter of the compile time of a large test.
# The sanitizer build's reports are symbolised by llvm-symbolizer 14, which reads zlib but not
# zstd: there the sections are zlib-compressed, so that every report names file and line.
if(KESTRELINK_SANITIZE OR KESTRELINK_FUZZ)
  set(kestrelink_debug_compression zlib)
else()
  set(kestrelink_debug_compression zstd)
endif()
set(CMAKE_REQUIRED_LINK_OPTIONS ${kestrelink_linker}
  -Wl,--compress-debug-sections=${kestrelink_debug_compression})
check_cxx_source_compiles("int main() { return 0; }"
  KESTRELINK_LD_COMPRESS_${kestrelink_debug_compression})
unset(CMAKE_REQUIRED_LINK_OPTIONS)
# lld 14, which links the executables of kestrelink_link_in_order, compresses with zlib only.
if(KESTRELINK_LD_COMPRESS_${kestrelink_debug_compression})
  target_link_options(kestrelink_options INTERFACE
    -Wl,--compress-debug-sections=$<IF:$<BOOL:$<TARGET_PROPERTY:KESTRELINK_LINK_ORDER>>,zlib,${kestrelink_debug_compression}>)
endif()
# An optimised executable keeps only the functions and data it can reach, and mold keeps one copy
# of functions compiled to the same code (template instances apart in type only): the program
# file's loaded part is 10.3 MiB without, 9.2 MiB with.
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND NOT KESTRELINK_SANITIZE)
  target_compile_options(kestrelink_options INTERFACE -ffunction-sections -fdata-sections)
  target_link_options(kestrelink_options INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,--gc-sections>)
  if(KESTRELINK_LD_MOLD)
    target_link_options(kestrelink_options INTERFACE
      $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,--icf=all>)
  endif()
  # lld can link an executable with its functions in the order of a file
  # (kestrelink_link_in_order); mold 1.10 takes no such order.
  set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=lld -Wl,--symbol-ordering-file=/dev/null
    -Wl,--compress-debug-sections=zlib)
  check_cxx_source_compiles("int main() { return 0; }" KESTRELINK_LD_LLD_ORDER)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
endif()

# Links an optimised executable with its functions in the order ORDER_FILE lists them (symbol
# names, one a line, `#` comments), those it does not list after them. Elsewhere it does nothing.
function(kestrelink_link_in_order target order_file)
  if(NOT KESTRELINK_LD_LLD_ORDER)
    return()
  endif()
  set_target_properties(${target} PROPERTIES KESTRELINK_LINK_ORDER ON LINK_DEPENDS ${order_file})
  # Names the code no longer has are skipped without a word: the order only places code.
  target_link_options(${target} PRIVATE -fuse-ld=lld "LINKER:--symbol-ordering-file=${order_file}"
    LINKER:--no-warn-symbol-ordering)
endfunction()

# A target's sources are compiled a few to a unit: the headers that nearly every unit includes
# (Asio, Beast, JSON, fmt, GoogleTest) are then parsed, and the templates they share generated,
# once a batch instead of once a file, which takes about two thirds off the tree's compile time.
# A batch names its sources by their path from the repository's root, so that the compiler cache
# finds it alike in every clone. Names local to a source file must therefore differ between the
# files of one target. Off, every file is a unit of its own (quicker for a single edited file).
option(KESTRELINK_BATCH "Compile each target's sources in batches" ON)
set(KESTRELINK_BATCH_SIZE 8 CACHE STRING "Sources in one batch")
# Test sources share far more of their instantiations (GoogleTest, the fixtures, the records under
# test) than a library's do: two batches of eight compiled as one take a quarter less time, where
# a library's take a tenth less.
set(KESTRELINK_TEST_BATCH_SIZE 16 CACHE STRING "Test sources in one batch")
# GCC warns of a type that uses a file's anonymous namespace (a coroutine's frame holding a local
# helper) when it is defined in an included file, which in a batch every source is.
if(KESTRELINK_BATCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(kestrelink_options INTERFACE -Wno-subobject-linkage)
endif()

# kestrelink_batch_sources(out_var target a.cpp ... [BATCH_SIZE n])
# The batch files standing for the given sources (the sources themselves when batching is off).
function(kestrelink_batch_sources out_var target)
  cmake_parse_arguments(ARG "" "BATCH_SIZE" "" ${ARGN})
  set(sources ${ARG_UNPARSED_ARGUMENTS})
  set(size ${KESTRELINK_BATCH_SIZE})
  if(ARG_BATCH_SIZE)
    set(size ${ARG_BATCH_SIZE})
  endif()
  list(LENGTH sources count)
  if(NOT KESTRELINK_BATCH OR count LESS 2)
    set(${out_var} ${sources} PARENT_SCOPE)
    return()
  endif()
  set(alone "")
  set(paths "")
  foreach(source IN LISTS sources)
    # Generated files and files with flags of their own stay units of their own.
    get_filename_component(path ${source} ABSOLUTE)
    get_source_file_property(definitions ${source} COMPILE_DEFINITIONS)
    get_source_file_property(generated ${source} GENERATED)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} NORMALIZE in_tree)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${path} NORMALIZE in_build)
    if(definitions OR generated OR NOT in_tree OR in_build OR NOT source MATCHES "\\.cpp$")
      list(APPEND alone ${source})
    else()
      file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${path})
      list(APPEND paths ${path})
    endif()
  endforeach()
  set(batches "")
  list(LENGTH paths count)
  set(index 0)
  foreach(first RANGE 0 ${count} ${size})
    if(first EQUAL count)
      break()
    endif()
    list(SUBLIST paths ${first} ${size} members)
    set(content "")
    foreach(path IN LISTS members)
      string(APPEND content "#include \"${path}\"\n")
    endforeach()
    set(batch ${CMAKE_CURRENT_BINARY_DIR}/batches/${target}_${index}.cpp)
    file(CONFIGURE OUTPUT ${batch} CONTENT "${content}" @ONLY)
    list(APPEND batches ${batch})
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out_var} ${batches} ${alone} PARENT_SCOPE)
endfunction()

# kestrelink_component(name SOURCES a.cpp ... DEPS other ...)
# A library named after its folder; header-only when it has no sources.
function(kestrelink_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    kestrelink_batch_sources(units ${name} ${ARG_SOURCES})
    add_library(${name} STATIC ${units})
    target_link_libraries(${name} PUBLIC kestrelink_options ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE kestrelink_options ${ARG_DEPS})
  endif()
endfunction()

# kestrelink_embed_text(out_var FILE data.json NAMESPACE ns SYMBOL kName)
# A data file of the component carried inside the program as a generated byte array
# (`extern const unsigned char kName[]; extern const std::size_t kNameSize;` in `ns`); the
# generated source's path is put in out_var.
function(kestrelink_embed_text out_var)
  cmake_parse_arguments(ARG "" "FILE;NAMESPACE;SYMBOL" "" ${ARGN})
  get_filename_component(stem ${ARG_FILE} NAME_WE)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${stem}_data.cpp)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FILE} -DOUTPUT=${source}
            -DNAMESPACE=${ARG_NAMESPACE} -DSYMBOL=${ARG_SYMBOL}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    DEPENDS ${ARG_FILE} ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    COMMENT "Embedding ${ARG_FILE}")
  set(${out_var} ${source} PARENT_SCOPE)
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
  kestrelink_batch_sources(units ${target} ${ARG_SOURCES} BATCH_SIZE ${KESTRELINK_TEST_BATCH_SIZE})
  add_executable(${target} ${units})
  set_property(GLOBAL APPEND PROPERTY KESTRELINK_TEST_TARGETS ${target})
  # Test code is most of what the tree compiles and little of what its tests run (the code under
  # test is built with the component, optimised): unoptimised with line tables, it compiles in
  # well under half the time it takes at -O2.
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND NOT KESTRELINK_SANITIZE)
    target_compile_options(${target} PRIVATE -O0 -g1)
  endif()
  # GCC 12 at -O1 reports the moved-from storage of a destroyed std::variant in a broadcast
  # channel's send as maybe uninitialised, depending on what else a batch inlines.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  target_link_libraries(${target} PRIVATE ${component} ${ARG_DEPS} testing_support GTest::gmock
    GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${component}
    TIMEOUT 300)
endfunction()

# Coverage feedback for libFuzzer in a library a fuzzer links and in the project's libraries
# below it. Only these: the instrumentation costs about a quarter of a unit's compile time, and
# the rest of the tree (the engine's commands, the tests) is never fuzzed.
function(kestrelink_fuzz_coverage target)
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  if(imported OR NOT type STREQUAL "STATIC_LIBRARY" AND NOT type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  get_property(done GLOBAL PROPERTY KESTRELINK_FUZZ_COVERED)
  if(target IN_LIST done)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY KESTRELINK_FUZZ_COVERED ${target})
  if(type STREQUAL "STATIC_LIBRARY")
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    get_target_property(deps ${target} LINK_LIBRARIES)
  else()
    get_target_property(deps ${target} INTERFACE_LINK_LIBRARIES)
  endif()
  foreach(dep IN LISTS deps)
    kestrelink_fuzz_coverage(${dep})
  endforeach()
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
  foreach(dep IN LISTS ARG_DEPS)
    kestrelink_fuzz_coverage(${dep})
  endforeach()
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY KESTRELINK_TEST_TARGETS ${name})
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
  if(KESTRELINK_BENCH)
    add_executable(${name} ${ARG_SOURCES})
    set_property(GLOBAL APPEND PROPERTY KESTRELINK_BENCHMARKS ${name})
  else()
    # Checked, not built: the compiler only parses, and the launcher leaves an empty object.
    add_library(${name} OBJECT ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES
      CXX_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/syntax-only)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
