# The mapping layer of libsfw_db: the JSON input processor that checks and
# converts posted or vehicle values of one object, the subscription trigger
# that reads a subscription's data on the service's worker, and the
# registration of the database's services at the service registry.
target_sources(sfw_db PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DataLayer/JSONInputProcessor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Registration/WexaServiceRegistration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Mapping/WorkerCall.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Mapping/MappingServiceSubscrTrigger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Mapping/JSONAccessor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Mapping/DataHandler/ServiceDataHandlerInputBaseImplDBData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Mapping/DataHandler/ServiceDataHandlerOutputBaseImplDBData.cpp)

list(APPEND sfw_db_test_sources
  DataLayer/test/json_input_processor_test.cpp
  Registration/test/registration_test.cpp
  Mapping/test/subscr_trigger_test.cpp
  Mapping/test/json_accessor_test.cpp
  Mapping/test/subscr_websocket_test.cpp)

# The stand-in registry of the registration test (the test target is made
# after this file is read, so the definition goes on the source).
set_property(SOURCE Registration/test/registration_test.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  SFW_DB_REGISTRY_STAND_IN="${CMAKE_CURRENT_LIST_DIR}/Registration/test/registry_stand_in.py")
# The websocket test hands its connections to the service library's
# connection manager, a header of that library's own.
set_property(SOURCE Mapping/test/subscr_websocket_test.cpp APPEND PROPERTY INCLUDE_DIRECTORIES
  "${CMAKE_CURRENT_LIST_DIR}/../service")

# The input processor over fuzzed bodies, with a replay of its seeds in
# every build.
set(input_processor_fuzz_sources
  test/fuzz/input_processor_fuzz.cpp
  JSONDataCache/test/cache_fixture.cpp)
nx_add_fuzzer(sfw_db_input_processor_fuzz SOURCES ${input_processor_fuzz_sources} LIBS sfw_db
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/test/fuzz/input_processor_seeds)
nx_add_fuzz_replay(sfw_db_input_processor_fuzz_replay SOURCES ${input_processor_fuzz_sources} LIBS sfw_db
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/test/fuzz/input_processor_seeds)
