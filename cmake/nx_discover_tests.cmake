# Run by ctest (through the include file nx_add_test writes) whenever the test
# program is newer than its list of tests: asks the program for its test
# cases and writes one ctest entry per suite, which runs the whole suite in
# one process, and one entry per case, which reports that case from the
# suite's results file. Selecting a case alone (ctest -R) runs its suite too:
# the suite entry is the case's fixture.
#
# Input variables: NX_PROGRAM, NX_PROGRAM_NAME, NX_WORKING_DIRECTORY,
# NX_CTEST_FILE, NX_RESULTS_DIRECTORY, NX_CASE_CHECK, NX_TIMEOUT,
# NX_TEST_COSTS_FILE.

include("${NX_TEST_COSTS_FILE}")

execute_process(
  COMMAND "${NX_PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${NX_WORKING_DIRECTORY}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE listing_status
  TIMEOUT 60)
if(NOT listing_status EQUAL 0)
  # An entry that fails and says why, instead of silently running nothing.
  file(WRITE "${NX_CTEST_FILE}"
    "add_test([=[${NX_PROGRAM_NAME}:list]=] [=[${NX_PROGRAM}]=] --gtest_list_tests)\n"
    "set_tests_properties([=[${NX_PROGRAM_NAME}:list]=] PROPERTIES WORKING_DIRECTORY [=[${NX_WORKING_DIRECTORY}]=])\n")
  return()
endif()

# Parameter values and type names follow "  #" and may hold any character;
# only the names are kept, which hold no list separators.
string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
file(MAKE_DIRECTORY "${NX_RESULTS_DIRECTORY}")

set(content "")
set(suite "")
set(cases "")
macro(nx_flush_suite)
  list(LENGTH cases count)
  if(count GREATER 0)
    set(entry "${NX_PROGRAM_NAME}:${suite}")
    string(REPLACE "/" "_" results_name "${suite}")
    set(results "${NX_RESULTS_DIRECTORY}/${results_name}.results")
    # The log library's FIFOs of the suite's processes (testing/src/test_main.cpp).
    set(log_folder "${NX_RESULTS_DIRECTORY}/${results_name}.dlt")
    # Each case still has its own limit (the program's watchdog); this is
    # the backstop for a hang outside any case.
    nx_test_cost(cost "${entry}")
    math(EXPR suite_timeout "${NX_TIMEOUT} * ${count}")
    if(suite_timeout GREATER 1800)
      set(suite_timeout 1800)
    endif()
    string(APPEND content
      "add_test([=[${entry}]=] [=[${NX_PROGRAM}]=] [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[${entry}]=] PROPERTIES WORKING_DIRECTORY [=[${NX_WORKING_DIRECTORY}]=]"
      " TIMEOUT ${suite_timeout} FIXTURES_SETUP [=[${entry}]=]${cost}"
      " ENVIRONMENT [=[NX_TEST_RESULTS=${results};NX_TEST_CASE_TIMEOUT=${NX_TIMEOUT};NX_TEST_LOG_FOLDER=${log_folder}]=])\n")
    foreach(case IN LISTS cases)
      string(APPEND content
        "add_test([=[${suite}.${case}]=] [=[${NX_CASE_CHECK}]=] [=[${results}]=] [=[${suite}.${case}]=] [=[${entry}]=])\n"
        "set_tests_properties([=[${suite}.${case}]=] PROPERTIES FIXTURES_REQUIRED [=[${entry}]=] SKIP_RETURN_CODE 77)\n")
    endforeach()
  endif()
  set(cases "")
endmacro()

foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.$")
    nx_flush_suite()
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
    set(case "${CMAKE_MATCH_1}")
    # Disabled cases are not run unless asked for by hand.
    if(NOT case MATCHES "^DISABLED_" AND NOT suite MATCHES "(^|/)DISABLED_")
      list(APPEND cases "${case}")
    endif()
  endif()
endforeach()
nx_flush_suite()
file(WRITE "${NX_CTEST_FILE}" "${content}")
