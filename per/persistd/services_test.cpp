/*
 * Exercises reporting, per-application sums and payload coding against a real Statistics_keeper,
 * without a middleware. The read-only flag sits in the process-wide configuration singleton, so
 * tests that book bytes set it to false first, and the one that turns it on turns it off again.
 * Payload tests check exact byte positions, which pins the wire layout.
 */
#include "services.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "configuration_helper/server_configuration_manager.h"
#include "test_rounds.h"
#include "test_support.h"

namespace persistency {
namespace {

using nlohmann::json;

// The 1000 bytes come from an earlier run, so they show up in the total (1150) but not in this
// run's count (150).
TEST(Reporting, BooksBytesUnderWriteStats)
{
    configuration_helper::ServerConfigurationManager::get_instance().read_only_state = false;
    Statistics_keeper keeper(nullptr,
                             json::array({{{"application_id", "ucm"},
                                           {"port_name", "WriteStats"},
                                           {"read_bytes", 0},
                                           {"set_value_count", 0},
                                           {"written_bytes", 1000}}}));
    EXPECT_TRUE(report_bytes_written(keeper, "ucm", 100));
    EXPECT_TRUE(report_bytes_written(keeper, "ucm", 50));
    const auto statistics = get_KVS_statistics(keeper);
    EXPECT_EQ(statistics.at("ucm").written_bytes, 150U);
    EXPECT_EQ(statistics.at("ucm").total_written_bytes, 1150U);
}

// Service calls run on the middleware's threads, several at once, while the
// connections' request servers count into the same keeper: nothing is lost,
// and no answer of the statistics service goes back behind an earlier one.
TEST(Reporting, ServiceCallsAndClientsMeetInTheKeeper)
{
    configuration_helper::ServerConfigurationManager::get_instance().read_only_state = false;
    Statistics_keeper keeper(nullptr, nullptr);
    const int rounds = nx::testing::rounds(2000, 50000);
    std::atomic<bool> went_back{false};
    std::vector<std::thread> threads;
    // Six threads in all: two count for ports p0 and p1, two report for "ucm", two read.
    for (int t = 0; t < 2; ++t) {
        // A request server of each of two ports of "app".
        threads.emplace_back([&keeper, t, rounds] {
            const Port_key port{"app", "p" + std::to_string(t)};
            // The query results are dropped; the calls are there to mix lookups with counting.
            // Without limits is_read_only answers true, yet counting goes on, because the keeper
            // reports limits and leaves refusing to its callers.
            for (int i = 0; i < rounds; ++i) {
                (void)keeper.bytes_left(port);
                keeper.count_written_bytes(port, 2);
                keeper.count_set_value(port);
                (void)keeper.is_read_only(port);
            }
        });
        // A report of the update manager's.
        threads.emplace_back([&keeper, rounds] {
            for (int i = 0; i < rounds; ++i) {
                EXPECT_TRUE(report_bytes_written(keeper, "ucm", 3));
            }
        });
        // A statistics reader.
        threads.emplace_back([&keeper, &went_back, rounds] {
            std::uint64_t last_app = 0;
            std::uint64_t last_ucm = 0;
            for (int i = 0; i < rounds / 10; ++i) {
                const auto statistics = get_KVS_statistics(keeper);
                // A reader may run before the first count, when the application has no entry and
                // at() would throw.
                const auto app = statistics.count("app") != 0 ? statistics.at("app").written_bytes : 0;
                const auto ucm = statistics.count("ucm") != 0 ? statistics.at("ucm").written_bytes : 0;
                went_back = went_back || app < last_app || ucm < last_ucm;
                last_app = app;
                last_ucm = ucm;
            }
        });
    }
    // The exact sums below hold only once the counting threads have ended.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(went_back);
    const auto statistics = get_KVS_statistics(keeper);
    // Two ports, two bytes a round: 2000 rounds would give 8000 bytes and 4000 set values here,
    // and 12000 bytes for "ucm" from two threads of three bytes.
    EXPECT_EQ(statistics.at("app").written_bytes, 2U * 2U * static_cast<std::uint64_t>(rounds));
    EXPECT_EQ(statistics.at("app").set_value_count, 2U * static_cast<std::uint64_t>(rounds));
    EXPECT_EQ(statistics.at("ucm").written_bytes, 2U * 3U * static_cast<std::uint64_t>(rounds));
}

// The empty id is refused before the read-only flag is looked at, so the first call needs no
// particular flag value.
TEST(Reporting, RefusesEmptyIdAndReadOnlyState)
{
    persistd_test::Log_capture log;
    auto& configuration = configuration_helper::ServerConfigurationManager::get_instance();
    Statistics_keeper keeper(nullptr, nullptr);
    EXPECT_FALSE(report_bytes_written(keeper, "", 5));
    // Both commas belong to the message: one ends its first part, the other precedes the count.
    EXPECT_TRUE(log.contains_text("Called with empty id, , 5"));
    configuration.read_only_state = true;
    EXPECT_FALSE(report_bytes_written(keeper, "ucm", 5));
    // Put back so that later tests in the same process can book bytes.
    configuration.read_only_state = false;
    // Counting would have created a record, so an empty table shows that both refusals came before
    // the keeper was touched.
    EXPECT_TRUE(keeper.snapshot().empty());
}

// Two ports with soft limits 100 and 200 must come out as one application with 300.
TEST(Statistics_service, SumsPortsPerApplication)
{
    Statistics_keeper keeper(json::array({json::parse(R"({"application_id":"A","ports":[
                        {"port_name":"p1","write_limits":{"soft":100,"hard":1000}},
                        {"port_name":"p2","write_limits":{"soft":200,"hard":2000}}]})")}),
                             nullptr);
    keeper.count_read_bytes({"A", "p1"}, 3);
    keeper.count_read_bytes({"A", "p2"}, 4);
    (void)keeper.to_json();
    const auto statistics = get_KVS_statistics(keeper);
    // The second application is "persistd", whose record to_json() created.
    ASSERT_EQ(statistics.size(), 2U);
    EXPECT_EQ(statistics.at("A").soft_limit, 300U);
    EXPECT_EQ(statistics.at("A").hard_limit, 3000U);
    EXPECT_EQ(statistics.at("A").read_bytes, 7U);
    EXPECT_EQ(statistics.count("persistd"), 1U);
}

// The 82 bytes are 4 for the outer length, 5 for the key, 4 for the record length and 69 for the
// record. The outer length leaves out its own four bytes, hence 78.
TEST(Statistics_service, EncodesOneApplicationIn82Bytes)
{
    KVS_statistics_map statistics;
    statistics["A"].application_id = "A";
    // The hard limit is last on the wire, so its two low bytes land at offsets 80 and 81.
    statistics["A"].hard_limit = 0x0102;
    const auto payload = encode_KVS_statistics(statistics);
    ASSERT_EQ(payload.size(), 82U);
    EXPECT_EQ((std::vector<std::uint8_t>(payload.begin(), payload.begin() + 4)),
              (std::vector<std::uint8_t>{0, 0, 0, 78}));
    EXPECT_EQ(payload[8], 'A');
    // The record length follows the key: offsets 0 to 3 hold the outer length, 4 to 7 the key
    // length, 8 the key.
    EXPECT_EQ((std::vector<std::uint8_t>(payload.begin() + 9, payload.begin() + 13)),
              (std::vector<std::uint8_t>{0, 0, 0, 69}));
    EXPECT_EQ(payload[80], 0x01);
    EXPECT_EQ(payload[81], 0x02);
    EXPECT_EQ(encode_KVS_statistics({}), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(Reporting, DecodesRequestsAndRejectsShortOnes)
{
    const std::vector<std::uint8_t> good{0, 0, 0, 3, 'u', 'c', 'm', 0, 0, 0, 0, 0, 0, 1, 2};
    const auto decoded = decode_report_request(good);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->first, "ucm");
    EXPECT_EQ(decoded->second, 0x0102U);
    // In order: nothing at all, a cut length field, an id shorter than its length says, a counter
    // of three bytes instead of eight, and the largest length a field can hold.
    for (const auto& bad : std::vector<std::vector<std::uint8_t>>{{},
                                                                  {0, 0, 0},
                                                                  {0, 0, 0, 9, 'u'},
                                                                  {0, 0, 0, 1, 'u', 0, 0, 0},
                                                                  {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0}}) {
        EXPECT_FALSE(decode_report_request(bad));
    }
}

} // namespace
} // namespace persistency
