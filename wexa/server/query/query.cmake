# The list-query template of libwexasrv: its non-template part, the paging,
# field selection and expansion steps, and their tests (paths relative to
# wexa/server).
target_include_directories(wexasrv PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/query/include)
target_sources(wexasrv PRIVATE
  query/base_query_handler.cpp
  query/filter.cpp
  query/sorting.cpp
  query/value_match.cpp
  query/fields_expansion.cpp
  query/nested_paging.cpp
  query/paging.cpp)
list(APPEND wexasrv_test_sources
  query/container_query_test.cpp
  query/fields_expansion_test.cpp
  query/filter_test.cpp
  query/query_model_test.cpp
  query/sorting_test.cpp
  query/paging_test.cpp)

# Fuzz target over the query options of a list request, with its replay in
# every test run.
nx_add_fuzzer(wexasrv_query_fuzz SOURCES query/fuzz/query_fuzz.cpp LIBS wexasrv
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/query/fuzz/seeds/query)
nx_add_fuzz_replay(wexasrv_query_fuzz_replay SOURCES query/fuzz/query_fuzz.cpp LIBS wexasrv
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/query/fuzz/seeds/query)
foreach(target wexasrv_query_fuzz wexasrv_query_fuzz_replay)
  if(TARGET ${target})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
endforeach()
# The model the query test compares with, and the long-run switch.
set_source_files_properties(query/query_model_test.cpp PROPERTIES
  COMPILE_DEFINITIONS NX_WEXA_QUERY_MODEL="${CMAKE_CURRENT_SOURCE_DIR}/query/query_model.py"
  INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/cmake
  SKIP_UNITY_BUILD_INCLUSION ON)
