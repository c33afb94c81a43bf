// The SD endpoints the daemon derives from a completed manifest.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "someip_bridge.h"
#include "oz/com/bridge/someip/manifest/reader.h"
#include "oz/com/service/net/endpoint.h"

namespace oz::com::bridge::someip {
namespace {

using oz::com::service::net::Endpoint;

TEST(Sd_endpoints, ports_scope_hop_limit_and_loopback_come_from_the_manifest)
{
    struct Case {
        const char* name;
        nlohmann::json settings;
        std::string multicast;
        std::string unicast;
        std::optional<std::uint8_t> hop_limit;
        bool loopback;
    };
    const std::vector<Case> cases = {
        {"defaults: 30490 for both, no hop limit, loopback on", nlohmann::json::object(),
         Endpoint(Endpoint::protocol_udp, "239.0.0.1", 30490, 0).to_string(),
         Endpoint(Endpoint::protocol_udp, "10.0.0.1", 30490, 0).to_string(), std::nullopt, true},
        {"the unicast port follows the multicast port",
         {{"sd_multicast_port", 30500}},
         Endpoint(Endpoint::protocol_udp, "239.0.0.1", 30500, 0).to_string(),
         Endpoint(Endpoint::protocol_udp, "10.0.0.1", 30500, 0).to_string(),
         std::nullopt,
         true},
        {"own unicast port, scope, hop limit and loopback off on the unicast endpoint",
         {{"sd_multicast_port", 30500},
          {"sd_unicast_port", 30600},
          {"sd_scope_id", 3},
          {"sd_multicast_hop_limit", 4},
          {"sd_disable_multicast_loopback", true}},
         Endpoint(Endpoint::protocol_udp, "239.0.0.1", 30500, 3).to_string(),
         Endpoint(Endpoint::protocol_udp, "10.0.0.1", 30600, 3).to_string(),
         4,
         false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        nlohmann::json document = {{"sd_multicast_ip_address", "239.0.0.1"},
                                   {"sd_unicast_ip_address", "10.0.0.1"},
                                   {"provided_service_instances", nlohmann::json::array()},
                                   {"required_service_instances", nlohmann::json::array()}};
        document.update(test.settings);
        auto manifest = oz::com::bridge::someip::manifest::from_json(document);
        manifest.apply_defaults();
        const auto [multicast, unicast] = sd_endpoints(manifest);
        EXPECT_EQ(multicast.to_string(), test.multicast);
        EXPECT_EQ(unicast.to_string(), test.unicast);
        EXPECT_EQ(unicast.multicast_hop_limit(), test.hop_limit);
        EXPECT_EQ(unicast.multicast_loopback(), test.loopback);
        EXPECT_FALSE(multicast.multicast_hop_limit().has_value());
        EXPECT_TRUE(multicast.multicast_loopback());
    }
}

} // namespace
} // namespace oz::com::bridge::someip
