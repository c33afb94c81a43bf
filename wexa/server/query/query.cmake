# The list-query template of libwexasrv: its non-template part, the paging,
# field selection and expansion steps, and their tests (paths relative to
# wexa/server).
target_include_directories(wexasrv PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/query/include)
target_sources(wexasrv PRIVATE
  query/base_query_handler.cpp
  query/fields_expansion.cpp
  query/nested_paging.cpp
  query/paging.cpp)
list(APPEND wexasrv_test_sources
  query/fields_expansion_test.cpp
  query/paging_test.cpp)
