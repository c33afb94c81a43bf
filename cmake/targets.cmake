# Helpers that keep per-directory CMake files short.

# nx_test_optimization(<target>): test programs are compiled for a quick
# build, not for speed. Most of a sanitized test file's compile time goes into
# optimizing the code that GoogleTest's assertions, the fixtures and their
# lambdas expand to, which runs once per test; -Og halves it. The sanitizers
# instrument the same accesses and operations at any level, and the libraries
# under test keep the build type's optimization.
#
# In the AddressSanitizer and UndefinedBehaviorSanitizer build (tools/test,
# CI) test code goes further: UndefinedBehaviorSanitizer checks the libraries
# and programs under test, not the test code, and without its checks -O0
# compiles a test file fastest (comrt_test's largest batch: 86 s at -Og with
# both sanitizers, 65 s at -Og and 56 s at -O0 with AddressSanitizer alone;
# at -O0 with both, 87 s). AddressSanitizer stays on the test code, which
# owns and hands over most of the buffers the libraries read.
function(nx_test_optimization target)
  if(SANITIZE MATCHES "address" AND SANITIZE MATCHES "undefined")
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O0> -fno-sanitize=undefined)
  else()
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og>)
  endif()
endfunction()

# GoogleTest, GoogleMock and the standard headers they pull in take longer to
# parse than most test files take to compile, so every test executable reuses
# one precompiled header. It is built by a test executable of its own because
# gcc only accepts a precompiled header compiled with the same code model
# (-fPIE for executables, -fPIC for libraries). Poco's targets define
# _FILE_OFFSET_BITS and other macros the standard headers read, with which gcc
# refuses a header precompiled without them (it parses the headers again,
# silently but for a warning): tests that use Poco get one compiled with
# Poco's definitions (nx_test_pch_for below).
if(NX_TESTS)
  set(nx_test_pch_headers
    <gmock/gmock.h>
    <gtest/gtest.h>
    <algorithm>
    <atomic>
    <chrono>
    <condition_variable>
    <cstdint>
    <cstring>
    <filesystem>
    <fstream>
    <functional>
    <map>
    <memory>
    <mutex>
    <optional>
    <sstream>
    <string>
    <string_view>
    <thread>
    <vector>)
  add_executable(nx_test_pch ${CMAKE_CURRENT_LIST_DIR}/test_pch_main.cpp)
  target_link_libraries(nx_test_pch PRIVATE GTest::gmock GTest::gtest_main Threads::Threads)
  nx_test_optimization(nx_test_pch)
  target_precompile_headers(nx_test_pch PRIVATE ${nx_test_pch_headers})
  if(TARGET Poco::Foundation)
    add_executable(nx_test_pch_poco ${CMAKE_CURRENT_LIST_DIR}/test_pch_main.cpp)
    target_link_libraries(nx_test_pch_poco PRIVATE Poco::Foundation GTest::gmock GTest::gtest_main Threads::Threads)
    nx_test_optimization(nx_test_pch_poco)
    target_precompile_headers(nx_test_pch_poco PRIVATE ${nx_test_pch_headers})
  endif()
endif()

