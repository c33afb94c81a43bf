# The HTTP half of librestcli: request and reply objects, the HTTP client
# connection, events, the event manager and the websocket. Included by
# ../CMakeLists.txt after the restcli target exists; headers are reached as
# "http/<name>.h" from the library's own folder.
target_sources(restcli PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/http_client_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/masked_fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply_header_impl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply_impl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_impl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/response_assembler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/response_waiter.cpp)

list(APPEND RESTCLI_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/http_client_connection_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_reply_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/response_assembler_test.cpp)
