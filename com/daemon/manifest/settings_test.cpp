/*
 * Tests changes to a manifest at two levels. Manifest::update() is expected to apply all settings
 * or none and to report a failure as one message, while apply_json_settings() is called directly
 * to show that it keeps the changes made before a refusal. The fixture cases read their settings
 * and outcome from settings_cases.json; the other tests cover state between updates, wildcard
 * order, path lookup and handlers that throw.
 */
#include "oz/com/bridge/someip/manifest/manifest.h"
#include "oz/com/bridge/someip/manifest/reader.h"
#include "oz/com/bridge/someip/manifest/settings.h"

#include "manifest_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace mf = oz::com::bridge::someip::manifest;
using manifest_test::Json_case;
using manifest_test::Messages;
using nlohmann::json;

namespace {

std::vector<mf::Config_setting> settings_of(const json& data)
{
    std::vector<mf::Config_setting> settings;
    for (const auto& item : data.at("settings")) {
        // Each item is an array of path, value text and overwrite flag. The value stays text here,
        // so a number is written as a string in the fixture.
        settings.emplace_back(item.at(0).get<std::string>(), item.at(1).get<std::string>(), item.at(2).get<bool>());
    }
    return settings;
}

// Each case applies its settings to settings_base.json (or its own manifest).
// Success: the result equals the document with "expected_patch" applied.
// Failure: exactly one message, and the manifest is exactly as before.
class Manifest_settings_case : public testing::TestWithParam<Json_case> {};

TEST_P(Manifest_settings_case, applies_all_or_nothing)
{
    const json& data = GetParam().data;
    const json document = manifest_test::case_document(data, "settings_base.json");
    mf::Manifest manifest = mf::from_json(document);
    const mf::Manifest before = manifest;
    Messages errors;

    manifest.update(settings_of(data), errors.handler());

    if (data.contains("expected_patch")) {
        // The streamed part is evaluated only if the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(errors.texts.empty()) << errors.texts.front();
        // patch() returns a changed copy. Reading that copy through from_json() gives a model
        // built independently of update().
        EXPECT_EQ(manifest, mf::from_json(document.patch(data.at("expected_patch"))));
        return;
    }
    EXPECT_EQ(manifest, before);
    // This has to be an ASSERT: it leaves the test unless there is exactly one message, and the
    // lines below index texts[0].
    ASSERT_EQ(errors.texts.size(), 1U);
    if (data.contains("error_prefix")) {
        EXPECT_TRUE(errors.texts[0].starts_with(data.at("error_prefix").get<std::string>())) << errors.texts[0];
    } else {
        EXPECT_EQ(errors.texts[0], data.at("error").get<std::string>());
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Manifest_settings_case,
                         testing::ValuesIn(manifest_test::load_cases("settings_cases.json")), manifest_test::case_name);

TEST(Manifest_settings, failed_update_keeps_the_previous_settings_in_force)
{
    mf::Manifest manifest = manifest_test::full_manifest_model();
    Messages errors;
    manifest.update({{"/sd_unicast_port", "30600", true}}, errors.handler());
    ASSERT_TRUE(errors.texts.empty());
    const mf::Manifest after_first = manifest;

    // The first three settings are valid and the last puts a string where a port number belongs.
    // The comparison with after_first shows that none of the three remains, and that the port is
    // the 30600 of the first update, not the fixture's value.
    manifest.update({{"/sd_unicast_ip_address", "10.9.9.9", true},
                     {"/sd_multicast_hop_limit", "9", true},
                     {"/sd_unicast_port", "30700", true},
                     {"/provided_service_instances/0/udp_port", "\"text\"", true}},
                    errors.handler());
    ASSERT_EQ(errors.texts.size(), 1U);
    EXPECT_EQ(errors.texts[0], "[json.exception.type_error.302] type must be number, but is string");
    EXPECT_EQ(manifest, after_first);
    EXPECT_EQ(manifest.sd_unicast_port, nx::com::optional<std::uint16_t>{30600});
}

TEST(Manifest_settings, no_settings_rebuild_an_equal_manifest)
{
    mf::Manifest manifest = manifest_test::full_manifest_model();
    Messages errors;
    manifest.update({}, errors.handler());
    EXPECT_TRUE(errors.texts.empty());
    EXPECT_EQ(manifest, manifest_test::full_manifest_model());
}

TEST(Manifest_settings, apply_json_settings_stops_at_the_first_refused_path)
{
    json document = json::parse(R"({"sd_unicast_port": 1, "sd_scope_id": 2})");
    Messages errors;
    EXPECT_FALSE(mf::apply_json_settings(
        document, {{"/sd_unicast_port", "5", true}, {"/bogus", "1", true}, {"/bogus2", "1", true}}, errors.handler()));
    // One message means that "/bogus2" was never looked at. The 5 written before the refusal is
    // still in the document.
    EXPECT_EQ(errors.texts, std::vector<std::string>{"manifest update: key not present in json key list: /bogus"});
    EXPECT_EQ(document.at("sd_unicast_port"), json(5));

    EXPECT_TRUE(mf::apply_json_settings(document, {}, errors.handler()));
    EXPECT_THROW(mf::apply_json_settings(document, {{"/sd_scope_id", "{", true}}, errors.handler()), json::parse_error);
}

TEST(Manifest_settings, wildcards_expand_against_the_document_on_entry)
{
    // The first setting inserts an element; the second still sees one element.
    json document = json::parse(R"({"provided_service_instances": [{"udp_port": 1}]})");
    Messages errors;
    ASSERT_TRUE(mf::apply_json_settings(
        document,
        {{"/provided_service_instances/0", "{}", true}, {"/provided_service_instances/*/tcp_port", "2", true}},
        errors.handler()));
    // The "{}" goes in at index 0 and moves the old element to index 1. The wildcard had already
    // become index 0 alone, so tcp_port lands in the new element and the old one keeps just its
    // udp_port.
    EXPECT_EQ(document, json::parse(R"({"provided_service_instances": [{"tcp_port": 2}, {"udp_port": 1}]})"));
}

TEST(Manifest_settings, get_json_value_walks_members_and_indexes)
{
    const json document = json::parse(R"({"a": [{"b": 3}, {"b": [4, 5]}], "c": {"0": 6}})");
    EXPECT_EQ(mf::get_json_value(document, "/a/1/b/1"), json(5));
    EXPECT_EQ(mf::get_json_value(document, "/a/0"), json::parse(R"({"b": 3})"));
    EXPECT_THROW((void)mf::get_json_value(document, "/a/2"), json::out_of_range);
    EXPECT_THROW((void)mf::get_json_value(document, "/x"), json::out_of_range);
    // The two kinds of out_of_range are unrelated types: a missing index or member raises the JSON
    // library's, whereas the oversized index and the empty path raise the standard one, from
    // stoul() and substr(). The digit segment in "/c/0" is an index even though "c" is an object
    // with a member "0".
    EXPECT_THROW((void)mf::get_json_value(document, "/c/0"), json::type_error);
    EXPECT_THROW((void)mf::get_json_value(document, "/a/99999999999999999999999"), std::out_of_range);
    EXPECT_THROW((void)mf::get_json_value(document, ""), std::out_of_range);
}

TEST(Manifest_settings, handler_that_throws_is_not_called_twice)
{
    mf::Manifest manifest = manifest_test::full_manifest_model();
    int calls = 0;
    const mf::Message_handler throwing = [&](const std::string&) {
        ++calls;
        throw std::runtime_error("handler failed");
    };
    // The handler's own exception must reach the caller. Were it caught and reported like other
    // failures, the handler would run again and calls would be 2.
    EXPECT_THROW(manifest.update({{"/nope", "1", true}}, throwing), std::runtime_error);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(manifest, manifest_test::full_manifest_model());
}

} // namespace
