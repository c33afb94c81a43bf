// Comparison of stored values with a four-valued result; empty values order
// after every value, arrays compare element by element when their lengths
// agree.

#include "sfw/db/JSONDataCache/DBData/AttributeValue.h"

#include "DbLog.h"

#include <Poco/URI.h>

#include <cmath>
#include <string>

namespace Wexa {

namespace {

using Wexa::Util::CompareHelper;
using Wexa::Util::CompareResult;

template <class N>
CompareResult compareNative(const N& left, const N& right)
{
    return CompareHelper::compare(left, right);
}

// Preferred over the template for double. A NaN on either side counts as equal to whatever it
// meets, so NaN against 5 gives EQUAL.
CompareResult compareNative(const double& left, const double& right)
{
    if (std::isnan(left) || std::isnan(right)) {
        return Wexa::Util::EQUAL;
    }
    return CompareHelper::compare(left, right);
}

}  // namespace

// N has to be the native type that convertValue produces for `type`, otherwise mixed input ends in
// UNKNOWN after conversion. Array elements go through this same function one by one, so the rules
// for empty values hold inside arrays as well.
template <class N>
CompareResult compare(DBData::AttributeType type, const Poco::Dynamic::Var& left, const Poco::Dynamic::Var& right)
{
    using ValueArrayPtr = DBData::AttributeValue::ValueArrayPtr;
    if (left.isEmpty() || right.isEmpty()) {
        if (left.isEmpty() && right.isEmpty()) {
            return Wexa::Util::EQUAL;
        }
        // With exactly one side empty the other one comes first: empty against 5 is GREATER, 5
        // against empty is LESS.
        return left.isEmpty() ? Wexa::Util::GREATER : Wexa::Util::LESS;
    }
    if (&left == &right) {
        return Wexa::Util::EQUAL;
    }
    const bool leftArray = left.type() == typeid(ValueArrayPtr);
    const bool rightArray = right.type() == typeid(ValueArrayPtr);
    if (leftArray || rightArray) {
        if (leftArray != rightArray) {
            SFW_DB_DEBUG("DBData::AttributeValue: Can not compare single value with array of values");
            return Wexa::Util::UNKNOWN;
        }
        const ValueArrayPtr& a = left.extract<ValueArrayPtr>();
        const ValueArrayPtr& b = right.extract<ValueArrayPtr>();
        CompareResult result = CompareHelper::checkPointer(a, b);
        // UNKNOWN from checkPointer means that the pointers alone decide nothing. If the lengths
        // differ as well, say 2 and 3 elements, it stays the final result.
        if (result == Wexa::Util::UNKNOWN && a->size() == b->size()) {
            result = Wexa::Util::EQUAL;
            // Stops at the first pair that isn't equal: for 1, 2, 9 against 1, 3, 0 the result is
            // that of 2 against 3, and the last pair is never looked at.
            for (size_t i = 0; i < a->size() && result == Wexa::Util::EQUAL; ++i) {
                result = compare<N>(type, (*a)[i], (*b)[i]);
            }
        }
        return result;
    }
    if (left.type() == typeid(N) && right.type() == typeid(N)) {
        return compareNative(left.extract<N>(), right.extract<N>());
    }
    // Only mixed types get here, such as the text "12" against the integer 12. Copies are
    // converted so that comparing never alters a stored value. Text that can't be converted makes
    // convertValue throw, so the caller gets an exception and not UNKNOWN.
    Poco::Dynamic::Var leftCopy = left;
    Poco::Dynamic::Var rightCopy = right;
    DBData::Attribute::convertValue(type, leftCopy);
    DBData::Attribute::convertValue(type, rightCopy);
    if (leftCopy.type() != typeid(N) || rightCopy.type() != typeid(N)) {
        return Wexa::Util::UNKNOWN;
    }
    return compareNative(leftCopy.extract<N>(), rightCopy.extract<N>());
}

namespace DBData {

CompareResult AttributeValue::compareValues(AttributeType type, const Poco::Dynamic::Var& left,
                                            const Poco::Dynamic::Var& right)
{
    switch (type) {
    case AttrType_String:
        return compare<Attribute::String>(type, left, right);
    case AttrType_Integer:
        return compare<Attribute::Integer>(type, left, right);
    case AttrType_Number:
        return compare<Attribute::Number>(type, left, right);
    case AttrType_Boolean:
        return compare<bool>(type, left, right);
    case AttrType_Object:
        return compare<Attribute::ObjectRef>(type, left, right);
    case AttrType_IntegerUnsigned:
        return compare<Attribute::IntegerUnsigned>(type, left, right);
    }
    SFW_DB_ERROR("compareValues: unexpected attribute type " + std::to_string(static_cast<Poco::UInt32>(type)));
    return Wexa::Util::UNKNOWN;
}

CompareResult AttributeValue::compareValue(const Poco::Dynamic::Var& other) const
{
    return compareValues(getType(), value, other);
}

bool AttributeValue::operator==(const AttributeValue& other) const
{
    // The same attribute object is recognised by its address, which saves the comparison of the
    // two attributes.
    if (attribute.get() != other.attribute.get() && !(*attribute == *other.attribute)) {
        return false;
    }
    // UNKNOWN counts as not equal, so a single value never equals an array.
    return compareValue(other.value) == Wexa::Util::EQUAL;
}

}  // namespace DBData
}  // namespace Wexa
