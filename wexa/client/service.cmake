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
list(APPEND wexacli_test_sources client/client_test.cpp)
