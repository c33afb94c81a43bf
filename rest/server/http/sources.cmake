# The HTTP half of librestsrv: requests and responses with their codings,
# the request handler, the server connections and the network endpoints.
# Included by ../CMakeLists.txt after the restsrv target exists; headers are
# reached as "http/<name>.h" from the library's own folder.
target_sources(restsrv PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/accept_encoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/etag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_server_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_server_response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_type.cpp
  ${CMAKE_CURRENT_LIST_DIR}/payload_coding.cpp)
target_link_libraries(restsrv PRIVATE ZLIB::ZLIB)

list(APPEND RESTSRV_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/coding_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_server_message_test.cpp)
