// The checks of converted values against an attribute's constraint.

#include "sfw/db/JSONDataCache/DBData/Attribute.h"
#include "sfw/db/JSONDataCache/DBData/ConstraintEnum.h"
#include "sfw/db/JSONDataCache/DBData/ConstraintFormat.h"
#include "sfw/db/JSONDataCache/DBData/ConstraintOneOf.h"
#include "sfw/db/JSONDataCache/DBData/ConstraintResolution.h"

#include "DbLog.h"

#include "sfw/rest/Command/UrlPath.h"

#include <Poco/Exception.h>
#include <Poco/RegularExpression.h>

#include <string>

namespace Wexa {

namespace {

// Ties a constraint's type tag to its C++ class. Callers test getType() first, so a failed cast
// means that tag and class disagree. That throws instead of returning false, which keeps it apart
// from a value that was merely refused. The returned reference is the caller's own constraint and
// lives no longer than it.
template <class C>
const C& constraintAs(const DBData::aConstraint& constraint)
{
    const C* typed = dynamic_cast<const C*>(&constraint);
    if (typed == nullptr) {
        throw Poco::BugcheckException("constraint type does not match class");
    }
    return *typed;
}

std::string constraintTypeNumber(const DBData::aConstraint& constraint)
{
    return std::to_string(static_cast<Poco::UInt32>(constraint.getType()));
}

}  // namespace

// The one body of the integer and number checks.
template <class N>
bool checkNumericValue(N& value, const DBData::aConstraint& constraint)
{
    // The tag is tested before the cast because constraintAs throws on a mismatch. An enum
    // constraint on a number therefore ends in an error line and false, not in an exception.
    if (constraint.getType() != DBData::ConstraintType_Resolution) {
        SFW_DB_ERROR("Unsupported constraint type " + constraintTypeNumber(constraint) + " for numeric attribute type");
        return false;
    }
    // The value travels as the caller's own variable, by non-const reference, so any change
    // checkValue makes to it reaches the caller.
    return constraintAs<DBData::ConstraintResolution>(constraint).checkValue(value);
}

namespace DBData {

// A value outside the constraint gives a debug line and a constraint type that strings don't
// support gives an error line. Both return false, so only the log tells them apart.
bool Attribute::checkAttributeStringValue(const String& value, const aConstraint& constraint)
{
    switch (constraint.getType()) {
    case ConstraintType_Enum: {
        const auto& values = constraintAs<ConstraintEnum>(constraint).getEnumValues();
        if (values.count(value) != 0) {
            return true;
        }
        SFW_DB_DEBUG("checkAttributeStringValue: unknown enum value '" + value + "'");
        return false;
    }
    case ConstraintType_Format: {
        const std::string& format = constraintAs<ConstraintFormat>(constraint).getFormat();
        // The first match must cover the whole text; no options, so an
        // empty text can match.
        if (Poco::RegularExpression::match(value, format)) {
            return true;
        }
        SFW_DB_DEBUG("checkAttributeStringValue: '" + value + "' doesn't match format " + format);
        return false;
    }
    default:
        SFW_DB_ERROR("Unsupported constraint type " + constraintTypeNumber(constraint) + " for string attribute");
        return false;
    }
}

bool Attribute::checkAttributeIntegerValue(Integer& value, const aConstraint& constraint)
{
    return checkNumericValue(value, constraint);
}

bool Attribute::checkAttributeIntegerValue(IntegerUnsigned& value, const aConstraint& constraint)
{
    return checkNumericValue(value, constraint);
}

bool Attribute::checkAttributeNumberValue(Number& value, const aConstraint& constraint)
{
    return checkNumericValue(value, constraint);
}

// Unlike the string and numeric checks, a tag that disagrees with the class returns false here and
// doesn't throw.
bool Attribute::checkAttributeObjectRefValue(const ObjectRef& value, const aConstraint& constraint)
{
    if (constraint.getType() != ConstraintType_OneOf) {
        SFW_DB_ERROR("Unhandled constraint type for object references " + constraintTypeNumber(constraint));
        return false;
    }
    const auto* oneOf = dynamic_cast<const ConstraintOneOf*>(&constraint);
    if (oneOf == nullptr) {
        SFW_DB_ERROR("Invalid constraint type for object references!");
        return false;
    }
    // The reference is read as a URL path, of which checkUrlPath compares only service and
    // resource, ignoring case. Which element the path names has no influence on the result.
    if (oneOf->checkUrlPath(Wexa::Command::UrlPath(value))) {
        return true;
    }
    SFW_DB_DEBUG("Object reference '" + value.toString() + "' is not allowed");
    return false;
}

}  // namespace DBData
}  // namespace Wexa
