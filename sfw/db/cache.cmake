# The JSON data cache of libsfw_db (its store, GET answers and the JSON
# rendering of rows) and the data access point with its access views, on
# the database model of JSONDataCache/DBData/.
target_sources(sfw_db PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/JSONDataCache/DBDataToJSONTransformator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JSONDataCache/JSONDataCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JSONDataCache/JSONDataCacheSelect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JSONDataCache/JSONDataCacheWrite.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JSONDataCache/JSONDataCacheQuery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JSONDataCache/SearchPattern.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataAccess/ElementAccess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataAccess/ResourceAccess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataAccess/ServiceAccess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataAccess/DBDataAccessPoint.cpp)

list(APPEND sfw_db_test_sources
  JSONDataCache/test/cache_fixture.cpp
  JSONDataCache/test/transformator_test.cpp
  JSONDataCache/test/depth_rules_test.cpp
  JSONDataCache/test/json_data_cache_test.cpp
  JSONDataCache/test/search_pattern_test.cpp
  JSONDataCache/test/cache_query_test.cpp
  DataAccess/test/data_access_test.cpp)

# GET requests of fuzzed targets over a fixed database, with a replay of
# its seeds in every build.
set(cache_query_fuzz_sources
  JSONDataCache/test/fuzz/cache_query_fuzz.cpp
  JSONDataCache/test/cache_fixture.cpp)
nx_add_fuzzer(sfw_db_cache_query_fuzz SOURCES ${cache_query_fuzz_sources} LIBS sfw_db
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/JSONDataCache/test/fuzz/cache_query_seeds)
nx_add_fuzz_replay(sfw_db_cache_query_fuzz_replay SOURCES ${cache_query_fuzz_sources} LIBS sfw_db
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/JSONDataCache/test/fuzz/cache_query_seeds)
