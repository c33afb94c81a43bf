# The soak of a running server: wrk and python3 websockets clients against
# a tree that an application thread changes, in the library's test program
# (paths relative to wexa/server).
list(APPEND wexasrv_test_sources ${CMAKE_CURRENT_LIST_DIR}/soak_test.cpp)
# The wrk script and the python3 clients that the tests start; the round
# switch of tools/test-long.
function(wexasrv_soak_test_settings)
  if(TARGET wexasrv_test)
    target_compile_definitions(wexasrv_test PRIVATE
      NX_WEXA_SOAK_CLIENTS="${CMAKE_CURRENT_FUNCTION_LIST_DIR}/soak_clients.py"
      NX_WEXA_SOAK_WRK_SCRIPT="${CMAKE_CURRENT_FUNCTION_LIST_DIR}/soak_wrk.lua"
      NX_WEXA_SOAK_WS_STEPS="${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ws_steps.py")
    target_link_libraries(wexasrv_test PRIVATE nx_test_rounds)
  endif()
endfunction()
cmake_language(DEFER CALL wexasrv_soak_test_settings)
