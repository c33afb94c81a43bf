/*
 * Runs the fixture program NX_TEST_MAIN_FIXTURE as a child process with chosen filters and
 * environment, then checks what it leaves: exit code, output, results file and log folder. The
 * outcome of a single case is asked of a second program, NX_TEST_CASE_CHECK, which check() starts
 * with the results file and the case's name, so the suite has to end before check() is called.
 * Each test puts its files in a Temp_dir of its own. The names and texts expected here repeat
 * those in test_main_fixture.cpp and have to change with them.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"

namespace {

using nx::testing::Child_process;

struct Case_report {
    // 0 for a passed case, 1 for a failed one, 77 for a skipped one, as the tables below expect.
    int status;
    std::string output;
};

// With the default suite, check(results, "passes") hands the checker the results path,
// "Fixture.passes" and "fixture:Fixture". Cases of other suites need the third argument.
Case_report check(const std::string& results, const std::string& name, const std::string& suite = "Fixture")
{
    Child_process checker({NX_TEST_CASE_CHECK, results, suite + '.' + name, "fixture:" + suite});
    // EXPECT rather than ASSERT: a failed ASSERT returns without a value, which does not compile
    // in a function that returns a Case_report.
    EXPECT_TRUE(checker.wait_for_exit());
    return {checker.exit_code(), checker.output()};
}

TEST(Test_main, each_case_is_reported_from_its_suites_run_and_a_hang_is_named)
{
    nx::testing::Temp_dir folder("test_main_");
    const std::string results = folder.file("Fixture.results");
    const std::string log_folder = folder.file("Fixture.dlt");
    Child_process::Options options;
    // Fixture.hangs sleeps for 30 s, so a limit of 1 s per case cuts it off long before it would
    // end by itself.
    options.add_environment = {"NX_TEST_RESULTS=" + results, "NX_TEST_CASE_TIMEOUT=1",
                               "NX_TEST_LOG_FOLDER=" + log_folder};
    Child_process suite({NX_TEST_MAIN_FIXTURE, "--gtest_filter=Fixture.*"}, options);
    ASSERT_TRUE(suite.wait_for_exit());
    // 124 marks a run ended by a hang. Failed cases alone leave the code at 0, as the next test
    // shows.
    EXPECT_EQ(suite.exit_code(), 124);
    EXPECT_NE(suite.errors().find("[  TIMEOUT ] Fixture.hangs"), std::string::npos) << suite.errors();
    EXPECT_FALSE(std::filesystem::exists(log_folder)) << "the log folder stays after a hang";

    struct Expected {
        const char* name;
        int status;
        const char* says;
    };
    // The hanging case and the one that never got its turn both count as failed, but with
    // different texts, so the cause can be told from its effect. Cases that ended before the hang
    // keep their own outcome.
    const std::vector<Expected> table{
        {"passes", 0, ""},
        {"fails", 1, "one is not two\nsecond line"},
        {"skips", 77, "nothing to do here"},
        {"children_do_not_inherit_the_results_file", 0, ""},
        {"has_a_log_folder_of_its_own", 0, ""},
        {"only_the_tests_thread_takes_a_signal", 0, ""},
        {"hangs", 1, "timed out: still running after 1 s"},
        {"comes_after_the_hang", 1, "ended before it"},
    };
    for (const auto& expected : table) {
        const auto report = check(results, expected.name);
        // EXPECT keeps the loop going after a wrong row, and the streamed name tells which row it
        // was.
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
    // GoogleTest leaves out what follows the minus sign, so all Fixture cases but the hanging one
    // run and the program reaches its end.
    Child_process suite({NX_TEST_MAIN_FIXTURE, "--gtest_filter=Fixture.*-Fixture.hangs"}, options);
    ASSERT_TRUE(suite.wait_for_exit());
    // Fixture.fails has failed in this run. With a results file that failure is told by the case's
    // own check, not by the suite's exit code.
    EXPECT_EQ(suite.exit_code(), 0);
    EXPECT_EQ(check(results, "fails").status, 1);
    EXPECT_EQ(check(results, "comes_after_the_hang").status, 0);

    // Run by hand, the program fails as GoogleTest's own main would.
    Child_process by_hand({NX_TEST_MAIN_FIXTURE, "--gtest_filter=Fixture.fails"});
    ASSERT_TRUE(by_hand.wait_for_exit());
    EXPECT_EQ(by_hand.exit_code(), 1);
}

// A suite whose shared set-up failed skips its cases; its own entry fails,
// so the run cannot read as clean.
TEST(Test_main, a_failed_suite_set_up_fails_the_suites_entry)
{
    nx::testing::Temp_dir folder("test_main_");
    const std::string results = folder.file("Suite_set_up_fails.results");
    Child_process::Options options;
    options.add_environment = {"NX_TEST_RESULTS=" + results};
    Child_process suite({NX_TEST_MAIN_FIXTURE, "--gtest_filter=Suite_set_up_fails.*"}, options);
    ASSERT_TRUE(suite.wait_for_exit());
    // The failure happened outside any case, so the exit code has to carry it.
    EXPECT_EQ(suite.exit_code(), 1) << suite.output();
    EXPECT_NE(suite.output().find("the shared fixture could not be made"), std::string::npos) << suite.output();
}

// A machine that lacks a capability skips the case, naming what is missing;
// with CI=true the case fails instead and says why. A skip by design stays a
// skip in both.
TEST(Test_main, a_missing_capability_fails_under_ci_and_a_skip_by_design_never_does)
{
    struct Expected {
        const char* suite;
        const char* name;
        int status;
        // Differs from status just where a capability is missing: 77 becomes 1.
        int status_under_ci;
        const char* says;
        // More text the report must hold. The leading newline in the first row demands that the
        // streamed hint starts a line of its own.
        const char* then;
    };
    const std::vector<Expected> table{
        {"Skips", "lacks_a_capability", 77, 1, "missing capability: the frobnicator is not installed",
         "\ntools/deps.sh installs it"},
        {"Skips_in_set_up", "never_reaches_its_body", 77, 1,
         "missing capability: no flux namespace: Operation not permitted", ""},
        {"Skips", "by_design", 77, 77, "by design: only a debug build has the check", ""},
        {"Skips", "is_ready", 0, 0, "", ""},
    };
    for (const bool under_ci : {false, true}) {
        SCOPED_TRACE(under_ci ? "CI=true" : "without CI");
        // Made anew in each pass, so the second pass cannot read results left by the first.
        nx::testing::Temp_dir folder("test_main_");
        const std::string results = folder.file("Skips.results");
        Child_process::Options options;
        options.add_environment = {"NX_TEST_RESULTS=" + results};
        if (under_ci) {
            options.add_environment.push_back("CI=true");
        } else {
            // The test may itself run with CI set, which would turn this pass into the other one.
            options.unset_environment = {"CI"};
        }
        // The pattern matches the suites Skips and Skips_in_set_up and no other suite of the
        // fixture.
        Child_process suite({NX_TEST_MAIN_FIXTURE, "--gtest_filter=Skips*"}, options);
        ASSERT_TRUE(suite.wait_for_exit());
        // 0 in both passes: under CI the failures show in the statuses of the cases below.
        EXPECT_TRUE(suite.exited_with(0)) << suite.output();
        for (const auto& expected : table) {
            const auto report = check(results, expected.name, expected.suite);
            EXPECT_EQ(report.status, under_ci ? expected.status_under_ci : expected.status)
                << expected.name << ": " << report.output;
            EXPECT_NE(report.output.find(expected.says), std::string::npos) << expected.name << ": " << report.output;
            EXPECT_NE(report.output.find(expected.then), std::string::npos) << expected.name << ": " << report.output;
            const bool names_ci = report.output.find("CI=true makes a missing capability fail the run") !=
                                  std::string::npos;
            // The note on CI must be there for exactly the rows that CI turns into failures.
            // by_design keeps its 77 under CI, so its report must not have the note.
            EXPECT_EQ(names_ci, under_ci && expected.status_under_ci == 1) << expected.name << ": " << report.output;
        }
        // A skip in SetUp() must keep GoogleTest from running the case's body, whose ADD_FAILURE
        // would print this text.
        EXPECT_EQ(suite.output().find("the body ran"), std::string::npos) << suite.output();
    }
}

// Run by ctest, the log folder is the one named, emptied of what a crashed
// run left; run by hand, a fresh one under TMPDIR; with DLT_PIPE_DIR set,
// that one, kept. The first two go when the program ends.
TEST(Test_main, each_program_has_a_log_folder_of_its_own)
{
    nx::testing::Temp_dir folder("test_main_");
    const std::string filter = "--gtest_filter=Fixture.has_a_log_folder_of_its_own";
    // Cuts the path out of the line the fixture prints. "log folder " has 11 characters, so for
    // "log folder /tmp/a" at position 0, with its newline at 17, the result is the 6 characters
    // from 11 on: "/tmp/a". Without such a line the result is empty.
    const auto folder_of = [](const Child_process& run) {
        const std::string output = run.output();
        const auto start = output.find("log folder ");
        return start == std::string::npos ? std::string()
                                          : output.substr(start + 11, output.find('\n', start) - start - 11);
    };

    const std::string named = folder.file("Fixture.dlt");
    std::filesystem::create_directories(named);
    // The fixture's case fails if it finds left_over, so a pass shows that the folder was emptied
    // before the case ran.
    folder.write("Fixture.dlt/left_over", "");
    Child_process::Options by_ctest;
    by_ctest.add_environment = {"NX_TEST_RESULTS=" + folder.file("Fixture.results"), "NX_TEST_LOG_FOLDER=" + named};
    Child_process suite({NX_TEST_MAIN_FIXTURE, filter}, by_ctest);
    ASSERT_TRUE(suite.wait_for_exit());
    // The exit code would be 0 even if the case had failed, so its own status is asked for.
    EXPECT_EQ(check(folder.file("Fixture.results"), "has_a_log_folder_of_its_own").status, 0) << suite.output();
    EXPECT_EQ(folder_of(suite), named);
    // The case leaves a FIFO in the folder, so the removal has to cope with more than plain files.
    EXPECT_FALSE(std::filesystem::exists(named));

    Child_process::Options by_hand;
    // An inherited DLT_PIPE_DIR would be taken as a folder to keep, and no fresh one would be
    // made.
    by_hand.unset_environment = {"DLT_PIPE_DIR"};
    by_hand.add_environment = {"TMPDIR=" + folder.path()};
    Child_process alone({NX_TEST_MAIN_FIXTURE, filter}, by_hand);
    ASSERT_TRUE(alone.wait_for_exit());
    EXPECT_TRUE(alone.exited_with(0)) << alone.output();
    EXPECT_TRUE(folder_of(alone).starts_with(folder.file("nx_test_log."))) << alone.output();
    EXPECT_FALSE(std::filesystem::exists(folder_of(alone)));

    const std::string chosen = folder.file("chosen");
    std::filesystem::create_directories(chosen + "/dltpipes");
    // The fixture compares the mode with 01777 exactly, while create_directories() is subject to
    // the umask and sets no sticky bit.
    std::filesystem::permissions(chosen + "/dltpipes", std::filesystem::perms(01777));
    Child_process::Options given;
    given.add_environment = {"DLT_PIPE_DIR=" + chosen};
    Child_process kept({NX_TEST_MAIN_FIXTURE, filter}, given);
    ASSERT_TRUE(kept.wait_for_exit());
    EXPECT_TRUE(kept.exited_with(0)) << kept.output();
    EXPECT_EQ(folder_of(kept), chosen);
    // dlt1 is the FIFO made by the case; finding it shows that a given folder keeps its content
    // after the program ends.
    EXPECT_TRUE(std::filesystem::exists(chosen + "/dltpipes/dlt1"));
}

} // namespace
