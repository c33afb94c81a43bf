# The second share of libsfw_mapping: the IPC link to the vehicle-bus
# software and what it builds on (message layout, handles, input triggers,
# frequency reducer, log frames and result texts). Included by this folder's
# CMakeLists.txt after it created sfw_mapping.
target_sources(sfw_mapping PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Ipc/IpcFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Ipc/DbObjectIdMapperImpl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Ipc/IPCMessageHandleGenerator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Ipc/InputTriggerId.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Ipc/RefreshTimer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Ipc/FrequencyReducerLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Ipc/MappingDataMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Ipc/MappingServiceDataHandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Ipc/MappingServiceDataHandlerGenerate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Ipc/MappingServiceManagerImpl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Ipc/MappingServiceBootstrap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Log/MappingResultText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Log/LogFrame.cpp)
target_include_directories(sfw_mapping PRIVATE ${CMAKE_CURRENT_LIST_DIR})

list(APPEND sfw_mapping_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/test/ipc/ipc_frame_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/ipc/ids_and_texts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/ipc/frequency_reducer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/ipc/ipc_link_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/ipc/id_mapper_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/ipc/dispatch_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/ipc/manager_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/ipc/db_callbacks_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/ipc/vbus_link_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/ipc/host_vbus_e2e_test.cpp)

# The link's tests drive the host's IPC status through the host stand-in's
# driver and talk to the vehicle-bus stand-in, also through the host's own
# link to it (sfwhost_feed); the test program is made after this file is
# read.
function(sfw_mapping_ipc_test_links)
  if(TARGET sfw_mapping_test)
    target_link_libraries(sfw_mapping_test PRIVATE sfwhost_driver sfwhost_feed sfw_db Poco::Net)
    add_dependencies(sfw_mapping_test vbus)
    target_compile_definitions(sfw_mapping_test PRIVATE SFW_MAPPING_VBUS="$<TARGET_FILE:vbus>")
    # Compiled on its own: the database's headers must be read before this
    # library's Wexa::Mapping::DataLayer exists.
    nx_unity(sfw_mapping_test SEPARATE ${CMAKE_CURRENT_SOURCE_DIR}/test/ipc/host_vbus_e2e_test.cpp)
  endif()
endfunction()
cmake_language(DEFER CALL sfw_mapping_ipc_test_links)

# Host input of the link (frames of every length, reducible bursts, null
# messages), with a replay of its seeds that ctest runs in every build.
set(sfw_mapping_ipc_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz/ipc_dispatch_seeds)
nx_add_fuzzer(sfw_mapping_ipc_dispatch_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/ipc_dispatch_fuzz.cpp
  LIBS sfw_mapping CORPUS ${sfw_mapping_ipc_seeds})
nx_add_fuzz_replay(sfw_mapping_ipc_dispatch_fuzz_replay SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/ipc_dispatch_fuzz.cpp
  LIBS sfw_mapping CORPUS ${sfw_mapping_ipc_seeds})
