# The websocket subscription engine of libsfw_service: admission, tree,
# groups, on-change and periodic objects, surveillance, updater, trigger,
# matching and event filter.
target_sources(sfw_service PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SubscriptionLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SubscriptionRequest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SubscriptionObject.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SubscriptionCompare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OnChangeSubscriptionObject.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PeriodicSubscriptionObject.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SubscriptionSurveillance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SubscriptionUpdater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GroupedSubscriptionList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GroupRuns.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SubscriptionTree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SubscriptionMatching.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SubscriptionManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CallsInFlight.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SubscriptionEventFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SubscriptionTrigger.cpp)

list(APPEND SFW_SERVICE_TEST_SOURCES
  SubscriptionHandling/test/subscription_objects_test.cpp
  SubscriptionHandling/test/subscription_manager_test.cpp
  SubscriptionHandling/test/subscription_threads_test.cpp)

# The change tests and the matching over arbitrary data, with a replay of its
# seeds that ctest runs in every build.
set(sfw_subscr_fuzz_source ${CMAKE_CURRENT_LIST_DIR}/test/fuzz/subscription_compare_fuzz.cpp)
set(sfw_subscr_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/test/fuzz/compare_seeds)
nx_add_fuzzer(sfw_service_subscription_fuzz SOURCES ${sfw_subscr_fuzz_source} LIBS sfw_service
  CORPUS ${sfw_subscr_fuzz_seeds})
nx_add_fuzz_replay(sfw_service_subscription_fuzz_replay SOURCES ${sfw_subscr_fuzz_source} LIBS sfw_service
  CORPUS ${sfw_subscr_fuzz_seeds})
