#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"

namespace {

using nx::testing::Child_process;

struct Case_report {
    int status;
    std::string output;
};

Case_report check(const std::string& results, const std::string& name)
{
    Child_process checker({NX_TEST_CASE_CHECK, results, "Fixture." + name, "fixture:Fixture"});
    EXPECT_TRUE(checker.wait_for_exit());
    return {checker.exit_code(), checker.output()};
}

TEST(Test_main, each_case_is_reported_from_its_suites_run_and_a_hang_is_named)
{
    nx::testing::Temp_dir folder("test_main_");
    const std::string results = folder.file("Fixture.results");
    Child_process::Options options;
    options.add_environment = {"NX_TEST_RESULTS=" + results, "NX_TEST_CASE_TIMEOUT=1"};
    Child_process suite({NX_TEST_MAIN_FIXTURE, "--gtest_filter=Fixture.*"}, options);
    ASSERT_TRUE(suite.wait_for_exit());
    EXPECT_EQ(suite.exit_code(), 124);
    EXPECT_NE(suite.errors().find("[  TIMEOUT ] Fixture.hangs"), std::string::npos) << suite.errors();

    struct Expected {
        const char* name;
        int status;
        const char* says;
    };
    const std::vector<Expected> table{
        {"passes", 0, ""},
        {"fails", 1, "one is not two\nsecond line"},
        {"skips", 77, "nothing to do here"},
        {"children_do_not_inherit_the_results_file", 0, ""},
        {"hangs", 1, "timed out: still running after 1 s"},
        {"comes_after_the_hang", 1, "ended before it"},
    };
    for (const auto& expected : table) {
        const auto report = check(results, expected.name);
        EXPECT_EQ(report.status, expected.status) << expected.name << ": " << report.output;
        EXPECT_NE(report.output.find(expected.says), std::string::npos) << expected.name << ": " << report.output;
    }
}

TEST(Test_main, failed_cases_leave_the_suites_own_entry_passing)
{
    nx::testing::Temp_dir folder("test_main_");
    const std::string results = folder.file("Fixture.results");
    Child_process::Options options;
    options.add_environment = {"NX_TEST_RESULTS=" + results};
    Child_process suite({NX_TEST_MAIN_FIXTURE, "--gtest_filter=Fixture.*-Fixture.hangs"}, options);
    ASSERT_TRUE(suite.wait_for_exit());
    EXPECT_EQ(suite.exit_code(), 0);
    EXPECT_EQ(check(results, "fails").status, 1);
    EXPECT_EQ(check(results, "comes_after_the_hang").status, 0);

    // Run by hand, the program fails as GoogleTest's own main would.
    Child_process by_hand({NX_TEST_MAIN_FIXTURE, "--gtest_filter=Fixture.fails"});
    ASSERT_TRUE(by_hand.wait_for_exit());
    EXPECT_EQ(by_hand.exit_code(), 1);
}

} // namespace
