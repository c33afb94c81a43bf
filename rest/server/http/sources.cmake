# The HTTP half of librestsrv: requests and responses with their codings,
# the request handler, the server connections and the network endpoints.
# Included by ../CMakeLists.txt after the restsrv target exists; headers are
# reached as "http/<name>.h" from the library's own folder.
target_sources(restsrv PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/accept_encoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/etag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_server_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_server_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_server_response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_type.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_framing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_endpoint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/payload_coding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_finder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/websocket_upgrade.cpp)
target_link_libraries(restsrv PRIVATE ZLIB::ZLIB dep::botan)

list(APPEND RESTSRV_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/coding_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_server_message_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_wire_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_endpoint_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_handler_test.cpp)
# The outside client of the wire tests; the test program is made after this
# file is read, so the definition is attached to its sources.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/http_wire_test.cpp PROPERTIES
  COMPILE_DEFINITIONS NX_HTTP_PEER="${CMAKE_CURRENT_LIST_DIR}/test/http_peer.py")

# Fuzz targets, each with its replay in every test run.
foreach(fuzz connection negotiation)
  nx_add_fuzzer(restsrv_${fuzz}_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/${fuzz}_fuzz.cpp LIBS restsrv
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/${fuzz})
  nx_add_fuzz_replay(restsrv_${fuzz}_fuzz_replay SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/${fuzz}_fuzz.cpp
    LIBS restsrv CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/${fuzz})
  foreach(target restsrv_${fuzz}_fuzz restsrv_${fuzz}_fuzz_replay)
    if(TARGET ${target})
      target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
    endif()
  endforeach()
endforeach()
