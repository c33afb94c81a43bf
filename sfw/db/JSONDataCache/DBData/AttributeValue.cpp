/*
 * Stores the value of one attribute and passes new values through that attribute's conversion and
 * check, unless the caller turns type conversion off. Array input may come in four container forms
 * and is rebuilt into a fresh vector held by a shared pointer. Setting works on a copy, so a
 * refused value leaves the stored one in place. Appending changes the vector directly only while
 * nobody else holds it. A refused value is reported as false by the methods that return bool,
 * whereas a missing attribute or a stored non-array in an array attribute throws.
 */
#include "sfw/db/JSONDataCache/DBData/AttributeValue.h"

#include "DbLog.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>

#include <utility>

namespace Wexa {

// Converts and checks every element of a source array into `out`; empty
// elements are dropped with a warning. False at the first element refused.
template <class Source>
bool checkAndConvert(const Source* source, DBData::AttributeValue::ValueArray& out,
                     const DBData::AttributeValue& attrValue)
{
    // A null array pointer inside a non-empty var ends here, so it throws and is not reported as a
    // refused value.
    if (source == nullptr) {
        throw Poco::NullPointerException("Invalid array value");
    }
    out.clear();
    out.reserve(source->size());
    for (const Poco::Dynamic::Var& element : *source) {
        // Dropping shifts the later elements: 1, empty, 3 is stored as two elements, with 3 at
        // index 1.
        if (element.isEmpty()) {
            SFW_DB_DEBUG("Array must not contain null values!");
            continue;
        }
        // The element is copied first and converted in place inside `out`, which leaves the source
        // untouched. After false, `out` still holds the elements so far and the refused one, so
        // the caller has to discard it.
        out.push_back(element);
        if (!attrValue.convertAndCheckValue(out.back())) {
            return false;
        }
    }
    return true;
}

namespace DBData {

AttributeValue::AttributeValue(DbId parentObj, const Attribute::Ptr& attribute, DbId dbid)
    : attribute(attribute), parent(parentObj)
{
    // The other methods use the attribute without a null test and rely on this one.
    if (attribute.isNull()) {
        SFW_DB_ERROR("AttributeValue needs a Attribute!");
        throw Poco::NullPointerException("unset Attribute in AttributeValue");
    }
    setDBID(dbid);
}

AttributeValue::~AttributeValue() = default;

void AttributeValue::convertValue(Poco::Dynamic::Var& var) const
{
    attribute->convertValue(var);
}

bool AttributeValue::convertAndCheckValue(Poco::Dynamic::Var& var) const
{
    return attribute->checkAttributeValueContent(var, false);
}

void AttributeValue::printLogWarn(const std::string& text)
{
    SFW_DB_WARN(text);
}

namespace {

// Matches the held type exactly, with a JSON array or a value vector each accepted by pointer or
// by value. Any other container is refused, even if its elements would convert.
bool convertArraySource(const Poco::Dynamic::Var& var, AttributeValue::ValueArray& out, const AttributeValue& self)
{
    const std::type_info& held = var.type();
    if (held == typeid(Poco::JSON::Array::Ptr)) {
        const auto& array = var.extract<Poco::JSON::Array::Ptr>();
        return checkAndConvert(array.get(), out, self);
    }
    if (held == typeid(Poco::JSON::Array)) {
        return checkAndConvert(&var.extract<Poco::JSON::Array>(), out, self);
    }
    if (held == typeid(AttributeValue::ValueArrayPtr)) {
        const auto& array = var.extract<AttributeValue::ValueArrayPtr>();
        return checkAndConvert(array.get(), out, self);
    }
    if (held == typeid(AttributeValue::ValueArray)) {
        return checkAndConvert(&var.extract<AttributeValue::ValueArray>(), out, self);
    }
    SFW_DB_DEBUG("Trying to set value with invalid type for array attribute");
    return false;
}

}  // namespace

bool AttributeValue::setValue(const Poco::Dynamic::Var& var)
{
    // An empty var clears the value without asking the attribute, for arrays as well as single
    // values, and counts as success.
    if (var.isEmpty()) {
        value.clear();
        return true;
    }
    bool stored = false;
    if (!attribute->isArray()) {
        Poco::Dynamic::Var converted = var;
        if (convertAndCheckValue(converted)) {
            value.swap(converted);
            stored = true;
        }
    } else {
        // Guards against a non-array left behind by the overload that stores without conversion.
        // It throws before any new element is converted.
        if (!value.isEmpty() && value.type() != typeid(ValueArrayPtr)) {
            throw Poco::BadCastException("array attribute " + getName() + " holds no array");
        }
        ValueArrayPtr converted = new ValueArray;
        if (convertArraySource(var, *converted, *this)) {
            // A new vector: whoever holds the old one keeps what it held.
            value = converted;
            stored = true;
        }
    }
    if (!stored) {
        SFW_DB_DEBUG("Failed to set invalid value for attribute " + getName() + " (" +
                     std::to_string(static_cast<Poco::UInt32>(getType())) + ")");
    }
    return stored;
}

void AttributeValue::setValue(const Poco::Dynamic::Var& var, bool typeConversion)
{
    // Stored exactly as given, with neither type nor constraint checked. An array pointer is then
    // shared with the caller's var, which is why appending looks at the reference count.
    if (!typeConversion) {
        value = var;
        return;
    }
    // This overload has no return value, so a refusal becomes an exception.
    if (!setValue(var)) {
        throw Poco::RuntimeException("AttributeValue::setValue: operation failed.");
    }
}

bool AttributeValue::appendArrayValue(const Poco::Dynamic::Var& var, bool typeConversion)
{
    if (!attribute->isArray()) {
        SFW_DB_ERROR("Trying to append value to non-array value " +
                     std::to_string(static_cast<Poco::UInt32>(getType())) + ".");
        return false;
    }
    if (value.isEmpty()) {
        value = ValueArrayPtr(new ValueArray);
    } else if (value.type() != typeid(ValueArrayPtr)) {
        throw Poco::BadCastException("array attribute " + getName() + " holds no array");
    }
    // Converts a copy, as `var` belongs to the caller.
    Poco::Dynamic::Var element = var;
    if (typeConversion && !convertAndCheckValue(element)) {
        return false;
    }
    // Must stay a reference: a copy of the pointer would itself raise the count to 2, and every
    // append would then duplicate the whole vector. It points into `value`, so it can't be used
    // once `value` is assigned anew.
    const ValueArrayPtr& current = value.extract<ValueArrayPtr>();
    if (current.isNull() || current.referenceCount() > 1) {
        // Copy on write: a vector someone else holds stays as it is.
        ValueArrayPtr copy = current.isNull() ? ValueArrayPtr(new ValueArray) : ValueArrayPtr(new ValueArray(*current));
        copy->push_back(std::move(element));
        value = copy;
    } else {
        // Held by this value alone: nobody else sees the append.
        const_cast<ValueArray*>(current.get())->push_back(std::move(element));
    }
    return true;
}

// An empty value gives an empty list and true, even for a non-array attribute, because that test
// comes first.
bool AttributeValue::extractArray(std::vector<std::string>& out) const
{
    out.clear();
    if (value.isEmpty()) {
        return true;
    }
    if (!attribute->isArray()) {
        SFW_DB_WARN("Failed to extract std::vector from non-array attribute value");
        return false;
    }
    try {
        const ValueArrayPtr& array = value.extract<ValueArrayPtr>();
        if (array.isNull()) {
            return true;
        }
        out.reserve(array->size());
        for (const Poco::Dynamic::Var& element : *array) {
            // extract doesn't convert: an element that holds an integer throws BadCastException.
            // The handlers then lead to the clear below, so the caller never sees a partial list.
            out.push_back(element.extract<std::string>());
        }
        return true;
    } catch (const Poco::BadCastException& e) {
        SFW_DB_WARN("Bad cast on array extraction: " + e.displayText());
    } catch (const Poco::InvalidAccessException& e) {
        SFW_DB_WARN("Invalid access on array extraction: " + e.displayText());
    }
    out.clear();
    return false;
}

// Gives an array a vector of its own, so later changes to the result don't reach the stored one.
// Single values and null array pointers come back as a plain copy of the var.
Poco::Dynamic::Var AttributeValue::unshared(const Poco::Dynamic::Var& var)
{
    if (!var.isEmpty() && var.type() == typeid(ValueArrayPtr)) {
        const ValueArrayPtr& array = var.extract<ValueArrayPtr>();
        if (!array.isNull()) {
            return ValueArrayPtr(new ValueArray(*array));
        }
    }
    return var;
}

}  // namespace DBData
}  // namespace Wexa
