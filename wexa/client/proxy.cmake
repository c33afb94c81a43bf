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
  proxy/subscriptions_test.cpp
  proxy/test/fake_resource_server.cpp
  proxy/xobject_test.cpp
  resource/resource_test.cpp)
