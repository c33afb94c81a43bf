/*
 * Decides whether a value, held as JSON or as a typed attribute, fits at least one entry of a
 * comma-separated search text. The base class splits the text and prepares a pattern for each
 * entry, and the derived classes walk the value down to plain text or a number. One of them looks
 * into whole objects, the other knows a nested object just by its id. Both count levels while
 * descending and give up at level 2, which also ends cycles between referenced objects.
 */
#include "sfw/rest/Command/Query/ValueSearch.h"

#include "../JsonText.h"
#include "../RestLog.h"

#include "sfw/rest/Data/AttributeValue.h"
#include "sfw/rest/Data/XObjectBase.h"

#include <Poco/NumberParser.h>
#include <Poco/StringTokenizer.h>

#include <cmath>

namespace Wexa {
namespace Command {

namespace {

bool holdsContainer(const Poco::Dynamic::Var& value)
{
    return sfw_rest::objectOf(value) || sfw_rest::arrayOf(value);
}

// The object a reference value refers to; a missing one is an error.
const Data::XObjectBase& referencedObject(const Data::AttributeValueBase& value)
{
    // The cast gives null for a value of another type, so a wrong type and an unset reference end
    // in the same exception.
    const auto* reference = dynamic_cast<const Data::AttributeValueObjectBase*>(&value);
    const Data::XObjectBase* object = reference != nullptr ? reference->getObject() : nullptr;
    if (object == nullptr) {
        SFW_REST_LOG(Poco::Message::PRIO_ERROR,
                     "Invalid argument: Attribute value can not be converted to XObjectBase");
        throw Poco::InvalidArgumentException("Attribute value can not be converted to XObjectBase");
    }
    return *object;
}

// A value of another type yields an empty list, so the loops of the callers simply do not run.
std::vector<const Data::AttributeValueBase*> elementsOf(const Data::AttributeValueBase& value)
{
    const auto* array = dynamic_cast<const Data::AttributeValueArrayBase*>(&value);
    return array != nullptr ? array->getValueArray() : std::vector<const Data::AttributeValueBase*>{};
}

}  // namespace

AbstractValueSearch::AbstractValueSearch(const std::string& queryValue)
    : m_queryValue(queryValue), m_searchValues(splitValues(queryValue))
{
    // Both vectors must keep the same order and length, since match() uses one index for the two.
    m_patterns.reserve(m_searchValues.size());
    for (const std::string& value : m_searchValues) {
        m_patterns.emplace_back(value);
    }
}

std::vector<std::string> AbstractValueSearch::splitValues(const std::string& queryValue)
{
    // Blank entries vanish after trimming: " a, ,b" gives "a" and "b". A text of commas alone
    // leaves no search value, and match() then finds nothing.
    const Poco::StringTokenizer tokens(queryValue, ",",
                                       Poco::StringTokenizer::TOK_IGNORE_EMPTY | Poco::StringTokenizer::TOK_TRIM);
    return {tokens.begin(), tokens.end()};
}

// One hit is enough. Empty text never matches: the pattern branch refuses it outright, and no
// search value is empty in the exact branch.
bool AbstractValueSearch::match(const std::string& text) const
{
    for (size_t i = 0; i < m_searchValues.size(); ++i) {
        if (m_pattern ? !text.empty() && m_patterns[i].matches(text) : m_searchValues[i] == text) {
            return true;
        }
    }
    return false;
}

AnyValueSearch::AnyValueSearch(const std::string& queryValue) : AbstractValueSearch(queryValue)
{
    usePattern();
}

// Starting at level 0, the members of an object are tested at level 1, and whatever lies inside
// those members reaches level 2 and is ignored.
bool AnyValueSearch::matchImpl(const Poco::Dynamic::Var& value, int level) const
{
    if (level >= 2) {
        return false;
    }
    if (const auto object = sfw_rest::objectOf(value)) {
        for (const auto& member : *object) {
            if (matchImpl(member.second, level + 1)) {
                return true;
            }
        }
        return false;
    }
    if (const auto array = sfw_rest::arrayOf(value)) {
        for (const auto& element : *array) {
            // An object in an array keeps the array's level, so a list of objects is searched as
            // deeply as a single object. Other elements go one level down.
            if (matchImpl(element, sfw_rest::objectOf(element) ? level : level + 1)) {
                return true;
            }
        }
        return false;
    }
    return match(sfw_rest::textOf(value));
}

bool AnyValueSearch::matchImpl(const Data::AttributeValueBase& value, int level) const
{
    if (level >= 2) {
        return false;
    }
    if (value.isArray()) {
        for (const Data::AttributeValueBase* element : elementsOf(value)) {
            // The same level rule as for JSON arrays: references stay on the level of their array.
            // Null elements are skipped.
            if (element != nullptr && matchImpl(*element, element->isXObjReference() ? level : level + 1)) {
                return true;
            }
        }
        return false;
    }
    if (value.isXObjReference()) {
        for (const auto& [name, attribute] : referencedObject(value).getAttributes()) {
            if (attribute && attribute->getValueBase() != nullptr && matchImpl(*attribute->getValueBase(), level + 1)) {
                return true;
            }
        }
        return false;
    }
    // What is left is neither array nor reference, so the JSON overload finishes the work on the
    // same level.
    return matchImpl(value.asGeneric(), level);
}

AttributeValueSearch::AttributeValueSearch(const std::string& attributeName, const std::string& queryValue)
    : AbstractValueSearch(queryValue), m_attributeName(attributeName)
{
    // A single wildcard entry switches the whole list to patterns, and matchPrimitive() then
    // compares numbers as text too.
    for (const std::string& value : getSearchValues()) {
        if (Util::WildcardPattern::isWildcardSearch(value)) {
            usePattern();
        }
    }
}

bool AttributeValueSearch::matchImpl(const Poco::Dynamic::Var& value, int level) const
{
    if (level >= 2) {
        return false;
    }
    // An object counts by its id alone. One without an id never matches, whatever its other
    // members hold.
    if (const auto object = sfw_rest::objectOf(value)) {
        const std::string id = sfw_rest::idTextOf(*object);
        return !id.empty() && match(id);
    }
    if (const auto array = sfw_rest::arrayOf(value)) {
        for (const auto& element : *array) {
            // Here each element costs a level, objects included. From level 0, [[5]] is not found
            // by "5": the inner array is at level 1, its element at level 2.
            if (matchImpl(element, level + 1)) {
                return true;
            }
        }
        return false;
    }
    return matchPrimitive(value);
}

bool AttributeValueSearch::matchImpl(const Data::AttributeValueBase& value, int level) const
{
    if (level >= 2) {
        return false;
    }
    if (value.isArray()) {
        for (const Data::AttributeValueBase* element : elementsOf(value)) {
            if (element != nullptr && matchImpl(*element, level + 1)) {
                return true;
            }
        }
        return false;
    }
    if (value.isXObjReference()) {
        return match(referencedObject(value).getId().toString());
    }
    return matchPrimitive(value.asGeneric());
}

bool AttributeValueSearch::matchPrimitive(const Poco::Dynamic::Var& value) const
{
    // Only fractional number types take this branch. Integers and booleans are compared as text
    // below, and so is everything once patterns are in use.
    if (!value.isEmpty() && !value.isString() && !value.isInteger() && !value.isBoolean() && value.isNumeric() &&
        !hasPattern()) {
        // Comparing by value lets "1.50" find 1.5, although the texts differ. The tolerance is
        // absolute and does not grow with the numbers.
        const double number = value.convert<double>();
        for (const std::string& text : getSearchValues()) {
            double searched = 0.0;
            if (!Poco::NumberParser::tryParseFloat(text, searched, '.', ',')) {
                searched = 0.0;
            }
            if (std::fabs(number - searched) <= 2.220446049250313e-16) {
                return true;
            }
        }
        return false;
    }
    return !holdsContainer(value) && match(sfw_rest::textOf(value));
}

}  // namespace Command
}  // namespace Wexa
