/*
 * Checks what from_json() makes of JSON manifests and how it refuses them. Fixed tests compare
 * whole models with expected ones, or call the lookup helpers directly to pin down the kind of
 * exception. The parameterized cases take both input and expected result from reader_cases.json;
 * there a successful read is judged by what the writer makes of the model.
 */
#include "oz/com/bridge/someip/manifest/reader.h"
#include "oz/com/bridge/someip/manifest/writer.h"

#include "manifest_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace mf = oz::com::bridge::someip::manifest;
using manifest_test::Json_case;
using nlohmann::json;

namespace {

TEST(Manifest_reader, reads_every_field_of_the_full_fixture)
{
    EXPECT_EQ(mf::from_json(manifest_test::load_json("full_manifest.json")), manifest_test::full_manifest_model());
}

TEST(Manifest_reader, accepts_every_lenient_form_of_the_same_content)
{
    EXPECT_EQ(mf::from_json(manifest_test::load_json("full_manifest_variants.json")),
              manifest_test::full_manifest_model());
}

TEST(Manifest_reader, minimal_fixture_leaves_every_optional_unset)
{
    const mf::Manifest m = mf::from_json(manifest_test::load_json("minimal_manifest.json"));
    ASSERT_EQ(m.provided_service_instances.size(), 1U);
    ASSERT_EQ(m.required_service_instances.size(), 1U);
    EXPECT_EQ(m.sd_multicast_ip_address, "");
    EXPECT_FALSE(m.sd_unicast_ip_address.has_value());
    EXPECT_FALSE(m.sd_multicast_port.has_value());
    EXPECT_FALSE(m.generator_version.has_value());

    // Everything not assigned here keeps its default-constructed state, so the comparison also
    // shows that the reader filled in no defaults of its own.
    mf::Provided_service_instance expected_provided;
    expected_provided.internal_service_id = "vehicle.Speed";
    expected_provided.internal_instance_id = "front";
    expected_provided.someip_interface_id = 4660;
    EXPECT_EQ(m.provided_service_instances[0], expected_provided);

    mf::Required_service_instance expected_required;
    expected_required.internal_service_id = "body.Doors";
    expected_required.internal_instance_id = "all";
    expected_required.someip_interface_id = 8738;
    EXPECT_EQ(m.required_service_instances[0], expected_required);
}

TEST(Manifest_reader, reader_failures_are_domain_errors_or_library_errors)
{
    // The exception type depends on the lookup: a missing key or a wrong type under
    // get_mandatory() is a domain_error, while a wrong type under get_optional() stays the
    // library's type_error. A number that does not fit, such as 256 for a uint8_t, is a
    // domain_error too.
    EXPECT_THROW(mf::get_mandatory<std::uint16_t>(json::object(), "internal_id"), std::domain_error);
    EXPECT_THROW(mf::get_mandatory<std::string>(json{{"k", 1}}, "k"), std::domain_error);
    EXPECT_THROW(mf::get_optional<std::uint16_t>(json{{"k", "x"}}, "k"), json::type_error);
    EXPECT_THROW(mf::get_optional<std::uint8_t>(json{{"k", 256}}, "k"), std::domain_error);
    EXPECT_THROW(mf::from_json(json::object()), json::out_of_range);
}

TEST(Manifest_reader, lookups_on_values_that_are_not_objects_miss)
{
    EXPECT_FALSE(mf::get_optional<std::string>(json::array({1}), "k").has_value());
    EXPECT_FALSE(mf::get_optional<bool>(json(5), "k").has_value());
    EXPECT_FALSE(mf::read_sd_timing(json("text")).time_to_live.has_value());
}

// Each case reads a document and expects either the exact error text or the
// canonical form that the writer gives for the model read.
class Manifest_reader_case : public testing::TestWithParam<Json_case> {};

TEST_P(Manifest_reader_case, gives_model_or_exact_error)
{
    const json& data = GetParam().data;
    const json& document = data.at("document");
    if (data.contains("error")) {
        try {
            (void)mf::from_json(document);
            // FAIL() also returns from the test body, so a read that wrongly succeeds never
            // reaches the canonical comparison.
            FAIL() << "no error, expected: " << data.at("error").get<std::string>();
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), data.at("error").get<std::string>());
        }
        return;
    }
    json written;
    // The unqualified to_json() is found through the namespace of its Manifest argument.
    to_json(written, mf::from_json(document));
    EXPECT_EQ(written, data.at("canonical")) << written.dump();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Manifest_reader_case,
                         testing::ValuesIn(manifest_test::load_cases("reader_cases.json")), manifest_test::case_name);

} // namespace
