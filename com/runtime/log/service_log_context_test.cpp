#include "nx/service_log_context.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace {

struct Context_case {
    std::string service;
    std::string instance;
    std::string expected;
};

void PrintTo(const Context_case& c, std::ostream* out) { *out << c.expected; }

class Context_id : public ::testing::TestWithParam<Context_case> {};

TEST_P(Context_id, matches_reference)
{
    const auto& c = GetParam();
    EXPECT_EQ(nx::service_log_context::get_context_id(c.service, c.instance), c.expected)
        << "service '" << c.service << "' instance '" << c.instance << "'";
}

// The reference values come from an independent implementation of the hash.
INSTANTIATE_TEST_SUITE_P(Table, Context_id,
                         ::testing::Values(
                             // Empty service: the seed 5381 is used unmasked.
                             Context_case{"", "1", "1J51"}, Context_case{"", "", "1J5"}, Context_case{"1", "2", "fLJ2"},
                             // Only the first character of the instance counts.
                             Context_case{"4711", "13", "LSa1"}, Context_case{"4711", "", "LSa"},
                             Context_case{"4711", "*", "LSa*"},
                             Context_case{"oz::dm::genericuds::GenericUDSService", "1", "rQ41"},
                             Context_case{"nx::persistency::reporting", "A", "TNLA"},
                             // Bytes above 0x7F are taken as unsigned.
                             Context_case{"\xff", "x", "fKPx"},
                             // Every range of the six-bit alphabet: digits, '@', 'A'..'Z', '_', 'a'..'z'.
                             Context_case{"e", "", "fM0"}, Context_case{"l", "", "fM9"}, Context_case{"o", "", "fM@"},
                             Context_case{"n", "", "fMA"}, Context_case{"cb", "", "LvZ"}, Context_case{"aa", "", "Ls_"},
                             Context_case{"ab", "", "Lsa"}, Context_case{"cy", "", "Lvz"},
                             Context_case{"abc", "z", "n@5z"}));

TEST(Context_id, two_instances_of_one_service_differ_at_most_in_the_last_character)
{
    const auto a = nx::service_log_context::get_context_id("svc", "1");
    const auto b = nx::service_log_context::get_context_id("svc", "2");
    ASSERT_EQ(a.size(), 4U);
    ASSERT_EQ(b.size(), 4U);
    EXPECT_EQ(a.substr(0, 3), b.substr(0, 3));
    EXPECT_NE(a, b);
}

} // namespace
