#ifndef SFW_DATA_DATA_BASE_PROPERTYVALUESTRING_H
#define SFW_DATA_DATA_BASE_PROPERTYVALUESTRING_H

// Text values checked against the pattern of their format, the fixed-format
// and custom-pattern variants, and enumerated texts.

#include "sfw/data/Data/Base/PropertyValue.h"

#include <Poco/SharedPtr.h>

#include <set>
#include <string>
#include <vector>

namespace Wexa {
namespace Data {
namespace Base {

extern const std::string REGEX_DATE;
extern const std::string REGEX_TIME;
extern const std::string REGEX_FORMAT_DATE;
extern const std::string REGEX_FORMAT_TIME;
extern const std::string REGEX_FORMAT_DATE_TIME;
extern const std::string REGEX_FORMAT_LANGUAGE;
extern const std::string REGEX_FORMAT_SERVICECATEGORY;
extern const std::string REGEX_FORMAT_VERSION_NUMBER;
extern const std::string REGEX_FORMAT_ANY;
extern const std::string REGEX_FORMAT_POINT_2D;
extern const std::string REGEX_FORMAT_RECTANGLE_2D;

class PropertyValueString : public PropertyValue<std::string> {
public:
    enum FormatType {
        STRING_FORMAT_TEXT = 0,
        STRING_FORMAT_DATE = 1,
        STRING_FORMAT_TIME = 2,
        STRING_FORMAT_DATETIME = 3,
        STRING_FORMAT_LANGUAGE = 4,
        STRING_FORMAT_SERVICECATEGORY = 5,
        STRING_FORMAT_VERSION = 6,
        STRING_FORMAT_CUSTOM = 7,
        STRING_POINT_2D = 8,
        STRING_RECTANGLE_2D = 9
    };

    static const std::string UNDEFINED_VALUE;

    explicit PropertyValueString(FormatType format = STRING_FORMAT_TEXT);
    // The text is not checked against the format.
    PropertyValueString(const std::string& text, FormatType format = STRING_FORMAT_TEXT);
    PropertyValueString(const PropertyValueString&) = default;
    PropertyValueString& operator=(const PropertyValueString&) = default;

    FormatType getFormatType() const { return m_formatType; }
    // Custom format only. An empty pattern accepts every text; a pattern the
    // stored text fails is not installed. A pattern that does not compile
    // throws Poco::RegularExpressionException.
    bool setCustomFormat(const std::string& pattern);

    bool isValidValue(const std::string& text) const override;
    bool setValueFromString(const std::string& text) override { return setValue(text); }
    Poco::Dynamic::Var getGenericValue() const override { return m_value; }
    std::string toString() const override { return m_value; }

protected:
    bool parseString(const std::string& text, std::string& out) const override
    {
        out = text;
        return true;
    }

    FormatType m_formatType;
    Poco::SharedPtr<Poco::RegularExpression> m_formatCheck;
};

template <PropertyValueString::FormatType F>
class PropertyValueFormatedString : public PropertyValueString {
public:
    PropertyValueFormatedString() : PropertyValueString(F) {}
    explicit PropertyValueFormatedString(const std::string& text) : PropertyValueString(text, F) {}
    PropertyValueFormatedString(const PropertyValueFormatedString&) = default;
    PropertyValueFormatedString& operator=(const PropertyValueFormatedString&) = default;
};

class PropertyValueCustomString : public PropertyValueFormatedString<PropertyValueString::STRING_FORMAT_CUSTOM> {
public:
    PropertyValueCustomString() = default;
    explicit PropertyValueCustomString(const std::string& text)
        : PropertyValueFormatedString<STRING_FORMAT_CUSTOM>(text)
    {
    }
    // A text the pattern refuses leaves the value with ".*", as a failed
    // setCustomFormat does.
    PropertyValueCustomString(const std::string& text, const std::string& pattern)
        : PropertyValueFormatedString<STRING_FORMAT_CUSTOM>(text)
    {
        setCustomFormat(pattern);
    }
};

class PropertyValueEnum : public PropertyValueString {
public:
    using EnumValues = std::vector<std::string>;
    using EnumValueSet = std::set<std::string>;

    // The text is the first allowed value, or empty for an empty list.
    explicit PropertyValueEnum(const EnumValues& values);
    // Throws Poco::AssertionViolationException for a text outside a
    // non-empty list.
    PropertyValueEnum(const std::string& text, const EnumValues& values);
    PropertyValueEnum(const PropertyValueEnum&) = default;
    PropertyValueEnum& operator=(const PropertyValueEnum&) = default;

    bool isValidValue(const std::string& text) const override;
    void setEnumValues(const EnumValues& values);
    void addEnumValue(const std::string& text) { m_enumValues.insert(text); }

private:
    EnumValueSet m_enumValues;
};

}  // namespace Base
}  // namespace Data
}  // namespace Wexa

#endif
