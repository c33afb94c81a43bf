# The HTTP half of librestcli: request and reply objects, the HTTP client
# connection, events, the event manager and the websocket. Included by
# ../CMakeLists.txt after the restcli target exists; headers are reached as
# "http/<name>.h" from the library's own folder.
target_sources(restcli PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/client_websocket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deflate_offer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/event_impl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/event_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_client_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/masked_fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply_header_impl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply_impl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_impl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/response_assembler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/response_waiter.cpp)
# Handshake keys and their accept values.
target_link_libraries(restcli PRIVATE dep::botan)
# The release named in the upgrade request's User-Agent.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/client_websocket.cpp PROPERTIES
  COMPILE_DEFINITIONS NX_PLATFORM_RELEASE="${NX_PLATFORM_RELEASE}")

list(APPEND RESTCLI_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/client_websocket_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/event_manager_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_client_connection_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_reply_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/response_assembler_test.cpp)
# The python3 websockets peer of the websocket tests; the test program is
# made after this file is read, so the definition is attached to its source.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/client_websocket_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/event_manager_test.cpp PROPERTIES
  COMPILE_DEFINITIONS NX_WS_EVENT_PEER="${CMAKE_CURRENT_LIST_DIR}/test/ws_event_peer.py")

# Fuzz targets, each with its replay in every test run.
foreach(fuzz response upgrade_answer)
  set(seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/${fuzz})
  if(fuzz STREQUAL "upgrade_answer")
    set(seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/upgrade)
  endif()
  nx_add_fuzzer(restcli_${fuzz}_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/${fuzz}_fuzz.cpp LIBS restcli
    CORPUS ${seeds})
  nx_add_fuzz_replay(restcli_${fuzz}_fuzz_replay SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/${fuzz}_fuzz.cpp
    LIBS restcli CORPUS ${seeds})
  foreach(target restcli_${fuzz}_fuzz restcli_${fuzz}_fuzz_replay)
    if(TARGET ${target})
      target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
    endif()
  endforeach()
endforeach()
