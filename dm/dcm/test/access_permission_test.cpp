#include "dcm/access_permission/access_permission.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

#include "dcm/access_permission/security_access_control_data.h"
#include "nx/testing/log_capture.h"
#include "test_rounds.h"

namespace oz::dm::dcm::access_permission {
namespace {

struct Recorder final : Access_change_handler {
    std::vector<std::tuple<std::int32_t, std::uint8_t, std::uint8_t>> calls;
    void session_and_security_changed(std::int32_t id, std::uint8_t session, std::uint8_t level) override
    {
        calls.emplace_back(id, session, level);
    }
};

TEST(P2_timing, adjustment_and_resolution)
{
    nx::testing::Log_capture log;
    EXPECT_EQ(P2_timing(50, 5000, 50).get_adjusted_p2(), 0U);
    EXPECT_EQ(P2_timing(50, 5000, 51).get_adjusted_p2(), 50U);
    EXPECT_EQ(P2_timing(50, 40, 45).get_adjusted_p2_star(), 40U);
    EXPECT_EQ(log.count("P2 adjust timing parameter must be smaller than p2 timings"), 2U);
    EXPECT_EQ(P2_timing(50, 5005, 10).get_p2_star_10ms(), 500);
    EXPECT_EQ(P2_timing(50, 700000, 10).get_p2_star_10ms(), 4464);
}

TEST(Access_permission, default_session_is_built_in_when_missing)
{
    nx::testing::Log_capture log;
    Access_permission empty({});
    EXPECT_TRUE(log.contains_text("No default session is configured. Default session id must be 1"));
    EXPECT_EQ(empty.get_session_id(), 1);
    EXPECT_EQ(empty.get_p2_timing().get_p2(), 50);
    EXPECT_EQ(empty.get_p2_timing().get_p2_star_10ms(), 5000);

    Access_permission two_and_three({{2, 20, 1000, 5}, {3, 30, 2000, 5}, {3, 99, 9900, 5}});
    EXPECT_EQ(two_and_three.set_session_id(3), 0);
    EXPECT_EQ(two_and_three.get_p2_timing().get_p2(), 30);
    EXPECT_EQ(two_and_three.set_session_id(5), 0x12);
    EXPECT_EQ(two_and_three.get_session_id(), 3);
}

TEST(Access_permission, changes_reset_security_and_notify)
{
    Access_permission permission({{1, 50, 5000, 10}, {3, 50, 5000, 10}});
    Recorder recorder;
    permission.register_access_change_handler(&recorder, 4);
    permission.register_access_change_handler(&recorder, 5);

    permission.set_security_level(3);
    EXPECT_EQ(permission.set_session_id(1), 0);
    EXPECT_EQ(permission.get_security_level(), 3) << "default to default keeps the level";
    EXPECT_EQ(permission.set_session_id(3), 0);
    permission.set_security_level(1);
    EXPECT_EQ(permission.set_session_id(3), 0);
    EXPECT_EQ(permission.get_security_level(), 0);
    permission.set_security_level(1);
    permission.reset_to_default_session();
    EXPECT_TRUE(permission.is_default_session());
    EXPECT_EQ(permission.get_security_level(), 0);

    using Call = std::tuple<std::int32_t, std::uint8_t, std::uint8_t>;
    const std::vector<Call> expected{{4, 1, 3}, {4, 1, 3}, {4, 3, 0}, {4, 3, 1}, {4, 3, 0}, {4, 3, 1}, {4, 1, 0}};
    EXPECT_EQ(recorder.calls, expected);

    permission.unregister_access_change_handler(&recorder);
    permission.unregister_access_change_handler(&recorder);
    permission.set_security_level(2);
    EXPECT_EQ(recorder.calls.size(), expected.size());
}

TEST(Access_permission, a_reset_that_changes_nothing_tells_no_one)
{
    Access_permission permission({{1, 50, 5000, 10}, {3, 50, 5000, 10}});
    Recorder recorder;
    permission.register_access_change_handler(&recorder, 4);
    permission.reset_to_default_session();
    EXPECT_TRUE(recorder.calls.empty());
    permission.set_security_level(2);
    permission.reset_to_default_session();
    permission.reset_to_default_session();
    using Call = std::tuple<std::int32_t, std::uint8_t, std::uint8_t>;
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{4, 1, 2}, {4, 1, 0}}));
}

TEST(Security_access_control_data, a_change_drops_the_pending_seed)
{
    Access_permission permission({{1, 50, 5000, 10}, {3, 50, 5000, 10}});
    Security_access_control_data data;
    permission.register_access_change_handler(&data, 0);
    EXPECT_EQ(data.get_seed_sub_function(), 0);
    data.set_seed_sub_function(0x03);
    data.set_seed_level(2);
    permission.set_session_id(3);
    EXPECT_EQ(data.get_seed_sub_function(), 0);
    EXPECT_EQ(data.get_seed_level(), 2);

    for (auto change : {+[](Access_permission& p) { p.set_security_level(0); },
                        +[](Access_permission& p) { p.reset_to_default_session(); }}) {
        data.set_seed_sub_function(0x01);
        change(permission);
        EXPECT_EQ(data.get_seed_sub_function(), 0);
    }
}

// Writers of several threads (a session switch, a security level, the S3
// reset, the 0x27 handler's seed) and lock-free readers of the timing meet:
// a reader always finds one session's entry whole, the writers keep their
// lock order (the permission's, then the seed's) and end.
TEST(Access_permission, readers_and_writers_of_several_threads_meet)
{
    Access_permission permission({{1, 50, 5000, 10}, {3, 30, 2000, 5}});
    Security_access_control_data data;
    permission.register_access_change_handler(&data, 0);
    const int rounds = ::nx::testing::rounds(2000, 20000);
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    {
        std::vector<std::jthread> threads;
        for (int r = 0; r < 2; ++r) {
            threads.emplace_back([&] {
                while (writing) {
                    const std::uint8_t session = permission.get_session_id();
                    const P2_timing& timing = permission.get_p2_timing();
                    const bool whole = (timing.get_p2() == 50 && timing.get_p2_star() == 5000) ||
                        (timing.get_p2() == 30 && timing.get_p2_star() == 2000);
                    torn += whole && (session == 1 || session == 3) ? 0 : 1;
                }
            });
        }
        std::vector<std::jthread> writers;
        writers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                permission.set_session_id(3);
                permission.set_security_level(1);
                permission.reset_to_default_session();
            }
        });
        writers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                data.set_seed_sub_function(0x01);
                permission.set_security_level(2);
                data.reset();
            }
        });
        for (auto& writer : writers) {
            writer.join();
        }
        writing = false;
    }
    EXPECT_EQ(torn.load(), 0);
    permission.set_session_id(3);
    EXPECT_EQ(data.get_seed_sub_function(), 0);
    EXPECT_EQ(permission.get_security_level(), 0);
}

} // namespace
} // namespace oz::dm::dcm::access_permission
