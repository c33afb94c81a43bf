#include "dcm/service_config.h"

#include <gtest/gtest.h>

namespace oz::dm::dcm::services {
namespace {

TEST(Service_config, list_rule_and_sub_function_sessions)
{
    const Service_config open({}, {});
    EXPECT_TRUE(open.is_session_allowed(0x42));
    EXPECT_TRUE(open.is_security_level_allowed(0x99));

    const Service_config restricted({1, 3}, {});
    EXPECT_FALSE(restricted.is_session_allowed(2));
    EXPECT_TRUE(restricted.is_session_allowed(3));

    const Service_config via_sub({3}, {}, std::nullopt, {{0x01, Subservice_config({}, {})}});
    EXPECT_TRUE(via_sub.is_session_allowed(1));
    const Service_config only_three({3}, {}, std::nullopt, {{0x01, Subservice_config({3}, {})}});
    EXPECT_FALSE(only_three.is_session_allowed(1));
    EXPECT_EQ(only_three.get_allowed_max_dids(), 0xFFFF);
    EXPECT_THROW(only_three.get_sub_service(0x02), std::out_of_range);
}

TEST(Service_config, routine_and_formula_queries)
{
    const Service_config routine({}, {}, std::nullopt, {}, {}, 0xFFFF,
                                 {{0x0203, Rid_config({3}, {1}, 7U, true, false, true, 0x55)}});
    EXPECT_TRUE(routine.is_rid_stop_supported(0x0203));
    EXPECT_FALSE(routine.is_rid_request_results_supported(0x0203));
    EXPECT_FALSE(routine.is_rid_stop_supported(0x0204));
    EXPECT_FALSE(routine.is_rid_session_allowed(0x0204, 3));
    EXPECT_FALSE(routine.is_rid_session_allowed(0x0203, 1));
    EXPECT_TRUE(routine.is_rid_security_level_allowed(0x0203, 1));
    EXPECT_THROW(routine.get_rid_config(0x0204), std::out_of_range);
    EXPECT_EQ(routine.get_rid_config(0x0203).get_routine_info(), 0x55);
    std::uint32_t id = 99;
    EXPECT_TRUE(routine.get_rid_config(0x0203).get_formula(id));
    EXPECT_EQ(id, 7U);
    id = 99;
    EXPECT_FALSE(routine.get_formula(id));
    EXPECT_EQ(id, 99U);

    const Service_table table({{0x10, routine}});
    EXPECT_FALSE(table.has_sub_services(0x22));
    EXPECT_FALSE(table.has_sub_services(0x10));
    EXPECT_THROW(table.get_service_config(0x22), std::out_of_range);
}

} // namespace
} // namespace oz::dm::dcm::services
