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
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES})
endfunction()

# nx_test_rounds: test_rounds.h, the one switch between the default and the
# long counts of soak and crash loops; tests with such loops list it in LIBS.
if(NX_TESTS)
  add_library(nx_test_rounds INTERFACE)
  target_include_directories(nx_test_rounds INTERFACE ${PROJECT_SOURCE_DIR}/cmake)
endif()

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
# An object library in LIBS brings the object libraries it uses, so a target
# names only the layer it drives; a fuzz build instruments all of them (see
# options.cmake).
function(nx_add_fuzzer name)
  if(NOT NX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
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
