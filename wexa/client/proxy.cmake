# The proxies of libwexacli (object proxy, resource, element), their tests and
# fuzz targets; included by CMakeLists.txt. The client-side service, the
# registry view and the client entry come from service.cmake.
target_sources(wexacli PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/element/element.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy/notification_worker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy/references.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy/subscriptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy/xobject.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resource/element_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resource/resource.cpp)

include(${CMAKE_CURRENT_LIST_DIR}/service.cmake OPTIONAL)

list(APPEND wexacli_test_sources
  element/element_test.cpp
  proxy/notification_worker_test.cpp
  proxy/proxy_concurrency_test.cpp
  proxy/subscriptions_test.cpp
  proxy/test/fake_resource_server.cpp
  proxy/xobject_test.cpp
  resource/demo_server_test.cpp
  resource/resource_test.cpp)

# The web-service demo server for the end-to-end test, wired once the test
# program exists (it is made after this file is read).
function(wexacli_wire_demo_server)
  if(TARGET wexacli_test AND TARGET wexasrv_example)
    add_dependencies(wexacli_test wexasrv_example)
    target_compile_definitions(wexacli_test PRIVATE WEXACLI_DEMO_SERVER="$<TARGET_FILE:wexasrv_example>")
  endif()
endfunction()
cmake_language(DEFER CALL wexacli_wire_demo_server)

# Fuzz targets with their replays in every test run: any element list page
# reads or is refused with std::runtime_error; any notification merges into
# a list that holds every object once and keeps the objects it had.
foreach(fuzz element_list notification_merge)
  nx_add_fuzzer(wexacli_${fuzz}_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/${fuzz}_fuzz.cpp LIBS wexacli
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/${fuzz})
  nx_add_fuzz_replay(wexacli_${fuzz}_fuzz_replay SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/${fuzz}_fuzz.cpp LIBS wexacli
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/${fuzz})
  foreach(target wexacli_${fuzz}_fuzz wexacli_${fuzz}_fuzz_replay)
    if(TARGET ${target})
      target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
    endif()
  endforeach()
endforeach()
