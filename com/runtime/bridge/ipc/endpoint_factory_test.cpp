#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "endpoint_factory_impl.h"
#include "ipc_test_support.h"
#include "oz/com/bridge/ipc/endpoint_factory.h"
#include "oz/com/service/net/endpoint.h"

namespace oz::com::bridge::ipc::test {
namespace {

using oz::com::service::net::Endpoint;

constexpr std::uint16_t prefix_too_long_code = 0x0e00;

TEST(Endpoint_factory, numbers_from_zero_and_never_hands_a_number_out_twice)
{
    auto log = std::make_shared<Incident_log>();
    auto factory = create_endpoint_factory(Endpoint("/tmp/ipc/gw_", false), log);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->create_endpoint()->get_endpoint().to_string(), "uds:///tmp/ipc/gw_0");
    const auto second = factory->create_endpoint();
    EXPECT_EQ(second->get_endpoint().to_string(), "uds:///tmp/ipc/gw_1");
    EXPECT_EQ(second->get_endpoint(), Endpoint("/tmp/ipc/gw_1", false));
    // The dropped first allocation does not come back.
    EXPECT_EQ(factory->create_endpoint()->get_endpoint().to_string(), "uds:///tmp/ipc/gw_2");
    EXPECT_EQ(log->entries().size(), 0u);
}

TEST(Endpoint_factory, abstract_prefix_gives_abstract_endpoints)
{
    auto factory = create_endpoint_factory(Endpoint("ara_com_sr_gw_", true), std::make_shared<Incident_log>());
    ASSERT_NE(factory, nullptr);
    const auto allocation = factory->create_endpoint();
    EXPECT_EQ(allocation->get_endpoint(), Endpoint("ara_com_sr_gw_0", true));
}

TEST(Endpoint_factory, counter_wraps_after_the_largest_number)
{
    Endpoint_factory_impl factory(Endpoint("/tmp/gw_", false), 4294967295u);
    EXPECT_EQ(factory.create_endpoint()->get_endpoint().to_string(), "uds:///tmp/gw_4294967295");
    EXPECT_EQ(factory.create_endpoint()->get_endpoint().to_string(), "uds:///tmp/gw_0");
}

// The URL text plus the ten digits of the largest number may take 112
// characters, not one more.
TEST(Endpoint_factory, prefix_length_limit)
{
    struct Case {
        std::size_t url_length;
        bool accepted;
    };
    for (const Case c : {Case{101, true}, Case{102, true}, Case{103, false}}) {
        SCOPED_TRACE(c.url_length);
        const std::string scheme = "uds://";
        const Endpoint prefix("/" + std::string(c.url_length - scheme.size() - 1, 'p'), false);
        ASSERT_EQ(prefix.to_string().size(), c.url_length);
        auto log = std::make_shared<Incident_log>();
        auto factory = create_endpoint_factory(prefix, log);
        EXPECT_EQ(factory != nullptr, c.accepted);
        EXPECT_EQ(log->terminations(), c.accepted ? 0 : 1);
        EXPECT_EQ(log->count(prefix_too_long_code), c.accepted ? 0u : 1u);
        if (factory) {
            EXPECT_EQ(factory->create_endpoint()->get_endpoint().to_string(), prefix.to_string() + "0");
        }
    }
}

} // namespace
} // namespace oz::com::bridge::ipc::test
