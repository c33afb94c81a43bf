// Micro-service descriptions from arbitrary JSON: FromJson gives a
// description or null, never an exception; a description renders and
// answers its getters.

#include "sfw/rest/MicroServiceInfo.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Poco::JSON::Object::Ptr json;
    try {
        const Poco::Dynamic::Var parsed = Poco::JSON::Parser().parse(text);
        if (parsed.type() != typeid(Poco::JSON::Object::Ptr)) {
            return 0;
        }
        json = parsed.extract<Poco::JSON::Object::Ptr>();
    } catch (const Poco::Exception&) {
        return 0;
    }
    const std::unique_ptr<Wexa::MicroServiceInfo> info(Wexa::MicroServiceInfo::FromJson(json));
    if (info) {
        info->toJSON(0);
        info->getVersions();
        info->getPort();
        info->getSpecification();
        info->getDescription();
    }
    return 0;
}
