#ifndef SFW_DB_DBDATA_ATTRIBUTE_H
#define SFW_DB_DBDATA_ATTRIBUTE_H

// The column definition of an element type (name, type, array flag,
// constraints) and the rules every value written into the service database
// goes through: conversion in place to the type's native representation,
// then the check against the first constraint.
//
// Numbers are read strictly: a text for an integer must be an integer as a
// whole ("12.9", "1,5" and "42abc" are refused), no thousands separators,
// and NaN or an infinity is no number. Conversions throw
// Poco::RuntimeException (after an error line); the checks answer false.

#include "sfw/db/JSONDataCache/DBData/aConstraint.h"
#include "sfw/db/JSONDataCache/DBData/aDBTableEntry.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/SharedPtr.h>
#include <Poco/Types.h>
#include <Poco/URI.h>

#include <string>
#include <vector>

namespace Wexa {
namespace DBData {

class Element;

enum AttributeType : Poco::UInt32 {
    AttrType_String = 0,
    AttrType_Integer = 1,
    AttrType_Number = 2,
    AttrType_Boolean = 3,
    AttrType_Object = 4,  // a reference to another object
    AttrType_IntegerUnsigned = 5
};

class Attribute : public aDBTableEntry {
public:
    using Ptr = Poco::SharedPtr<Attribute>;
    using String = std::string;
    using Integer = Poco::Int64;
    using IntegerUnsigned = Poco::UInt64;
    using Number = double;
    using ObjectRef = Poco::URI;
    using Constraints = std::vector<Poco::SharedPtr<aConstraint>>;

    Attribute(const std::string& name, const AttributeType& type, bool isArray);
    // The element type is not kept.
    Attribute(const std::string& name, const Poco::SharedPtr<Element>& element, const AttributeType& type, bool isArray);
    ~Attribute() override;

    const std::string& getName() const { return name; }
    void setName(const std::string& value) { name = value; }
    AttributeType getType() const { return type; }
    void setType(AttributeType value) { type = value; }
    bool isArray() const { return isArrayAttribute; }
    void setIsArray(bool value) { isArrayAttribute = value; }
    const Constraints& getConstraints() const { return constraints; }
    void setConstraints(const Constraints& list) { constraints = list; }
    void setConstraints(Constraints&& list) { constraints = std::move(list); }

    // Type, array flag and name; constraints are not compared.
    bool operator==(const Attribute& other) const;

    void convertValue(Poco::Dynamic::Var& value) const;
    // Converts in place and checks against the first constraint.
    bool checkAttributeValueContent(Poco::Dynamic::Var& value, bool allowNullValue) const;

    // "name", "id" and "uri": the reference form of an object.
    static bool isDefaultAttribute(const std::string& name);

    // Leave an empty value untouched; anything else becomes the native type
    // or the call throws Poco::RuntimeException with the value unchanged.
    static void convertValue(AttributeType type, Poco::Dynamic::Var& var);
    static void convertToString(Poco::Dynamic::Var& var);
    static void convertToInteger(Poco::Dynamic::Var& var);
    static void convertToIntegerUnsigned(Poco::Dynamic::Var& var);
    static void convertToNumber(Poco::Dynamic::Var& var);
    static void convertToBoolean(Poco::Dynamic::Var& var);
    // A Poco::URI whose path names service, resource and element, from a URI,
    // its text, a JSON object's "uri" member or a stored object's "uri" value.
    static void convertToObjectRef(Poco::Dynamic::Var& var);

    // An object reference is only checked (on a copy), never converted here.
    static bool checkAttributeValueContent(AttributeType type, Poco::Dynamic::Var& value, const aConstraint* aconst,
                                           bool allowNullValue);

    static bool checkAttributeStringValue(const String& value, const aConstraint& constraint);
    static bool checkAttributeIntegerValue(Integer& value, const aConstraint& constraint);
    static bool checkAttributeIntegerValue(IntegerUnsigned& value, const aConstraint& constraint);
    static bool checkAttributeNumberValue(Number& value, const aConstraint& constraint);
    static bool checkAttributeObjectRefValue(const ObjectRef& value, const aConstraint& constraint);

private:
    std::string name;
    std::string description;
    AttributeType type;
    Constraints constraints;
    bool isArrayAttribute;
};

}  // namespace DBData
}  // namespace Wexa

#endif
