/*
 * Compares attributes and decides whether a dynamic value fits one. The member overloads pass the
 * attribute's own type, and for the check its first constraint, to static versions that do the
 * work. The static check converts a copy and swaps it into the caller's value only on success, so
 * a rejected value stays as it was. Poco exceptions raised during the check are logged at debug
 * level and become a false result.
 */
#include "sfw/db/JSONDataCache/DBData/Attribute.h"

#include "DbLog.h"

#include <Poco/Exception.h>

namespace Wexa {
namespace DBData {

Attribute::Attribute(const std::string& name, const AttributeType& type, bool isArray)
    : name(name), type(type), isArrayAttribute(isArray)
{
}

Attribute::Attribute(const std::string& name, const Poco::SharedPtr<Element>&, const AttributeType& type, bool isArray)
    : Attribute(name, type, isArray)
{
}

Attribute::~Attribute() = default;

// Constraints are not compared, so two attributes that differ only there are equal.
bool Attribute::operator==(const Attribute& other) const
{
    return type == other.type && isArrayAttribute == other.isArrayAttribute && name == other.name;
}

// Nothing is caught here, so a failed conversion throws to the caller, whereas the content check
// turns it into false.
void Attribute::convertValue(Poco::Dynamic::Var& value) const
{
    convertValue(type, value);
}

bool Attribute::checkAttributeValueContent(Poco::Dynamic::Var& value, bool allowNullValue) const
{
    // Only the front constraint takes part; a null pointer tells the static check to skip
    // constraint testing.
    const aConstraint* first = constraints.empty() ? nullptr : constraints.front().get();
    return checkAttributeValueContent(type, value, first, allowNullValue);
}

bool Attribute::isDefaultAttribute(const std::string& name)
{
    return name == "name" || name == "id" || name == "uri";
}

namespace {

// The check gets the number by reference and may adjust it, so the result is written back: if it
// turned 42 into 40 and accepted it, value would hold 40. The extract call throws unless value
// holds exactly an N.
template <class N, class Check>
bool checkNumberInPlace(Poco::Dynamic::Var& value, const aConstraint& constraint, Check check)
{
    N native = value.extract<N>();
    if (!check(native, constraint)) {
        return false;
    }
    value = native;
    return true;
}

}  // namespace

bool Attribute::checkAttributeValueContent(AttributeType type, Poco::Dynamic::Var& value, const aConstraint* aconst,
                                           bool allowNullValue)
{
    // An allowed null passes before type or constraint is looked at, and stays empty. An empty
    // string does not count as null.
    if (value.isEmpty()) {
        if (allowNullValue) {
            return true;
        }
        SFW_DB_DEBUG("Null value is not allowed.");
        return false;
    }
    if (type == AttrType_Object) {
        if (aconst == nullptr) {
            return true;
        }
        try {
            // The reference is built only for the test; the caller keeps the object in its
            // original form even on success.
            Poco::Dynamic::Var copy = value;
            convertToObjectRef(copy);
            return checkAttributeObjectRefValue(copy.extract<ObjectRef>(), *aconst);
        } catch (const Poco::Exception& e) {
            SFW_DB_DEBUG("Attribute check has failed: " + e.displayText());
            return false;
        }
    }

    Poco::Dynamic::Var converted = value;
    try {
        convertValue(type, converted);
    } catch (const Poco::Exception& e) {
        SFW_DB_DEBUG("Attribute::checkAttributeValueContent: Failed to convert value - " + e.displayText());
        return false;
    }
    if (aconst == nullptr) {
        value.swap(converted);
        return true;
    }
    try {
        bool passed = false;
        switch (type) {
        case AttrType_String:
            passed = checkAttributeStringValue(converted.extract<String>(), *aconst);
            break;
        case AttrType_Integer:
            passed = checkNumberInPlace<Integer>(converted, *aconst, [](Integer& v, const aConstraint& c) {
                return checkAttributeIntegerValue(v, c);
            });
            break;
        case AttrType_IntegerUnsigned:
            passed = checkNumberInPlace<IntegerUnsigned>(converted, *aconst,
                                                         [](IntegerUnsigned& v, const aConstraint& c) {
                                                             return checkAttributeIntegerValue(v, c);
                                                         });
            break;
        case AttrType_Number:
            passed = checkNumberInPlace<Number>(converted, *aconst, [](Number& v, const aConstraint& c) {
                return checkAttributeNumberValue(v, c);
            });
            break;
        // Other types have no constraint test here and pass once converted.
        default:
            passed = true;
            break;
        }
        if (passed) {
            value.swap(converted);
        }
        return passed;
    } catch (const Poco::Exception& e) {
        SFW_DB_DEBUG("Attribute check has failed: " + e.displayText());
        return false;
    }
}

}  // namespace DBData
}  // namespace Wexa
