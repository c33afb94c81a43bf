/*
 * Helpers that look into dynamic JSON values: they pull out nested objects and arrays, copy them
 * one level deep and turn values into text. textOf() builds on the extractors and on
 * compactJson(), and idTextOf() builds on textOf().
 */
#include "JsonText.h"

#include <sstream>

namespace sfw_rest {

Poco::JSON::Object::Ptr objectOf(const Poco::Dynamic::Var& value)
{
    // A value held by pointer comes back shared, so changes reach the original; one held by value
    // comes back as a new copy, and changes to it do not.
    if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
        return value.extract<Poco::JSON::Object::Ptr>();
    }
    if (value.type() == typeid(Poco::JSON::Object)) {
        return new Poco::JSON::Object(value.extract<Poco::JSON::Object>());
    }
    return {};
}

Poco::JSON::Array::Ptr arrayOf(const Poco::Dynamic::Var& value)
{
    if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
        return value.extract<Poco::JSON::Array::Ptr>();
    }
    if (value.type() == typeid(Poco::JSON::Array)) {
        return new Poco::JSON::Array(value.extract<Poco::JSON::Array>());
    }
    return {};
}

std::string textOf(const Poco::Dynamic::Var& value)
{
    // Has to be first, because converting an empty value to a string throws.
    if (value.isEmpty()) {
        return "null";
    }
    if (value.isString()) {
        return value.extract<std::string>();
    }
    if (const auto object = objectOf(value)) {
        return compactJson(*object);
    }
    if (const auto array = arrayOf(value)) {
        std::ostringstream out;
        array->stringify(out, 0, -1);
        return out.str();
    }
    return value.convert<std::string>();
}

std::string idTextOf(const Poco::JSON::Object& object)
{
    const Poco::Dynamic::Var id = object.get("id");
    // Tested here because textOf() would turn a missing id into the text "null".
    if (id.isEmpty()) {
        return {};
    }
    return textOf(id);
}

Poco::JSON::Object::Ptr shallowCopy(const Poco::JSON::Object& object)
{
    Poco::JSON::Object::Ptr copy = new Poco::JSON::Object;
    for (const auto& member : object) {
        // Only the member table is new: a nested object held by pointer is still the same object
        // in both.
        copy->set(member.first, member.second);
    }
    return copy;
}

Poco::JSON::Array::Ptr shallowCopy(const Poco::JSON::Array& array)
{
    Poco::JSON::Array::Ptr copy = new Poco::JSON::Array;
    for (const auto& element : array) {
        copy->add(element);
    }
    return copy;
}

std::string compactJson(const Poco::JSON::Object& object)
{
    std::ostringstream out;
    object.stringify(out, 0, -1);
    return out.str();
}

}  // namespace sfw_rest
