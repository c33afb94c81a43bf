# The client-side service, the service registry view and the client entry
# of libwexacli, with their tests; included by proxy.cmake.
target_sources(wexacli PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/client/client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry/service_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service/resource_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service/service.cpp)

list(APPEND wexacli_test_sources
  service/service_test.cpp
  service/test/fake_site.cpp)
list(APPEND wexacli_test_sources
  client/client_test.cpp
  client/demo_server_test.cpp)

# The test program is made after this file is read: its fake site is wired
# in once the folder is done (proxy.cmake wires the demo server).
function(wexacli_service_test_wiring)
  if(TARGET wexacli_test AND TARGET wexasrv_example)
    target_compile_definitions(wexacli_test PRIVATE
      WEXACLI_FAKE_SITE="${CMAKE_CURRENT_SOURCE_DIR}/service/test/fake_site.py")
  endif()
endfunction()
cmake_language(DEFER CALL wexacli_service_test_wiring)

# Fuzz target with its replay in every test run: any answer body of a
# service's resource list reads as a page or is refused.
nx_add_fuzzer(wexacli_resource_list_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/resource_list_fuzz.cpp
  LIBS wexacli CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/resource_list)
nx_add_fuzz_replay(wexacli_resource_list_fuzz_replay SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/resource_list_fuzz.cpp
  LIBS wexacli CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/resource_list)
foreach(target wexacli_resource_list_fuzz wexacli_resource_list_fuzz_replay)
  if(TARGET ${target})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  endif()
endforeach()
