#pragma once

// Builds an object graph from JSON text through nlohmann-json's SAX
// interface, straight into the graph's nodes (see json_serializer.h).

#include <istream>
#include <string>

#include "ara/rest/ogm/object.h"

namespace ara::rest::serialize::impl {

// The whole text is one value (white space around it allowed).
Pointer<ogm::Object> read_json(const std::string& text);
// One value; what follows it stays unread.
Pointer<ogm::Object> read_json(std::istream& in);

} // namespace ara::rest::serialize::impl
