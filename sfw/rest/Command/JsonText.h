#ifndef SFW_REST_COMMAND_JSONTEXT_H
#define SFW_REST_COMMAND_JSONTEXT_H

// The text form of a JSON value as searches and sorting use it: a string
// unchanged, a number or boolean in the JSON library's text, null as
// "null", an object or array as its compact JSON (not the indented text the
// library's conversion would give).

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <string>

namespace sfw_rest {

std::string textOf(const Poco::Dynamic::Var& value);
// The object's "id" member as text; empty when it is missing or null.
std::string idTextOf(const Poco::JSON::Object& object);
// The object or array a value holds, by pointer or by value; null otherwise.
Poco::JSON::Object::Ptr objectOf(const Poco::Dynamic::Var& value);
Poco::JSON::Array::Ptr arrayOf(const Poco::Dynamic::Var& value);
// A new object with the same members (their values shared).
Poco::JSON::Object::Ptr shallowCopy(const Poco::JSON::Object& object);
Poco::JSON::Array::Ptr shallowCopy(const Poco::JSON::Array& array);
std::string compactJson(const Poco::JSON::Object& object);

}  // namespace sfw_rest

#endif
