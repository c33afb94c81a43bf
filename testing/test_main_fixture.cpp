// A test program with cases of every outcome, run by test_main_test.cpp.

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

TEST(Fixture, passes) { SUCCEED(); }

TEST(Fixture, fails) { EXPECT_EQ(1, 2) << "one is not two\nsecond line"; }

TEST(Fixture, skips) { GTEST_SKIP() << "nothing to do here"; }

// A child started by a test must not write into the run's results.
TEST(Fixture, children_do_not_inherit_the_results_file) { EXPECT_EQ(std::getenv("NX_TEST_RESULTS"), nullptr); }

TEST(Fixture, hangs) { std::this_thread::sleep_for(std::chrono::seconds(30)); }

TEST(Fixture, comes_after_the_hang) { SUCCEED(); }
