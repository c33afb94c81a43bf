/*
 * Builds the versioned vendor media types and makes the shared JSON serializer accept them, with
 * plain JSON as the default type.
 */
#include "wexa/config/media_types.h"

#include <mutex>

#include "ara/rest/serialize/serializer_registry.h"

namespace wexa::config {

namespace {

constexpr const char* kJson = "application/json";

} // namespace

std::string VendorMediaType(const std::string& version)
{
    return "application/vnd.wexa.v" + version + "+json";
}

void AcceptVendorMediaTypes(const Configuration::WexaVersions& versions)
{
    static std::mutex mutex;
    auto& registry = ara::rest::serialize::SerializerRegistry::Instance();
    registry.SetDefaultMimeType(kJson);
    ara::rest::serialize::Serializer* json = registry.Get(kJson);
    if (json == nullptr) {
        return;
    }
    // Accept and AddMimeType must be one step: two threads could otherwise both find a type
    // missing and add it twice.
    std::lock_guard lock(mutex);
    for (const auto& version : versions) {
        const std::string type = VendorMediaType(version);
        if (!json->Accept(type)) {
            json->AddMimeType(type);
        }
    }
}

} // namespace wexa::config
