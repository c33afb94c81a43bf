# The notification side of the server: the subscription records of a
# running server, change notifications and the automatic child
# subscriptions, with their tests (paths relative to wexa/server).
target_sources(wexasrv PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/autosubscriber.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notification_controller.cpp)
list(APPEND wexasrv_test_sources ${CMAKE_CURRENT_LIST_DIR}/notification_test.cpp)
# The python3 websockets subscriber that the test drives.
function(wexasrv_notification_test_settings)
  if(TARGET wexasrv_test)
    target_compile_definitions(wexasrv_test PRIVATE
      NX_WEXA_WS_SUBSCRIPTIONS="${CMAKE_CURRENT_FUNCTION_LIST_DIR}/test/ws_subscriptions.py")
  endif()
endfunction()
cmake_language(DEFER CALL wexasrv_notification_test_settings)
