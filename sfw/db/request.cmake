# The request half of libsfw_db: the HTTP request handler base with the
# data messages it queues on the service's worker, and the mapping data
# cache's GET, POST and DELETE entry points.
target_sources(sfw_db PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DataMessages/RequestExchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataMessages/KRMDataMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataMessages/HttpRequestHandlerBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Mapping/MappingServiceJSONDataCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Mapping/MappingServiceJSONDataCachePost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Mapping/MappingServiceJSONDataCacheDelete.cpp)

list(APPEND sfw_db_test_sources
  mapping_interfaces/test/mapping_interfaces_test.cpp
  DataMessages/test/request_handler_test.cpp
  Mapping/test/mapping_post_test.cpp)

# POST and DELETE from fuzzed targets and bodies, with a replay of its seeds
# in every build.
set(request_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/test/fuzz/request_seeds)
nx_add_fuzzer(sfw_db_request_fuzz SOURCES test/fuzz/request_fuzz.cpp LIBS sfw_db CORPUS ${request_fuzz_seeds})
nx_add_fuzz_replay(sfw_db_request_fuzz_replay SOURCES test/fuzz/request_fuzz.cpp LIBS sfw_db
  CORPUS ${request_fuzz_seeds})
