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
  server/server_test.cpp)
