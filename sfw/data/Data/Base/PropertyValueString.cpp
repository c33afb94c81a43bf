#include "sfw/data/Data/Base/PropertyValueString.h"

#include <Poco/Exception.h>

namespace Wexa {
namespace Data {
namespace Base {

const std::string REGEX_DATE = "[0-9]{4}-([0][1-9]|[1][0-2])-([0][1-9]|[12][0-9]|3[01])";
const std::string REGEX_TIME = "\\d{2}:\\d{2}:\\d{2}(\\.\\d{3})?((Z|(\\+|\\-)\\d{2}:\\d{2}))";
const std::string REGEX_FORMAT_DATE = "^" + REGEX_DATE + "$";
const std::string REGEX_FORMAT_TIME = "^" + REGEX_TIME + "$";
const std::string REGEX_FORMAT_DATE_TIME = "^" + REGEX_DATE + "T" + REGEX_TIME + "$";
const std::string REGEX_FORMAT_LANGUAGE = "^([a-z]{2})(-[a-z]+)?$";
const std::string REGEX_FORMAT_SERVICECATEGORY =
    "^addresses|auth|car|cdn|charging|ev|search|hybrid|map(rendering)?|inputdevices|media(library)?|mixer|"
    "navigation|communication|system|radio|speech|swdl$";
const std::string REGEX_FORMAT_VERSION_NUMBER = "^v?\\d+(\\.\\d+)?(\\.\\d+)?";
const std::string REGEX_FORMAT_ANY = ".*";
const std::string REGEX_FORMAT_POINT_2D = "^\\d{6};\\d{6}$";
const std::string REGEX_FORMAT_RECTANGLE_2D = "^\\d{6};\\d{6};\\d{6};\\d{6}$";

const std::string PropertyValueString::UNDEFINED_VALUE = "<undefined>";

namespace {

Poco::SharedPtr<Poco::RegularExpression> compile(const std::string& pattern)
{
    return new Poco::RegularExpression(pattern, 0, true);
}

Poco::SharedPtr<Poco::RegularExpression> formatPattern(PropertyValueString::FormatType format)
{
    switch (format) {
    case PropertyValueString::STRING_FORMAT_DATE:
        return compile(REGEX_FORMAT_DATE);
    case PropertyValueString::STRING_FORMAT_TIME:
        return compile(REGEX_FORMAT_TIME);
    case PropertyValueString::STRING_FORMAT_DATETIME:
        return compile(REGEX_FORMAT_DATE_TIME);
    case PropertyValueString::STRING_FORMAT_LANGUAGE:
        return compile(REGEX_FORMAT_LANGUAGE);
    case PropertyValueString::STRING_FORMAT_SERVICECATEGORY:
        return compile(REGEX_FORMAT_SERVICECATEGORY);
    case PropertyValueString::STRING_FORMAT_VERSION:
        return compile(REGEX_FORMAT_VERSION_NUMBER);
    case PropertyValueString::STRING_FORMAT_CUSTOM:
        return compile(REGEX_FORMAT_ANY);
    case PropertyValueString::STRING_POINT_2D:
        return compile(REGEX_FORMAT_POINT_2D);
    case PropertyValueString::STRING_RECTANGLE_2D:
        return compile(REGEX_FORMAT_RECTANGLE_2D);
    default:
        return nullptr;
    }
}

}  // namespace

PropertyValueString::PropertyValueString(FormatType format)
    : PropertyValue<std::string>(UNDEFINED_VALUE), m_formatType(format), m_formatCheck(formatPattern(format))
{
}

PropertyValueString::PropertyValueString(const std::string& text, FormatType format)
    : PropertyValue<std::string>(text), m_formatType(format), m_formatCheck(formatPattern(format))
{
}

bool PropertyValueString::isValidValue(const std::string& text) const
{
    if (m_formatCheck.isNull()) {
        return true;
    }
    return matchesWhole(*m_formatCheck, text);
}

bool PropertyValueString::setCustomFormat(const std::string& pattern)
{
    if (m_formatType != STRING_FORMAT_CUSTOM) {
        return false;
    }
    if (pattern.empty()) {
        m_formatCheck = nullptr;
        return true;
    }
    Poco::SharedPtr<Poco::RegularExpression> previous = m_formatCheck;
    m_formatCheck = compile(pattern);
    if (!isValidValue(m_value)) {
        m_formatCheck = previous;
        return false;
    }
    return true;
}

PropertyValueEnum::PropertyValueEnum(const EnumValues& values)
    : PropertyValueString(values.empty() ? std::string() : values.front(), STRING_FORMAT_TEXT),
      m_enumValues(values.begin(), values.end())
{
}

PropertyValueEnum::PropertyValueEnum(const std::string& text, const EnumValues& values)
    : PropertyValueString(text, STRING_FORMAT_TEXT), m_enumValues(values.begin(), values.end())
{
    if (!m_enumValues.empty() && m_enumValues.count(text) == 0) {
        throw Poco::AssertionViolationException("Initialising Enum property with invalid value!");
    }
}

bool PropertyValueEnum::isValidValue(const std::string& text) const
{
    return m_enumValues.empty() || m_enumValues.count(text) != 0;
}

void PropertyValueEnum::setEnumValues(const EnumValues& values)
{
    m_enumValues = EnumValueSet(values.begin(), values.end());
    if (!isValidValue(m_value)) {
        m_value = values.front();
    }
}

}  // namespace Base
}  // namespace Data
}  // namespace Wexa
