#pragma once

// The fuzz targets' input read as the JSON answer body a page arrives as.

#include <cstddef>
#include <cstdint>
#include <string>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/serialize/serializer_registry.h"

namespace wexa::fuzz {

// The input as a JSON object; empty when it reads as none (the REST layer
// refused it), which the targets pass over.
inline ara::rest::Pointer<ara::rest::ogm::Object> ReadJsonBody(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        return ara::rest::serialize::SerializerRegistry::Instance().Get("application/json")->Deserialize(text);
    } catch (const ara::rest::RestException&) {
        return {};
    }
}

} // namespace wexa::fuzz
