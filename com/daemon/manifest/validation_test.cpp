#include "oz/com/bridge/someip/manifest/manifest.h"
#include "oz/com/bridge/someip/manifest/reader.h"

#include "manifest_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace mf = oz::com::bridge::someip::manifest;
using manifest_test::Json_case;
using manifest_test::Messages;
using nlohmann::json;

namespace {

// Each case is validation_base.json with a JSON patch (or a whole manifest);
// defaults are applied, then every error and warning is compared in order.
class Manifest_validation_case : public testing::TestWithParam<Json_case> {};

TEST_P(Manifest_validation_case, reports_exact_messages_in_order)
{
    const json& data = GetParam().data;
    mf::Manifest manifest = mf::from_json(manifest_test::case_document(data, "validation_base.json"));
    manifest.apply_defaults();
    Messages errors;
    Messages warnings;
    manifest.validate(errors.handler(), warnings.handler());
    EXPECT_EQ(errors.texts, data.at("errors").get<std::vector<std::string>>());
    EXPECT_EQ(warnings.texts, data.at("warnings").get<std::vector<std::string>>());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Manifest_validation_case,
                         testing::ValuesIn(manifest_test::load_cases("validation_cases.json")),
                         manifest_test::case_name);

TEST(Manifest_defaults, empty_manifest_gets_the_sd_ports)
{
    mf::Manifest manifest;
    manifest.apply_defaults();
    EXPECT_EQ(manifest.sd_multicast_port, nx::com::optional<std::uint16_t>{30490});
    EXPECT_EQ(manifest.sd_unicast_port, nx::com::optional<std::uint16_t>{30490});
    EXPECT_FALSE(manifest.sd_unicast_ip_address.has_value());
    EXPECT_FALSE(manifest.sd_multicast_hop_limit.has_value());
}

TEST(Manifest_defaults, unicast_port_follows_the_multicast_port)
{
    mf::Manifest manifest;
    manifest.sd_multicast_port = std::uint16_t{30500};
    manifest.apply_defaults();
    EXPECT_EQ(manifest.sd_unicast_port, nx::com::optional<std::uint16_t>{30500});
}

TEST(Manifest_defaults, timing_minimums_and_maximums_follow_each_other)
{
    mf::Sd_timing timing;
    timing.initial_delay_min = 50U;
    timing.request_response_delay_min = std::uint16_t{7};
    timing.apply_defaults();
    EXPECT_EQ(timing.initial_delay_max, nx::com::optional<std::uint32_t>{50U});
    EXPECT_EQ(timing.request_response_delay_max, nx::com::optional<std::uint16_t>{7});
    EXPECT_EQ(timing.repetitions_base_delay, nx::com::optional<std::uint32_t>{0U});
    EXPECT_EQ(timing.repetitions_max, nx::com::optional<std::uint8_t>{0});
    EXPECT_EQ(timing.time_to_live, nx::com::optional<std::uint32_t>{0xFFFFFFU});

    mf::Sd_timing empty;
    empty.apply_defaults();
    EXPECT_EQ(empty.initial_delay_min, nx::com::optional<std::uint32_t>{0U});
    EXPECT_EQ(empty.initial_delay_max, nx::com::optional<std::uint32_t>{0U});
}

TEST(Manifest_defaults, instance_and_member_defaults)
{
    mf::Manifest manifest = mf::from_json(manifest_test::load_json("minimal_manifest.json"));
    manifest.sd_unicast_ip_address = std::string{"10.0.0.7"};
    mf::Provided_event event;
    manifest.provided_service_instances[0].provided_event = {event};
    manifest.provided_service_instances[0].provided_eventgroup.resize(1);
    manifest.required_service_instances[0].required_eventgroup.resize(2);
    manifest.required_service_instances[0].required_eventgroup[1].time_to_live = 3U;
    manifest.required_service_instances[0].ip_address = std::string{"10.0.0.8"};
    manifest.apply_defaults();

    const auto& provided = manifest.provided_service_instances[0];
    EXPECT_EQ(provided.ip_address, nx::com::optional<std::string>{"10.0.0.7"});
    EXPECT_EQ(provided.someip_interface_major_version, nx::com::optional<std::uint8_t>{0xFF});
    EXPECT_EQ(provided.someip_interface_minor_version, nx::com::optional<std::uint32_t>{0xFFFFFFFFU});
    EXPECT_EQ(provided.someip_instance_id, nx::com::optional<std::uint16_t>{0xFFFF});
    EXPECT_EQ(provided.sd_provided_service_timing.offer_cyclic_delay, nx::com::optional<std::uint32_t>{0U});
    EXPECT_EQ(provided.provided_event[0].send_on_subscribe, nx::com::optional<bool>{false});
    EXPECT_EQ(provided.provided_eventgroup[0].multicast_threshold, nx::com::optional<std::uint16_t>{0});
    EXPECT_FALSE(provided.udp_port.has_value());
    EXPECT_FALSE(provided.internal_service_version.has_value());

    const auto& required = manifest.required_service_instances[0];
    EXPECT_EQ(required.ip_address, nx::com::optional<std::string>{"10.0.0.8"});
    EXPECT_EQ(required.sd_required_service_timing.time_to_live, nx::com::optional<std::uint32_t>{0xFFFFFFU});
    EXPECT_EQ(required.required_eventgroup[0].time_to_live, nx::com::optional<std::uint32_t>{0xFFFFFFU});
    EXPECT_EQ(required.required_eventgroup[1].time_to_live, nx::com::optional<std::uint32_t>{3U});
    EXPECT_FALSE(required.maximum_number_of_instances.has_value());
}

TEST(Manifest_defaults, applying_twice_equals_applying_once)
{
    mf::Manifest once = mf::from_json(manifest_test::load_json("minimal_manifest.json"));
    once.apply_defaults();
    mf::Manifest twice = once;
    twice.apply_defaults();
    EXPECT_EQ(once, twice);

    mf::Manifest full = manifest_test::full_manifest_model();
    const mf::Manifest before = full;
    full.apply_defaults();
    EXPECT_EQ(full.provided_service_instances[0].sd_provided_service_timing,
              before.provided_service_instances[0].sd_provided_service_timing);
    EXPECT_EQ(full.sd_unicast_port, before.sd_unicast_port);
}

TEST(Manifest_validation, needs_defaults_first)
{
    const mf::Manifest manifest = mf::from_json(manifest_test::load_json("minimal_manifest.json"));
    Messages errors;
    Messages warnings;
    EXPECT_THROW(manifest.validate(errors.handler(), warnings.handler()), nx::com::bad_optional_access);
}

TEST(Manifest_validation, full_fixture_passes)
{
    mf::Manifest manifest = manifest_test::full_manifest_model();
    manifest.apply_defaults();
    Messages errors;
    Messages warnings;
    manifest.validate(errors.handler(), warnings.handler());
    EXPECT_TRUE(errors.texts.empty()) << errors.texts.front();
    EXPECT_TRUE(warnings.texts.empty());
}

TEST(Manifest_validation, instance_without_address_does_not_stop_the_port_checks)
{
    mf::Manifest manifest = mf::from_json(manifest_test::load_json("validation_base.json"));
    manifest.sd_unicast_ip_address = nx::com::optional<std::string>{};
    manifest.provided_service_instances.push_back(manifest.provided_service_instances[0]);
    manifest.provided_service_instances[1].internal_instance_id = "2";
    manifest.apply_defaults();
    Messages errors;
    Messages warnings;
    manifest.validate(errors.handler(), warnings.handler());
    ASSERT_FALSE(errors.texts.empty());
    EXPECT_EQ(errors.texts.back(), "A service shall configure an ip_address");
    EXPECT_EQ(std::count(errors.texts.begin(), errors.texts.end(),
                         "Invalid SOME/IP service configuration: A service shall be unique for "
                         "someip_service_id/someip_interface_major_version/port. Multiple SOME/IP service "
                         "instances shall use different ports or use ephemeral port 0."),
              1);
}

} // namespace
