# Build options shared by every target.

option(NX_TESTS "Build the unit and integration tests" ON)
option(NX_BENCHMARKS "Build the benchmarks under bench/" OFF)
option(NX_FUZZ "Build libFuzzer targets (needs clang)" OFF)
set(SANITIZE "" CACHE STRING "Comma-separated sanitizers, e.g. address,undefined or thread")

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

# Lean by default: line tables are enough for sanitizer reports and stack
# traces, full debug info triples the link time on small machines.
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")

add_compile_options(-Wall -Wextra)

# A build to read which code no test runs (tools/coverage): gcc's line and
# function counters, no sanitizer, no optimization, so that every line that
# ran counts as its own and no inlined function hides in its caller.
option(NX_COVERAGE "Build with gcc --coverage at -O0 (tools/coverage)" OFF)
if(NX_COVERAGE)
  if(SANITIZE)
    message(FATAL_ERROR "NX_COVERAGE is a build without sanitizers; SANITIZE is ${SANITIZE}")
  endif()
  # Assertions stay on, as in any Debug build; line tables are not needed.
  set(CMAKE_CXX_FLAGS_DEBUG "-O0")
  set(CMAKE_C_FLAGS_DEBUG "-O0")
  # Counters updated atomically: threads that run one line at once would
  # otherwise lose updates and wrap counts negative, which gcov's readers
  # refuse for the whole file.
  add_compile_options(--coverage -O0 -fprofile-abs-path -fprofile-update=atomic)
  add_link_options(--coverage)
endif()

if(SANITIZE)
  # A sanitized build exists to run the tests, and its instrumented code
  # takes most of the build's time in the optimizer: at -O1 the libraries
  # compile in about 60 % of the time of -O2, with the same checks. The
  # AddressSanitizer and UndefinedBehaviorSanitizer build (tools/test, CI)
  # goes on to -Og, as its test code already is: -O1 less the passes that
  # cost most on the sanitizers' code (a large unit of the diagnostic
  # extensions: 76 s at -O1, 53 s at -Og; one of the REST base: 34 s, 21 s),
  # the same checks at every level. The ThreadSanitizer build keeps -O1: its
  # runs are slow enough. The plain build keeps -O2.
  if(SANITIZE MATCHES "thread")
    set(nx_sanitized_level -O1)
  else()
    set(nx_sanitized_level -Og)
  endif()
  string(REPLACE "-O2" "${nx_sanitized_level}" CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")
  string(REPLACE "-O2" "${nx_sanitized_level}" CMAKE_C_FLAGS_RELWITHDEBINFO "${CMAKE_C_FLAGS_RELWITHDEBINFO}")
  add_compile_options(-fsanitize=${SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${SANITIZE})
endif()

# Every target compiles its sources a few at a time as one translation unit:
# most of a sanitized unit's time goes into generating code for the inline
# functions and template instances its headers bring (the bindings, asio,
# json, GoogleTest), which a batch generates once instead of once per file.
# A file whose file-local names clash with another's is listed SEPARATE
# (nx_unity in targets.cmake). NX_UNITY=OFF builds file by file, e.g. to
# check that each file includes what it uses.
option(NX_UNITY "Compile the sources of each target in batches" ON)
if(NX_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
endif()

# mold links a large sanitized test program in a third of the time of the
# default linker (comrt_test: 1.6 s instead of 4.2 s on one core); without
# it the default linker does.
find_program(NX_MOLD mold)
if(NX_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

find_program(NX_CCACHE ccache)
if(NX_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${NX_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${NX_CCACHE})
endif()

if(NX_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "NX_FUZZ needs clang; fuzz targets are skipped")
  set(NX_FUZZ OFF)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # gcc has sized deallocation on in C++14 and later, clang before 19 not;
  # the REST allocators free with the sized (and aligned) operator delete.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fsized-deallocation>)
endif()
if(NX_FUZZ)
  # Coverage feedback from the libraries too, not only from the harnesses:
  # the fuzz targets link libcomrt's layers as they are built for everyone.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
