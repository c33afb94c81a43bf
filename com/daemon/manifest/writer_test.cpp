#include "oz/com/bridge/someip/manifest/reader.h"
#include "oz/com/bridge/someip/manifest/writer.h"

#include "manifest_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

namespace mf = oz::com::bridge::someip::manifest;
using nlohmann::json;

namespace {

json write(const mf::Manifest& manifest)
{
    json out;
    to_json(out, manifest);
    return out;
}

std::set<std::string> keys_of(const json& object)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.insert(key);
    }
    return keys;
}

TEST(Manifest_writer, full_model_gives_the_full_fixture)
{
    EXPECT_EQ(write(manifest_test::full_manifest_model()), manifest_test::load_json("full_manifest.json"));
}

class Manifest_round_trip : public testing::TestWithParam<const char*> {};

TEST_P(Manifest_round_trip, reading_the_written_document_gives_an_equal_manifest)
{
    const mf::Manifest original = mf::from_json(manifest_test::load_json(GetParam()));
    EXPECT_EQ(mf::from_json(write(original)), original);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Manifest_round_trip,
                         testing::Values("full_manifest.json", "full_manifest_variants.json", "minimal_manifest.json",
                                         "validation_base.json", "settings_base.json"));

TEST(Manifest_writer, unset_optionals_are_left_out_and_lists_always_written)
{
    const json out = write(mf::from_json(manifest_test::load_json("minimal_manifest.json")));
    EXPECT_EQ(
        keys_of(out),
        (std::set<std::string>{"provided_service_instances", "required_service_instances", "sd_multicast_ip_address"}));
    EXPECT_EQ(out.at("sd_multicast_ip_address"), json(""));
    EXPECT_EQ(
        keys_of(out.at("provided_service_instances").at(0)),
        (std::set<std::string>{"internal_service_id", "internal_instance_id", "someip_interface_id", "provided_method",
                               "provided_event", "provided_eventgroup", "sd_provided_service_timing"}));
    EXPECT_EQ(
        keys_of(out.at("required_service_instances").at(0)),
        (std::set<std::string>{"internal_service_id", "internal_instance_id", "someip_interface_id", "required_method",
                               "required_event", "required_eventgroup", "sd_required_service_timing"}));
    EXPECT_EQ(out.at("provided_service_instances").at(0).at("sd_provided_service_timing"), json::object());
    EXPECT_EQ(out.at("required_service_instances").at(0).at("required_method"), json::array());
}

TEST(Manifest_writer, value_forms)
{
    mf::Provided_service_instance instance;
    instance.sd_provided_service_timing.offer_cyclic_delay = 100U;
    instance.sd_provided_service_timing.repetitions_max = std::uint8_t{3};
    instance.multicast_hop_limit = std::uint8_t{1};
    mf::Provided_event event;
    event.send_on_subscribe = false;
    instance.provided_event = {event};
    mf::Method method;
    method.transport_protocol = mf::Transport_protocol::tcp;
    instance.provided_method = {method};

    json out;
    to_json(out, instance);
    const json& timing = out.at("sd_provided_service_timing");
    EXPECT_EQ(timing, (json{{"offer_cyclic_delay", 100}, {"repetitions_max", 3}}));
    EXPECT_TRUE(timing.at("repetitions_max").is_number_unsigned());
    EXPECT_TRUE(out.at("multicast_hop_limit").is_number_unsigned());
    EXPECT_FALSE(out.contains("offer_cyclic_delay"));
    EXPECT_EQ(out.at("provided_event").at(0),
              (json{{"internal_id", 0},
                    {"someip_id", 0},
                    {"transport_protocol", json::array()},
                    {"send_on_subscribe", false}}));
    EXPECT_EQ(out.at("provided_method").at(0).at("transport_protocol"), json("tcp"));
}

TEST(Manifest_writer, unknown_transport_value_is_a_parse_error)
{
    json out;
    try {
        to_json(out, static_cast<mf::Transport_protocol>(7));
        FAIL() << "no error";
    } catch (const json::parse_error& e) {
        EXPECT_EQ(e.id, 0);
        EXPECT_STREQ(e.what(), "[json.exception.parse_error.0] parse error: Transport_protocol not found");
    }
}

TEST(Manifest_writer, remove_null_values_cleans_one_level_only)
{
    json object = json::parse(R"({"a": null, "b": 1, "c": {"d": null}, "e": [null]})");
    mf::remove_null_values(object);
    EXPECT_EQ(object, json::parse(R"({"b": 1, "c": {"d": null}, "e": [null]})"));

    json array = json::parse(R"([null, 1, null, [null]])");
    mf::remove_null_values(array);
    EXPECT_EQ(array, json::parse("[1, [null]]"));

    json scalar = nullptr;
    mf::remove_null_values(scalar);
    EXPECT_TRUE(scalar.is_null());
}

} // namespace
