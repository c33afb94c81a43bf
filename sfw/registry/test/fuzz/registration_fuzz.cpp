// Registration objects from arbitrary text: the record builder refuses or
// builds, never throws; what the check lets through and the builder takes
// has a 16-bit port and texts an announcement can carry, and the store
// lists and redirects it.

#include "RegistrationCheck.h"
#include "ServiceRegistryData/ServiceRegistryMicroServiceInfo.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using Wexa::ServiceRegistry::Data::ServiceRegistryMicroServiceInfo;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto record = ServiceRegistryMicroServiceInfo::FromJsonAndAddress(text, "::1", "7");
    if (record.isNull()) {
        return 0;
    }
    const uint32_t port = record->getPort();
    if (port < 1 || port > 65535 || record->getAddress().port() != port) {
        std::abort();
    }
    record->toJSON(0);
    record->getVersions();
    if (!record->isValid()) {
        std::abort();
    }
    Poco::JSON::Object::Ptr object = Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
    if (Wexa::ServiceRegistry::checkAnnouncedTexts(*object).empty()) {
        for (const std::string& version : record->getVersions()) {
            if (!Wexa::ServiceRegistry::isAnnounceableVersion(version)) {
                std::abort();
            }
        }
    }
    return 0;
}
