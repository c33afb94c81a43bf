#include "dcm/access_permission/access_permission.h"

#include <gtest/gtest.h>
#include <tuple>

#include "dcm/access_permission/security_access_control_data.h"
#include "nx/testing/log_capture.h"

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

} // namespace
} // namespace oz::dm::dcm::access_permission
