#include "wexa/config/media_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "nx/testing/at_once.h"
#include "test_rounds.h"

namespace {

// Servers starting and clients fetching at once (each on its own thread,
// one serializer for the process) make the JSON serializer accept each
// vendor type once: the look and the add are one step.
TEST(Media_types, registrations_made_at_once_add_each_vendor_type_once)
{
    auto* json = ara::rest::serialize::SerializerRegistry::Instance().Get("application/json");
    ASSERT_NE(json, nullptr);
    wexa::config::Configuration::WexaVersions versions(ara::rest::GetDefaultAllocator());
    for (int i = 0; i < 64; ++i) {
        versions.push_back("9." + std::to_string(i));
    }
    for (int round = 0; round < nx::testing::rounds(20, 200); ++round) {
        const std::string problem = nx::testing::at_once(8, [&](int, std::string&) {
            wexa::config::AcceptVendorMediaTypes(versions);
            return true;
        });
        ASSERT_EQ(problem, "");
        const auto types = json->GetMimeTypes();
        for (const auto& version : versions) {
            const std::string type = wexa::config::VendorMediaType(version);
            EXPECT_EQ(std::count(types.begin(), types.end(), type), 1) << type << " in round " << round;
            while (json->Accept(type)) {
                json->RemoveMimeType(type);
            }
        }
        if (HasFailure()) {
            break;
        }
    }
}

} // namespace
