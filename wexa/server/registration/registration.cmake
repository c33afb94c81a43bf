# The registration of published services at service registries (PUT with
# retries, DELETE, the keep-alive HEAD), with its tests against a python3
# fake registry (paths relative to wexa/server).
target_sources(wexasrv PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/registry_requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_keep_alive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_registration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_registrar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_registration_source.cpp)
list(APPEND wexasrv_test_sources ${CMAKE_CURRENT_LIST_DIR}/registration_test.cpp)
# The fake registry the test starts.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/registration_test.cpp PROPERTIES
  COMPILE_DEFINITIONS NX_WEXA_FAKE_REGISTRY="${CMAKE_CURRENT_LIST_DIR}/test/fake_registry.py"
  SKIP_UNITY_BUILD_INCLUSION ON)
