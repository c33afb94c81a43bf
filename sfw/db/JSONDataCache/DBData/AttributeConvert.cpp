// The conversions of values to the native representation of an attribute
// type. Each leaves an empty value as it is and either replaces the value
// or throws Poco::RuntimeException, after an error line, with the value
// unchanged.

#include "sfw/db/JSONDataCache/DBData/Attribute.h"
#include "sfw/db/JSONDataCache/DBData/XObject.h"

#include "DbLog.h"
#include "NumberText.h"

#include "sfw/rest/Command/UrlPath.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/NumberFormatter.h>
#include <Poco/String.h>

#include <cmath>
#include <exception>
#include <string>

namespace Wexa {

namespace {

// A value a client or the host's bus data gave, refused with the exception
// its caller answers: a debug line, as they send as often as they like.
[[noreturn]] void failAttributeConversion(const std::string& text)
{
    SFW_DB_DEBUG(text);
    throw Poco::RuntimeException(text);
}

// These overloads let the type of `out` choose the parser, so that convertTo can stay a single
// template.
bool parseNumberText(const std::string& text, Poco::Int64& out)
{
    return sfw_db::parseInt64(text, out);
}
bool parseNumberText(const std::string& text, Poco::UInt64& out)
{
    return sfw_db::parseUInt64(text, out);
}
bool parseNumberText(const std::string& text, double& out)
{
    return sfw_db::parseDouble(text, out);
}

// The pointer is never read, its type alone selects the overload. Both 64-bit overloads take
// integers only, so a double is refused for an integer attribute even when it is whole: 3.0 is
// neither an integer nor a string and ends in "with wrong value".
bool isTakenAsNumber(const Poco::Dynamic::Var& var, Poco::Int64*)
{
    return var.isInteger();
}
bool isTakenAsNumber(const Poco::Dynamic::Var& var, Poco::UInt64*)
{
    return var.isInteger();
}
bool isTakenAsNumber(const Poco::Dynamic::Var& var, double*)
{
    return var.isInteger() || var.isNumeric();
}

// The integer overloads accept everything because range errors already surface during conversion.
// Only double has values to refuse, namely NaN and the infinities.
bool isAcceptableNumber(Poco::Int64)
{
    return true;
}
bool isAcceptableNumber(Poco::UInt64)
{
    return true;
}
bool isAcceptableNumber(double value)
{
    return std::isfinite(value);
}

}  // namespace

// The one body of the three numeric conversions.
template <class N>
void convertTo(Poco::Dynamic::Var& var, const std::string& typeText)
{
    // A value that is already of type N is left untouched, but a double still has to be finite.
    // Without that test a NaN already stored as double would slip through, as this path returns
    // before the check at the end.
    if (var.isEmpty() || var.type() == typeid(N)) {
        if (!var.isEmpty() && !isAcceptableNumber(var.extract<N>())) {
            failAttributeConversion("Attribute::setValue trying to set " + typeText + " type with wrong value");
        }
        return;
    }
    const std::string head = "Attribute::setValue trying to set " + typeText + " type";
    N result{};
    if (isTakenAsNumber(var, static_cast<N*>(nullptr))) {
        try {
            // Poco's conversion checks the range: -1 for an unsigned attribute, or 2^63 for a
            // signed one, throws here instead of wrapping around.
            result = var.convert<N>();
        } catch (const Poco::Exception& e) {
            SFW_DB_DEBUG(head + " failed converting: invalid (" + e.message() + ")");
            throw Poco::RuntimeException(head + " failed converting: invalid");
        } catch (const std::exception& e) {
            SFW_DB_DEBUG(head + " failed converting: invalid (" + e.what() + ")");
            throw Poco::RuntimeException(head + " failed converting: invalid");
        }
    } else if (var.isString()) {
        if (!parseNumberText(var.convert<std::string>(), result)) {
            failAttributeConversion(head + " failed converting: parsing failed");
        }
    } else {
        failAttributeConversion(head + " with wrong value");
    }
    // Repeats the finite check on the converted result, since the one at the top sees only a var
    // that already held N.
    if (!isAcceptableNumber(result)) {
        failAttributeConversion(head + " with wrong value");
    }
    // The caller's var is written only here, after every check, so a throw further up leaves it as
    // it was.
    var = result;
}

namespace DBData {

void Attribute::convertValue(AttributeType type, Poco::Dynamic::Var& var)
{
    switch (type) {
    case AttrType_String:
        convertToString(var);
        return;
    case AttrType_Integer:
        convertToInteger(var);
        return;
    case AttrType_Number:
        convertToNumber(var);
        return;
    case AttrType_Boolean:
        convertToBoolean(var);
        return;
    case AttrType_Object:
        convertToObjectRef(var);
        return;
    case AttrType_IntegerUnsigned:
        convertToIntegerUnsigned(var);
        return;
    }
    // Each handled type returns from the switch, so this point is reached only by a type number
    // outside the listed cases.
    SFW_DB_ERROR("unknown attribute type " + std::to_string(static_cast<Poco::UInt32>(type)));
    throw Poco::RuntimeException("unknown attribute type");
}

void Attribute::convertToInteger(Poco::Dynamic::Var& var)
{
    convertTo<Integer>(var, "64bit integer");
}

void Attribute::convertToIntegerUnsigned(Poco::Dynamic::Var& var)
{
    convertTo<IntegerUnsigned>(var, "64bit unsigned integer");
}

void Attribute::convertToNumber(Poco::Dynamic::Var& var)
{
    convertTo<Number>(var, "double");
}

// Takes a bool, an integer or a text. Any integer other than zero is true, -1 included, while a
// double is refused.
void Attribute::convertToBoolean(Poco::Dynamic::Var& var)
{
    if (var.isEmpty() || var.type() == typeid(bool)) {
        return;
    }
    const std::string failure = "Attribute::setValue trying to set boolean type with wrong value";
    if (var.isInteger()) {
        bool result = false;
        try {
            // The signedness picks the 64-bit type to read through. An unsigned value such as 2^63
            // doesn't fit Int64 and would throw if it were read as signed.
            result = var.isSigned() ? var.convert<Poco::Int64>() != 0 : var.convert<Poco::UInt64>() != 0;
        } catch (const Poco::Exception&) {
            failAttributeConversion(failure);
        }
        var = result;
        return;
    }
    if (!var.isString()) {
        failAttributeConversion(failure);
    }
    const std::string text = var.convert<std::string>();
    Poco::Int64 number = 0;
    bool result = false;
    // Numeric text is tried before the words, so "0" gives false and "2" gives true. Other text is
    // trimmed and lower-cased: " Yes " becomes "yes" and gives true, while "maybe" matches no word
    // and throws.
    if (sfw_db::parseInt64(text, number)) {
        result = number != 0;
    } else {
        const std::string word = Poco::toLower(Poco::trim(text));
        if (word == "true" || word == "yes" || word == "on") {
            result = true;
        } else if (word == "false" || word == "no" || word == "off") {
            result = false;
        } else {
            failAttributeConversion(failure);
        }
    }
    var = result;
}

void Attribute::convertToString(Poco::Dynamic::Var& var)
{
    if (var.isEmpty() || var.type() == typeid(std::string)) {
        return;
    }
    std::string text;
    // Booleans are handled before numbers so that they become "true" or "false" and not a digit.
    if (var.isBoolean()) {
        text = var.extract<bool>() ? "true" : "false";
    } else if (var.isString()) {
        text = var.convert<std::string>();
    } else if (var.isNumeric()) {
        try {
            // Integers are formatted from a 64-bit integer and not through double, which can't
            // hold every integer above 2^53: 9007199254740993 would come out as a neighbouring
            // number.
            if (var.isInteger()) {
                text = var.isSigned() ? Poco::NumberFormatter::format(var.convert<Poco::Int64>())
                                      : Poco::NumberFormatter::format(var.convert<Poco::UInt64>());
            } else {
                text = Poco::NumberFormatter::format(var.convert<double>());
            }
        } catch (const Poco::Exception&) {
            throw Poco::RuntimeException("Attribute::setValue trying to set string type failed converting: invalid");
        }
    } else {
        failAttributeConversion("Attribute::setValue trying to set string type with wrong value");
    }
    var = text;
}

namespace {

[[noreturn]] void failMissingReferenceUri()
{
    SFW_DB_DEBUG("Missing 'uri' attribute in object reference!");
    throw Poco::RuntimeException("Attribute::setValue trying to set object reference type without 'uri' attribute");
}

}  // namespace

// Reduces each accepted form, an object with a "uri" member, a Poco::URI or a text, to one URI and
// then validates it in a single place. The result held by var is a Poco::URI.
void Attribute::convertToObjectRef(Poco::Dynamic::Var& var)
{
    if (var.isEmpty()) {
        return;
    }
    Poco::URI uri;
    std::string text;
    bool haveUri = false;
    if (var.type() == typeid(XObject::Ptr)) {
        const XObject::Ptr& object = var.extract<XObject::Ptr>();
        // A null object pointer takes the same way out as an object without "uri", so it is never
        // dereferenced.
        const AttributeValuePtr uriValue = object.isNull() ? AttributeValuePtr() : object->getValue("uri");
        if (uriValue.isNull()) {
            failMissingReferenceUri();
        }
        text = uriValue->getValue().convert<std::string>();
    } else if (var.type() == typeid(Poco::JSON::Object::Ptr)) {
        const Poco::JSON::Object::Ptr& object = var.extract<Poco::JSON::Object::Ptr>();
        if (object.isNull() || !object->has("uri")) {
            failMissingReferenceUri();
        }
        text = object->get("uri").convert<std::string>();
    } else if (var.type() == typeid(Poco::URI)) {
        uri = var.extract<Poco::URI>();
        // Marks that `uri` is already filled. Without the flag the empty `text` would be parsed
        // over it below.
        haveUri = true;
    } else if (var.isString()) {
        text = var.convert<std::string>();
    } else {
        failAttributeConversion("Attribute::setValue trying to set object reference type with unhandled value type");
    }

    bool valid = false;
    // Malformed text makes Poco::URI throw a SyntaxException. Catching it leaves `valid` false, so
    // bad syntax and a well-formed URI of the wrong kind both end in the same RuntimeException.
    try {
        if (!haveUri) {
            uri = Poco::URI(text);
        }
        const Wexa::Command::UrlPath path(uri);
        // Being a valid path isn't enough: its characteristic must be SERVICE_RESOURCE_ELEMENT. A
        // value that came in as Poco::URI goes through this test too, so no source form bypasses
        // it.
        valid = path.isValid() && path.getCharacteristic() == Wexa::Command::UrlPath::SERVICE_RESOURCE_ELEMENT;
    } catch (const Poco::SyntaxException& e) {
        SFW_DB_DEBUG("Invalid URI value for object reference: " + e.displayText());
    }
    if (!valid) {
        SFW_DB_DEBUG("Invalid URI value for object reference");
        throw Poco::RuntimeException("Attribute::setValue trying to set object reference type with invalid value");
    }
    var = uri;
}

}  // namespace DBData
}  // namespace Wexa
