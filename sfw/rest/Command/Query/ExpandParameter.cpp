/*
 * Limits how deep nested JSON is shown: either to a number of levels or by naming the members to
 * open. Both forms rest on the same recursion, in which a level below zero cuts an object down to
 * its identity members. The recursion works on copies of nested values, so only the outermost
 * object handed to apply() is changed in place.
 */
#include "sfw/rest/Command/Query/ExpandParameter.h"

#include "../JsonText.h"
#include "../TextParse.h"

#include "sfw/rest/Data/XObjectBase.h"

#include <Poco/StringTokenizer.h>

#include <algorithm>

namespace Wexa {
namespace Command {

namespace {

// The members that survive when an object is reduced to a mere reference.
bool isIdentityMember(const std::string& name)
{
    return name == "id" || name == "name" || name == "uri";
}

Poco::JSON::Object::Ptr expandedObject(const Poco::JSON::Object& source, int level);
Poco::JSON::Array::Ptr expandedArray(const Poco::JSON::Array& source, int level);

// The member values of `object` replaced by expanded copies; the object is
// the caller's own, its nested objects and arrays may be shared.
void expandOwnObject(Poco::JSON::Object& object, int level)
{
    // The names are collected up front because the loop removes and replaces members of the same
    // object.
    std::vector<std::string> names;
    object.getNames(names);
    for (const std::string& name : names) {
        // Below level 0 nothing is opened any more. With level 1,
        // {"a":{"id":2,"b":{"id":3,"x":4}}} opens "a" at level 0 and "b" at level -1, which leaves
        // {"id":3} for "b".
        if (level < 0) {
            if (!isIdentityMember(name)) {
                object.remove(name);
            }
            continue;
        }
        const Poco::Dynamic::Var value = object.get(name);
        if (const auto nested = sfw_rest::objectOf(value)) {
            object.set(name, expandedObject(*nested, level - 1));
        } else if (const auto nestedArray = sfw_rest::arrayOf(value)) {
            object.set(name, expandedArray(*nestedArray, level - 1));
        }
    }
}

Poco::JSON::Object::Ptr expandedObject(const Poco::JSON::Object& source, int level)
{
    // Without this copy the removal would reach into data that others may still hold.
    Poco::JSON::Object::Ptr copy = sfw_rest::shallowCopy(source);
    expandOwnObject(*copy, level);
    return copy;
}

// Arrays of objects are expanded element by element; an array whose first
// element is no object, and any non-object element, stays as it is.
Poco::JSON::Array::Ptr expandedArray(const Poco::JSON::Array& source, int level)
{
    if (source.size() == 0 || !sfw_rest::objectOf(source.get(0))) {
        return sfw_rest::shallowCopy(source);
    }
    Poco::JSON::Array::Ptr copy = new Poco::JSON::Array;
    for (const auto& element : source) {
        if (const auto object = sfw_rest::objectOf(element)) {
            // Elements get the level unchanged: the step down was already taken for the member
            // holding the array, so an array costs no extra level.
            copy->add(expandedObject(*object, level));
        } else {
            copy->add(element);
        }
    }
    return copy;
}

}  // namespace

LevelExpansion::LevelExpansion(const std::string& value)
{
    int64_t level = 0;
    // Only 0 to 3 is accepted. Anything else marks the parameter invalid and leaves m_level at its
    // initial value.
    if (sfw_rest::parseQueryInteger(value, level) && level >= 0 && level <= 3) {
        m_level = static_cast<uint32_t>(level);
    } else {
        m_valid = false;
    }
}

Poco::JSON::Object::Ptr LevelExpansion::apply(const Data::XObjectBase& object) const
{
    return object.toJSON(static_cast<int>(m_level));
}

void LevelExpansion::apply(Poco::JSON::Object& object) const
{
    expandOwnObject(object, static_cast<int>(m_level));
}

PropertyExpansion::PropertyExpansion(const std::string& value)
{
    // Blanks around names and empty entries vanish, so " a, ,b" yields "a" and "b".
    const Poco::StringTokenizer tokens(value, ",",
                                       Poco::StringTokenizer::TOK_IGNORE_EMPTY | Poco::StringTokenizer::TOK_TRIM);
    m_fieldsExpansion.assign(tokens.begin(), tokens.end());
}

Poco::JSON::Object::Ptr PropertyExpansion::apply(const Data::XObjectBase& object) const
{
    return object.toJSON(m_fieldsExpansion);
}

// The object's own members all stay; the list only decides how its nested ones look. With "a"
// listed, "a" keeps all its members and its own nested objects shrink to identity members, while
// an unlisted "b" shrinks to them at once. Plain values are not touched.
void PropertyExpansion::apply(Poco::JSON::Object& object) const
{
    std::vector<std::string> names;
    object.getNames(names);
    for (const std::string& name : names) {
        const int level =
            std::find(m_fieldsExpansion.begin(), m_fieldsExpansion.end(), name) != m_fieldsExpansion.end() ? 0 : -1;
        const Poco::Dynamic::Var value = object.get(name);
        if (const auto nested = sfw_rest::objectOf(value)) {
            object.set(name, expandedObject(*nested, level));
        } else if (const auto nestedArray = sfw_rest::arrayOf(value)) {
            object.set(name, expandedArray(*nestedArray, level));
        }
    }
}

}  // namespace Command
}  // namespace Wexa
