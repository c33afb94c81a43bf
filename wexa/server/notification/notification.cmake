# The notification side of the server: the subscription records of a
# running server, change notifications and the automatic child
# subscriptions, with their tests (paths relative to wexa/server).
target_sources(wexasrv PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/autosubscriber.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notification_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/query_memo.cpp)
list(APPEND wexasrv_test_sources ${CMAKE_CURRENT_LIST_DIR}/notification_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/query_memo_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commit_notification_test.cpp)
# The python3 websockets subscribers that the tests drive.
function(wexasrv_notification_test_settings)
  if(TARGET wexasrv_test)
    target_compile_definitions(wexasrv_test PRIVATE
      NX_WEXA_WS_SUBSCRIPTIONS="${CMAKE_CURRENT_FUNCTION_LIST_DIR}/test/ws_subscriptions.py"
      NX_WEXA_WS_LATEST="${CMAKE_CURRENT_FUNCTION_LIST_DIR}/test/ws_latest.py")
  endif()
endfunction()
cmake_language(DEFER CALL wexasrv_notification_test_settings)

# Fuzz target over subscribe and unsubscribe messages into a running server
# with a populated tree, with its replay in every test run.
nx_add_fuzzer(wexasrv_subscribe_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/subscribe_fuzz.cpp LIBS wexasrv
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/subscribe)
nx_add_fuzz_replay(wexasrv_subscribe_fuzz_replay SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/subscribe_fuzz.cpp LIBS wexasrv
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/subscribe)
