# The object endpoint (routes and request operations of every node) and the
# server (start, stop, configuration, the answer for unknown paths), with
# their tests; the services, resources and elements add theirs from
# nodes.cmake (paths relative to wexa/server).
include(${CMAKE_CURRENT_LIST_DIR}/nodes.cmake OPTIONAL)
target_sources(wexasrv PRIVATE
  endpoint/object_query.cpp
  endpoint/requests.cpp
  endpoint/routes.cpp
  endpoint/xobject_endpoint.cpp
  server/server.cpp
  server/server_lifecycle.cpp)
# The REST server's own body fault, which the route handlers let pass.
target_include_directories(wexasrv PRIVATE ${PROJECT_SOURCE_DIR}/rest/server)
list(APPEND wexasrv_test_sources
  endpoint/xobject_endpoint_test.cpp
  server/server_test.cpp
  server/websocket_limit_test.cpp)
# The python3 websockets client that closes and reconnects.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/server/websocket_limit_test.cpp PROPERTIES
  COMPILE_DEFINITIONS NX_WEXA_RECONNECT_PEER="${CMAKE_CURRENT_LIST_DIR}/server/test/reconnect_peer.py")

# Fuzz target over request paths into a published tree, with its replay in
# every test run; both route in-process through the REST server's request
# and recording response.
nx_add_fuzzer(wexasrv_path_fuzz SOURCES endpoint/fuzz/path_fuzz.cpp LIBS wexasrv
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/endpoint/fuzz/seeds/path)
nx_add_fuzz_replay(wexasrv_path_fuzz_replay SOURCES endpoint/fuzz/path_fuzz.cpp LIBS wexasrv
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/endpoint/fuzz/seeds/path)
foreach(target wexasrv_path_fuzz wexasrv_path_fuzz_replay)
  if(TARGET ${target})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/rest/server)
  endif()
endforeach()
