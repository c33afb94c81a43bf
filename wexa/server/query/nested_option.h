#pragma once

#include <string>

namespace ara::rest::ogm {
class Array;
class Object;
}

namespace wexa::query {

// The text between the "(" of "($offset:" and the first ")" after it
// ("$offset:2,$limit:5" of "items($offset:2,$limit:5)"); empty without both.
std::string NestedPagingSpec(const std::string& piece);

// The first field of the name that holds an array, or null.
ara::rest::ogm::Array* FindArrayField(ara::rest::ogm::Object& object, const std::string& name);

} // namespace wexa::query
