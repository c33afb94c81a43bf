/*
 * Tests merging with a table of JSON cases and with two tests on the hand-built full model. A
 * table case parses two manifests, merges them and compares either the result or the conflict
 * text. The other two check that a manifest merged with itself stays the same and that repeating a
 * merge adds no instances.
 */
#include "oz/com/bridge/someip/manifest/merge.h"
#include "oz/com/bridge/someip/manifest/reader.h"

#include "manifest_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace mf = oz::com::bridge::someip::manifest;
using manifest_test::Json_case;
using nlohmann::json;

namespace {

// Each case merges "first" with "second" and expects the "result" manifest or
// the exact conflict text; neither input may change.
class Manifest_merge_case : public testing::TestWithParam<Json_case> {};

TEST_P(Manifest_merge_case, gives_merged_manifest_or_exact_conflict)
{
    const json& data = GetParam().data;
    // Parsed outside the try block: the reader's std::domain_error is also a std::logic_error and
    // could otherwise be taken for a merge conflict.
    const mf::Manifest first = mf::from_json(data.at("first"));
    const mf::Manifest second = mf::from_json(data.at("second"));
    const mf::Manifest first_before = first;
    const mf::Manifest second_before = second;

    if (data.contains("error")) {
        try {
            (void)mf::merge(first, second);
            // FAIL returns from the test body, so the input checks at the end are not reached in
            // that case.
            FAIL() << "no conflict, expected: " << data.at("error").get<std::string>();
        } catch (const std::logic_error& e) {
            EXPECT_EQ(e.what(), data.at("error").get<std::string>());
        }
    } else {
        EXPECT_EQ(mf::merge(first, second), mf::from_json(data.at("result")));
    }
    EXPECT_EQ(first, first_before);
    EXPECT_EQ(second, second_before);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Manifest_merge_case,
                         testing::ValuesIn(manifest_test::load_cases("merge_cases.json")), manifest_test::case_name);

// Equal inputs take merge's early return, which also keeps the version members that a merge of
// differing manifests leaves unset.
TEST(Manifest_merge, full_fixture_with_itself_is_unchanged)
{
    const mf::Manifest full = manifest_test::full_manifest_model();
    EXPECT_EQ(mf::merge(full, full), full);
}

TEST(Manifest_merge, merging_again_into_the_result_adds_nothing)
{
    const mf::Manifest full = manifest_test::full_manifest_model();
    mf::Manifest other = mf::from_json(manifest_test::load_json("minimal_manifest.json"));
    // The address is aligned and the required instances are dropped so that the two manifests
    // differ without contradicting each other there.
    other.sd_multicast_ip_address = full.sd_multicast_ip_address;
    other.required_service_instances.clear();
    const mf::Manifest merged = mf::merge(full, other);
    EXPECT_EQ(merged.provided_service_instances.size(), 2U);
    // The first merge raised the count from 1 to 2; now the instances of other must be matched
    // instead of appended.
    EXPECT_EQ(mf::merge(merged, other).provided_service_instances.size(), 2U);
}

} // namespace
