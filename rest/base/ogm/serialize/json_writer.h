#pragma once

// Writes an object graph as JSON text (see json_serializer.h for the form).

#include <string>
#include <vector>

#include "ara/rest/ogm/object.h"

namespace ara::rest::serialize::impl {

struct Json_layout {
    // 0: compact; else that many `fill` characters per level.
    int indent = 0;
    char fill = ' ';
};

// `object` null writes null. `selection`, when given and not empty, limits
// the top level to the fields named there. Throws SerializationException.
void write_json(std::string& out, const ogm::Object* object, const std::vector<std::string>* selection = nullptr,
                Json_layout layout = {});

} // namespace ara::rest::serialize::impl
