# The request side of the registry: the REST and websocket handlers, the
# subscription trigger, the service record, the store and its list query.
target_sources(sfw_registry PRIVATE
  src/RequestLog.cpp
  src/RegistryConstants.cpp
  src/RegistryComponents.cpp
  src/RegistrationCheck.cpp
  src/ResponseDump.cpp
  src/RequestHandler.cpp
  src/SearchBudget.cpp
  src/RegistrationRequest.cpp
  src/RemovalRequest.cpp
  src/WebSocketRequestHandler.cpp
  src/SubscrTriggerSR.cpp
  src/ServiceRegistryData/ServiceRegistryMicroServiceInfo.cpp
  src/ServiceRegistryData/ServiceListQuery.cpp
  src/ServiceRegistryData/ServiceContainer.cpp)
# The registration asks the capability cache whether its sender may offer.
target_link_libraries(sfw_registry PUBLIC sfw_capcache)

set(sfw_registry_request_tests
  test/service_record_test.cpp
  test/service_container_test.cpp
  test/search_budget_test.cpp
  test/rest_handler_test.cpp
  test/websocket_test.cpp)
list(APPEND sfw_registry_test_sources ${sfw_registry_request_tests})

# The REST test watches the discovery's finds on the link with the
# discovery tests' capture; the websocket test runs a python3 client.
set_property(SOURCE test/rest_handler_test.cpp APPEND PROPERTY INCLUDE_DIRECTORIES
  ${CMAKE_CURRENT_SOURCE_DIR}/../discovery/ServiceDiscoveryLib/test
  ${CMAKE_CURRENT_SOURCE_DIR}/../discovery/ServiceDiscoveryLib/src)
set_property(SOURCE test/websocket_test.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  WS_CLIENT_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/test/ws_client.py")

# Fuzz harnesses (registration objects, list queries), each with a replay
# of its seeds that ctest runs in every build.
foreach(harness registration list)
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/test/fuzz/${harness}_seeds)
  set(source test/fuzz/${harness}_fuzz.cpp)
  nx_add_fuzzer(sfw_registry_${harness}_fuzz SOURCES ${source} LIBS sfw_registry CORPUS ${seeds})
  nx_add_fuzz_replay(sfw_registry_${harness}_fuzz_replay SOURCES ${source} LIBS sfw_registry CORPUS ${seeds})
  foreach(target sfw_registry_${harness}_fuzz sfw_registry_${harness}_fuzz_replay)
    if(TARGET ${target})
      target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/test)
    endif()
  endforeach()
endforeach()
