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

if(SANITIZE)
  add_compile_options(-fsanitize=${SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${SANITIZE})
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
