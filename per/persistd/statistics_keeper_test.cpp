/*
 * Checks the keeper's limit arithmetic, the merging of limits with earlier statistics, its
 * handling of malformed input, the JSON it produces and its locking. Most tests build a keeper
 * from two small JSON arrays, count a little, and compare queries or a snapshot with hand-computed
 * values. A null in place of an array stands for no limits or no earlier runs. The clerk test goes
 * through Accounting_clerk to show that several clerks of a port share the keeper's one flag.
 */
#include "statistics_keeper.h"

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accounting_clerk.h"
#include "test_support.h"

namespace persistency {
namespace {

using nlohmann::json;

// Builds limits for a single port, with the port name beside the application id.
json limits_file(const std::string& app, const std::string& port, std::uint64_t soft, std::uint64_t hard)
{
    return {{"application_id", app}, {"port_name", port}, {"write_limits", {{"soft", soft}, {"hard", hard}}}};
}

// Serves both as constructor input and as expected output, since the keeper writes the same five
// members that it reads. The arguments run read, written, set values, unlike the alphabetical
// order in the text.
json stats_element(const std::string& app, const std::string& port, std::uint64_t read, std::uint64_t written,
                   std::uint64_t set_values)
{
    return {{"application_id", app},
            {"port_name", port},
            {"read_bytes", read},
            {"set_value_count", set_values},
            {"written_bytes", written}};
}

// Covers a budget partly used, exactly used and overdrawn, a limit of zero, and an earlier count
// so large that adding to it could wrap. Overdrawn cases must give 0, not a huge unsigned number.
TEST(Statistics_record, BytesLeftCoversHardLimitAcrossRuns)
{
    struct Case {
        std::uint64_t written, earlier, hard, left;
    };
    for (const Case& c : std::vector<Case>{{300, 600, 1000, 100},
                                           {400, 600, 1000, 0},
                                           {500, 600, 1000, 0},
                                           {0, 0, 0, 0},
                                           {1000, 0, 1000, 0},
                                           {0, std::numeric_limits<std::uint64_t>::max(), 10, 0}}) {
        // Only three positions matter for the budget: this run's written bytes, the earlier
        // written bytes and the hard limit.
        const Statistics_record record{0, c.written, 0, 0, c.earlier, 0, 0, c.hard};
        EXPECT_EQ(record.bytes_left(), c.left) << c.written << " " << c.earlier << " " << c.hard;
    }
}

// A/P has both sources, B/Q only limits, C/R only statistics. The second A/P element with its
// nines must leave no trace: the first one wins.
TEST(Statistics_keeper, PreviousStatisticsAndLimitsMerge)
{
    const json limits = json::array({limits_file("A", "P", 800, 1000), limits_file("B", "Q", 5, 6)});
    const json previous = json::array(
        {stats_element("A", "P", 1, 2, 3), stats_element("A", "P", 9, 9, 9), stats_element("C", "R", 4, 5, 6)});
    Statistics_keeper keeper(limits, previous);
    const auto table = keeper.snapshot();
    ASSERT_EQ(table.size(), 3U);
    EXPECT_EQ(table.at({"A", "P"}), (Statistics_record{0, 0, 0, 1, 2, 3, 800, 1000}));
    EXPECT_EQ(table.at({"B", "Q"}), (Statistics_record{0, 0, 0, 0, 0, 0, 5, 6}));
    EXPECT_EQ(table.at({"C", "R"}), (Statistics_record{0, 0, 0, 4, 5, 6, 0, 0}));
}

// Unlike a missing counter, a wrong type is not skipped: both the bare number and the text counter
// make the constructor throw.
TEST(Statistics_keeper, WrongShapedStatisticsElementRaises)
{
    EXPECT_THROW(Statistics_keeper(nullptr, json::array({42})), json::exception);
    json element = stats_element("A", "P", 1, 2, 3);
    element["read_bytes"] = "many";
    EXPECT_THROW(Statistics_keeper(nullptr, json::array({element})), json::exception);
}

// A counter that 64 bits cannot hold raises as one of the wrong type does,
// naming the counter.
TEST(Statistics_keeper, ACounterBeyondSixtyFourBitsRaisesWithItsName)
{
    for (const char* name : {"read_bytes", "written_bytes", "set_value_count"}) {
        json element = stats_element("A", "P", 1, 2, 3);
        // Valid JSON and representable as a double, but far above the 64-bit maximum of about
        // 1.8e19.
        element[name] = 1e30;
        try {
            Statistics_keeper keeper(nullptr, json::array({element}));
            // Reached only if the constructor accepted the value; the failure message then shows
            // what the counters became.
            const auto record = keeper.snapshot().at({"A", "P"});
            ADD_FAILURE() << name << " read, the counters are " << record.get_earlier_read_bytes() << ", "
                          << record.get_earlier_written_bytes() << ", " << record.get_earlier_set_value_count();
        } catch (const json::out_of_range& error) {
            EXPECT_NE(std::string(error.what()).find(std::string("number out of range for ") + name),
                      std::string::npos)
                << error.what();
        }
    }
}

// The incomplete element costs only itself: B/Q after it is still loaded, which makes the one
// record.
TEST(Statistics_keeper, ElementMissingACounterIsSkipped)
{
    json element = stats_element("A", "P", 1, 2, 3);
    element.erase("written_bytes");
    Statistics_keeper keeper(nullptr, json::array({element, stats_element("B", "Q", 1, 1, 1)}));
    EXPECT_EQ(keeper.snapshot().size(), 1U);
}

// The earlier 500 bytes count towards the soft limit: 500 + 299 = 799 stays below 800, and one
// more byte reaches it.
TEST(Statistics_keeper, SoftLimitMakesProtectedPortReadOnly)
{
    persistd_test::Log_capture log;
    Statistics_keeper keeper(json::array({limits_file("A", "P", 800, 1000)}),
                             json::array({stats_element("A", "P", 0, 500, 0)}));
    const Port_key key{"A", "P"};
    keeper.count_written_bytes(key, 299);
    EXPECT_FALSE(keeper.is_read_only(key));
    keeper.count_written_bytes(key, 1);
    EXPECT_TRUE(keeper.is_read_only(key));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kInfo, "reached soft limit"));
}

