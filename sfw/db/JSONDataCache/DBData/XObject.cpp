/*
 * Holds one object's attribute values as a list that is searched by name, and copies or swaps
 * whole objects. Null entries in the list are tolerated and skipped.
 */
#include "sfw/db/JSONDataCache/DBData/XObject.h"

namespace Wexa {
namespace DBData {

XObject::XObject(const Element::Ptr& element) : element(element) {}

XObject::~XObject() = default;

AttributeValuePtr XObject::getValue(const std::string& name) const
{
    for (const AttributeValuePtr& value : attributeValues) {
        if (!value.isNull() && value->getName() == name) {
            return value;
        }
    }
    return AttributeValuePtr();
}

void XObject::removeValue(const std::string& name)
{
    for (AttributeValuePtr& value : attributeValues) {
        if (!value.isNull() && value->getName() == name) {
            // The entry stays in the list with its definition, so getValue still finds the name
            // afterwards.
            value->clear();
        }
    }
}

void XObject::copyFrom(const XObject& other, bool includeVals)
{
    if (&other == this) {
        return;
    }
    // Assigning through the base reference copies the table entry part alone; the remaining
    // members follow one by one.
    aDBTableEntry& row = *this;
    row = other;
    setName(other.getName());
    setId(other.getId());
    element = other.element;

    // The new list is built aside, so the old one stays whole until every copy is made.
    AttributeValueList values;
    values.reserve(other.attributeValues.size());
    for (const AttributeValuePtr& source : other.attributeValues) {
        if (source.isNull()) {
            continue;
        }
        AttributeValuePtr copy = new AttributeValue(getDBID(), source->getAttribute(), source->getDBID());
        // Without includeVals the copies carry definition and database id but no value.
        if (includeVals) {
            // An array gets a vector of its own: no copy shares the
            // source's vector.
            copy->setValue(AttributeValue::unshared(source->getValue()), false);
        }
        values.push_back(std::move(copy));
    }
    attributeValues.swap(values);
}

void XObject::swap(XObject& other) noexcept
{
    swapIdentity(other);
    std::swap(element, other.element);
    attributeValues.swap(other.attributeValues);
}

}  // namespace DBData
}  // namespace Wexa
