# Helpers that keep per-directory CMake files short.

# nx_add_test(<name> SOURCES ... [LIBS ...])
# A GoogleTest executable beside the code it tests; each test case becomes its
# own CTest entry so a hang or crash names the case.
function(nx_add_test name)
  if(NOT NX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_link_libraries(${name} PRIVATE nx::testing)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES})
endfunction()

# nx_add_benchmark(<name> SOURCES ... [LIBS ...])
function(nx_add_benchmark name)
  if(NOT NX_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# nx_add_fuzzer(<name> SOURCES ... [LIBS ...]) - only with clang and NX_FUZZ.
function(nx_add_fuzzer name)
  if(NOT NX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# nx_add_fuzz_replay(<name> SOURCES ... [LIBS ...])
# The same harness as a fuzz target, driven by a fixed-seed input stream and
# run by ctest in every build, so CI exercises it for a bounded time.
function(nx_add_fuzz_replay name)
  if(NOT NX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120)
endfunction()