// The soft limit lies above the hard one to show that the budget ignores it. 1000 - 600 - 300
// leaves 100, and writing those leaves 0.
TEST(Statistics_keeper, HardLimitBudget)
{
    Statistics_keeper keeper(json::array({limits_file("A", "P", 5000, 1000)}),
                             json::array({stats_element("A", "P", 0, 600, 0)}));
    const Port_key key{"A", "P"};
    EXPECT_EQ(keeper.count_written_bytes(key, 300), 100U);
    EXPECT_EQ(keeper.bytes_left(key), 100U);
    EXPECT_EQ(keeper.count_written_bytes(key, 100), 0U);
}

// The 100 bytes exceed both limits, yet neither query minds once protection is lifted. The bytes
// are still recorded, so they would count if protection came back.
TEST(Statistics_keeper, UnprotectedPortIsUnlimitedButCounted)
{
    Statistics_keeper keeper(json::array({limits_file("A", "P", 10, 20)}), nullptr);
    const Port_key key{"A", "P"};
    keeper.set_flash_protection(key, false);
    keeper.count_written_bytes(key, 100);
    EXPECT_EQ(keeper.bytes_left(key), std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(keeper.is_read_only(key));
    EXPECT_EQ(keeper.snapshot().at(key).get_written_bytes(), 100U);
}

// With no record and no flag the port is treated as protected, so setting the flag to true changes
// nothing.
TEST(Statistics_keeper, UnknownProtectedKeyHasNothingLeft)
{
    Statistics_keeper keeper(nullptr, nullptr);
    const Port_key key{"X", "Y"};
    EXPECT_EQ(keeper.bytes_left(key), 0U);
    EXPECT_TRUE(keeper.is_read_only(key));
    keeper.set_flash_protection(key, true);
    EXPECT_TRUE(keeper.is_read_only(key));
    keeper.count_set_value(key);
    keeper.count_read_bytes(key, 7);
    // Counting created the record: 7 bytes read, one value set, and zero limits because none were
    // given.
    EXPECT_EQ(keeper.snapshot().at(key), (Statistics_record{7, 0, 1, 0, 0, 0, 0, 0}));
}

// The single element is the daemon's own entry, added by to_json itself. Its count must equal the
// length of the whole array text, brackets included.
TEST(Statistics_keeper, ToJsonCountsItsOwnSize)
{
    Statistics_keeper keeper(nullptr, nullptr);
    const json first = keeper.to_json();
    ASSERT_EQ(first.size(), 1U);
    EXPECT_EQ(first[0]["application_id"], "persistd");
    EXPECT_EQ(first[0]["port_name"], "io_stats");
    EXPECT_EQ(first[0]["written_bytes"].get<std::uint64_t>(), first.dump().size());
}

// The written numbers join earlier and current runs (10 + 1, 20 + 2, 30 + 1), so that the next run
// can load them as its earlier counters.
TEST(Statistics_keeper, ToJsonAddsEarlierRuns)
{
    Statistics_keeper keeper(nullptr, json::array({stats_element("A", "P", 10, 20, 30)}));
    keeper.count_read_bytes({"A", "P"}, 1);
    keeper.count_written_bytes({"A", "P"}, 2);
    keeper.count_set_value({"A", "P"});
    const json result = keeper.to_json();
    // Index 0 is A/P because "A" sorts before "persistd".
    EXPECT_EQ(result[0], stats_element("A", "P", 11, 22, 31));
    // Member order is alphabetical in the written text.
    EXPECT_EQ(result[0].dump(),
              R"({"application_id":"A","port_name":"P","read_bytes":11,"set_value_count":31,"written_bytes":22})");
}

// Checked before anything is counted, when the port has a flag but no record yet.
TEST(Statistics_keeper, NewUnprotectedPortIsWritable)
{
    Statistics_keeper keeper(nullptr, nullptr);
    const Port_key key{"new", "port"};
    keeper.set_flash_protection(key, false);
    EXPECT_FALSE(keeper.is_read_only(key));
    EXPECT_EQ(keeper.bytes_left(key), std::numeric_limits<std::uint64_t>::max());
}

// 150 bytes pass the soft limit of 100 but leave 50 of the hard limit's 200, so the port is
// read-only with budget remaining.
TEST(Accounting_clerk, ForwardsToItsPortAndSetsProtection)
{
    Statistics_keeper keeper(json::array({limits_file("A", "P", 100, 200)}), nullptr);
    Accounting_clerk clerk(keeper, {"A", "P"}, true);
    clerk.count_set_value();
    clerk.count_read_bytes(3);
    clerk.count_written_bytes(150);
    EXPECT_EQ(clerk.bytes_left(), 50U);
    EXPECT_TRUE(clerk.is_read_only());
    {
        // This second clerk is for the same port, so it lifts the protection for the first clerk
        // as well.
        Accounting_clerk unprotected(keeper, {"A", "P"}, false);
        EXPECT_FALSE(unprotected.is_read_only());
    }
    // The flag of the latest connection stays after the clerk is gone.
    EXPECT_FALSE(clerk.is_read_only());
}

// Eight threads share two ports, four on each, and copy the table while others change it.
TEST(Statistics_keeper, ConcurrentCountingLosesNothing)
{
    Statistics_keeper keeper(nullptr, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&keeper, t] {
            for (int i = 0; i < 1000; ++i) {
                keeper.count_written_bytes({"A", std::to_string(t % 2)}, 1);
                keeper.count_set_value({"A", "0"});
                (void)keeper.snapshot();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto table = keeper.snapshot();
    // 8 threads times 1000 rounds gives 8000 bytes over both ports. The set values go to port "0"
    // from every thread, so that record alone holds 8000.
    EXPECT_EQ(table.at({"A", "0"}).get_written_bytes() + table.at({"A", "1"}).get_written_bytes(), 8000U);
    EXPECT_EQ(table.at({"A", "0"}).get_set_value_count(), 8000U);
}

} // namespace
} // namespace persistency
