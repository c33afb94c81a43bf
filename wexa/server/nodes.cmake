# The published tree below the server: services, resources and elements,
# and the server's service list (included from server.cmake).
target_sources(wexasrv PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/nodes/server_element.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nodes/server_resource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nodes/server_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server/service_list.cpp)

list(APPEND wexasrv_test_sources ${CMAKE_CURRENT_LIST_DIR}/nodes/nodes_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nodes/element_delete_test.cpp)
# The python3 websockets client that holds subscriptions for the element
# DELETE test.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/nodes/element_delete_test.cpp PROPERTIES
  COMPILE_DEFINITIONS NX_WEXA_WS_HOLDER="${CMAKE_CURRENT_LIST_DIR}/nodes/test/ws_holder.py")

# The demo server (service "vehicle", resource "doors", thirty doors) and
# its curl and jq walk-through, which starts it as a child process.
add_executable(wexasrv_example ${CMAKE_CURRENT_LIST_DIR}/example/wexasrv_example.cpp)
target_link_libraries(wexasrv_example PRIVATE wexasrv)
if(NX_TESTS)
  add_test(NAME wexasrv_example_try_it
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/example/try_it_test.sh $<TARGET_FILE:wexasrv_example>)
  set_tests_properties(wexasrv_example_try_it PROPERTIES TIMEOUT 120)
endif()

# Fuzz target over the bodies of creations and updates, sent to a running
# server, with its replay in ctest.
set(wexasrv_body_fuzz_sources ${CMAKE_CURRENT_LIST_DIR}/fuzz/body_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/rest/server/server/test/raw_http.cpp)
nx_add_fuzzer(wexasrv_body_fuzz SOURCES ${wexasrv_body_fuzz_sources} LIBS wexasrv
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/body)
nx_add_fuzz_replay(wexasrv_body_fuzz_replay SOURCES ${wexasrv_body_fuzz_sources} LIBS wexasrv
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/body)
foreach(target wexasrv_body_fuzz wexasrv_body_fuzz_replay)
  if(TARGET ${target})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/rest/server)
    target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json)
  endif()
endforeach()
