# The value formats (formats/) and the channels from the TLS channel manager
# plug-in (tls/), added to libwexabase and to its one test program.
target_sources(wexabase PRIVATE
  formats/pattern.cpp
  formats/value.cpp
  formats/version.cpp
  formats/uuid.cpp
  formats/uri.cpp
  formats/geoposition.cpp
  formats/rgba.cpp
  formats/point2d.cpp
  formats/language.cpp
  formats/date_time.cpp
  formats/duration.cpp
  formats/date_format.cpp
  formats/units.cpp
  formats/service_category.cpp
  tls/numeric_address.cpp
  tls/plugin_loader.cpp
  tls/tls_manager_channel.cpp
  tls/channel_factory.cpp)
# The plug-in contract is part of the channel's public header.
target_link_libraries(wexabase PUBLIC comrt_contracts PRIVATE ${CMAKE_DL_LIBS})

list(APPEND wexabase_test_sources
  formats/value_test.cpp
  formats/version_test.cpp
  formats/structured_test.cpp
  formats/date_time_test.cpp
  formats/units_test.cpp
  tls/tls_manager_channel_test.cpp
  tls/channel_factory_test.cpp
  tls/tls_manager_e2e_test.cpp)

if(NX_TESTS)
  # The stand-in plug-in that the factory's tests load by path.
  add_library(wexabase_fake_tls_manager MODULE tls/test/fake_tls_manager.cpp)
  target_include_directories(wexabase_fake_tls_manager PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(wexabase_fake_tls_manager PRIVATE comrt_contracts)
endif()

# The test program exists once this folder is read: then it gets the plug-ins
# it loads (the stand-in and the real libtlschan with its SoftHSM 2 token) and
# the REST server and client that the end-to-end cases run.
function(wexabase_tls_test_wiring)
  if(NOT TARGET wexabase_test)
    return()
  endif()
  target_link_libraries(wexabase_test PRIVATE restsrv restcli nx_token_standin ${CMAKE_DL_LIBS})
  target_compile_definitions(wexabase_test PRIVATE
    WEXA_FAKE_TLS_MANAGER="$<TARGET_FILE:wexabase_fake_tls_manager>"
    WEXA_TLSCHAN_LIBRARY="$<TARGET_FILE:tlschan>"
    WEXA_NOT_A_TLS_MANAGER="$<TARGET_FILE:restbase>")
  add_dependencies(wexabase_test wexabase_fake_tls_manager tlschan)
endfunction()
cmake_language(DEFER CALL wexabase_tls_test_wiring)

# Value formats and the version parser under libFuzzer, with their replays
# in every test run.
foreach(fuzz value_formats version)
  nx_add_fuzzer(wexabase_${fuzz}_fuzz SOURCES formats/fuzz/${fuzz}_fuzz.cpp LIBS wexabase
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/formats/fuzz/seeds/${fuzz})
  nx_add_fuzz_replay(wexabase_${fuzz}_fuzz_replay SOURCES formats/fuzz/${fuzz}_fuzz.cpp LIBS wexabase
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/formats/fuzz/seeds/${fuzz})
endforeach()