# nx_test_pch_for(<target>): once every directory is read, gives <target> the
# precompiled header whose definitions match its own: the one with Poco's
# where Poco::Foundation's usage requirements reach it (through PUBLIC or
# INTERFACE links), the plain one otherwise.
function(nx_test_pch_for target)
  get_target_property(pending ${target} LINK_LIBRARIES)
  set(seen "")
  set(pch nx_test_pch)
  while(pending)
    list(POP_FRONT pending lib)
    # A private link of a library brings no compile definitions.
    if(lib MATCHES "^\\$<LINK_ONLY:" OR NOT TARGET "${lib}" OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(real ${lib} ALIASED_TARGET)
    if(lib STREQUAL "Poco::Foundation" OR real STREQUAL "Poco::Foundation")
      set(pch nx_test_pch_poco)
      break()
    endif()
    get_target_property(uses ${lib} INTERFACE_LINK_LIBRARIES)
    if(uses)
      list(APPEND pending ${uses})
    endif()
  endwhile()
  target_precompile_headers(${target} REUSE_FROM ${pch})
endfunction()

# nx_add_test(<name> SOURCES ... [LIBS ...] [TIMEOUT seconds])
# A GoogleTest executable beside the code it tests. ctest lists every test
# case on its own, but runs each test suite in one process (the start of a
# sanitized process costs more than most cases): the entry "<name>:<suite>"
# runs the suite, and each case's entry "<suite>.<case>" reports its result
# from the suite's results file (testing/src/test_main.cpp). TIMEOUT is the
# limit for each case (default 120 s); a case over it ends the process and
# is named in its output.
set(NX_DISCOVER_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/nx_discover_tests.cmake)
set(NX_TEST_COSTS_FILE ${CMAKE_CURRENT_LIST_DIR}/test_costs.cmake)
include(${NX_TEST_COSTS_FILE})
function(nx_add_test name)
  if(NOT NX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest nx_testing_main Threads::Threads)
  # The libraries a test links may still be defined after it.
  cmake_language(EVAL CODE "
    cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]]
      CALL nx_test_pch_for [[${name}]])")
  nx_test_optimization(${name})
  target_link_libraries(${name} PRIVATE nx::testing)
  # A position-independent sanitized test program spends much of its start
  # applying millions of relative relocations (the sanitizers' metadata);
  # linked at a fixed address it has none to apply.
  target_link_options(${name} PRIVATE -no-pie)
  # Test files share more of what they expand (GoogleTest's macros, the
  # fixtures' helpers, the code under test's headers) than library files,
  # so their batches are twice as large.
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE 16)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(EXISTS \"$<TARGET_FILE:${name}>\")
  if(NOT EXISTS \"${ctest_file}\" OR
     \"$<TARGET_FILE:${name}>\" IS_NEWER_THAN \"${ctest_file}\" OR
     \"${NX_DISCOVER_TESTS_SCRIPT}\" IS_NEWER_THAN \"${ctest_file}\" OR
     \"${NX_TEST_COSTS_FILE}\" IS_NEWER_THAN \"${ctest_file}\")
    set(NX_PROGRAM \"$<TARGET_FILE:${name}>\")
    set(NX_PROGRAM_NAME \"${name}\")
    set(NX_WORKING_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}\")
    set(NX_CTEST_FILE \"${ctest_file}\")
    set(NX_RESULTS_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}/${name}_results\")
    set(NX_CASE_CHECK \"$<TARGET_FILE:nx_test_case_check>\")
    set(NX_TIMEOUT ${ARG_TIMEOUT})
    set(NX_TEST_COSTS_FILE \"${NX_TEST_COSTS_FILE}\")
    include(\"${NX_DISCOVER_TESTS_SCRIPT}\")
  endif()
  include(\"${ctest_file}\")
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# nx_test_rounds: test_rounds.h, the one switch between the default and the
# long counts of soak and crash loops; tests with such loops list it in LIBS.
if(NX_TESTS)
  add_library(nx_test_rounds INTERFACE)
  target_include_directories(nx_test_rounds INTERFACE ${PROJECT_SOURCE_DIR}/cmake)
endif()

# nx_unity(<target> [BATCH_SIZE n] [SEPARATE source ...])
# Every target is built in batches (NX_UNITY in options.cmake): the headers
# its sources share are parsed and their inline functions compiled once per
# batch instead of once per file (eight files a batch, sixteen for test
# programs). This sets a target's own batch size and the files left out: file-local names must not clash within a batch, so
# SEPARATE lists the files (relative to the calling folder) whose file-local
# names do, which are then compiled on their own.
function(nx_unity target)
  if(NOT TARGET ${target} OR NOT NX_UNITY)
    return()
  endif()
  cmake_parse_arguments(ARG "" "BATCH_SIZE" "SEPARATE" ${ARGN})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
  if(ARG_BATCH_SIZE)
    set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${ARG_BATCH_SIZE})
  endif()
  if(ARG_SEPARATE)
    set_source_files_properties(${ARG_SEPARATE} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# nx_add_benchmark(<name> SOURCES ... [LIBS ...])
function(nx_add_benchmark name)
  if(NOT NX_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  # In the test build (tools/test, CI) the benchmarks are built to show that
  # they still compile and link, never run: as quickly as test code, and
  # without line tables. The sanitizer stays: headers of the libraries
  # choose their inline code by it (the REST allocator's block lists), so a
  # benchmark compiled without it would not link with them.
  if(NX_TESTS AND SANITIZE)
    nx_test_optimization(${name})
    target_compile_options(${name} PRIVATE -g0)
  endif()
  # tools/bench builds this target alone instead of the whole tree.
  if(NOT TARGET nx_benchmarks)
    add_custom_target(nx_benchmarks)
  endif()
  add_dependencies(nx_benchmarks ${name})
endfunction()

# nx_add_fuzzer(<name> SOURCES ... [LIBS ...]) - only with clang and NX_FUZZ.
# An object library in LIBS brings the object libraries it uses, so a target
# names only the layer it drives; a fuzz build instruments all of them (see
# options.cmake). CORPUS <dir>: checked-in seeds, which tools/fuzz finds as
# fuzz_seeds/<name> in the build folder.
function(nx_add_fuzzer name)
  if(NOT NX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_CORPUS)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz_seeds)
    file(CREATE_LINK ${ARG_CORPUS} ${CMAKE_BINARY_DIR}/fuzz_seeds/${name} SYMBOLIC)
  endif()
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  # The layers' links are complete only once every directory is read.
  cmake_language(EVAL CODE "
    cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]]
      CALL nx_link_object_closure [[${name}]] ${ARG_LIBS})")
endfunction()

# Links <target> with the object libraries that <libs> use, directly or not:
# unlike other libraries, an object library's objects reach only the targets
# that link it themselves.
function(nx_link_object_closure target)
  set(pending ${ARGN})
  set(seen "")
  set(objects "")
  while(pending)
    list(POP_FRONT pending lib)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(NOT TARGET "${lib}" OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "OBJECT_LIBRARY" AND NOT lib IN_LIST ARGN)
      list(APPEND objects ${lib})
    endif()
    get_target_property(uses ${lib} INTERFACE_LINK_LIBRARIES)
    if(uses)
      list(APPEND pending ${uses})
    endif()
  endwhile()
  if(objects)
    target_link_libraries(${target} PRIVATE ${objects})
  endif()
endfunction()

# nx_add_fuzz_replay(<name> SOURCES ... [LIBS ...])
# The same harness as a fuzz target, driven by a fixed-seed input stream and
# run by ctest in every build, so CI exercises it for a bounded time. The
# inputs in CORPUS <dir> run first and seed the mutations.
# The replay's main is compiled once for all of them, and the harnesses are
# test code (-Og): compiled as seventy-odd copies at the libraries'
# optimization, they took 588 s of a cold 2-core build instead of 226 s.
if(NX_TESTS)
  add_library(nx_fuzz_replay_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/fuzz_replay_main.cpp)
  target_include_directories(nx_fuzz_replay_main PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  nx_test_optimization(nx_fuzz_replay_main)
endif()
function(nx_add_fuzz_replay name)
  if(NOT NX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE nx_fuzz_replay_main ${ARG_LIBS} Threads::Threads)
  nx_test_optimization(${name})
  add_test(NAME ${name} COMMAND ${name} ${ARG_CORPUS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120)
  nx_test_cost(cost ${name})
  if(cost)
    string(STRIP "${cost}" cost)
    string(REPLACE " " ";" cost "${cost}")
    set_tests_properties(${name} PROPERTIES ${cost})
  endif()
endfunction()
