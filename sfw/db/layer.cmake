# The mapping layer of libsfw_db: the JSON input processor that checks and
# converts posted or vehicle values of one object.
target_sources(sfw_db PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DataLayer/JSONInputProcessor.cpp)

list(APPEND sfw_db_test_sources
  DataLayer/test/json_input_processor_test.cpp)
