#include "sfw/data/Data/Base/PropertyValues.h"

#include "DataLog.h"

#include <Poco/Exception.h>
#include <Poco/NumberFormatter.h>
#include <Poco/NumberParser.h>
#include <Poco/UUIDGenerator.h>

namespace Wexa {
namespace Data {
namespace Base {

Poco::Dynamic::Var PropertyValueBase::toJSON(int) const
{
    return getGenericValue();
}

std::string PropertyValueBase::toString() const
{
    return getGenericValue().convert<std::string>();
}

std::string PropertyValueBase::getValueType() const
{
    return "unspecified type";
}

bool matchesWhole(const Poco::RegularExpression& regex, const std::string& text)
{
    return !text.empty() && regex.match(text, 0);
}

bool matchesWhole(const Util::WildcardPattern& pattern, const std::string& text)
{
    return !text.empty() && pattern.matches(text);
}

bool PropertyValueBoolean::parseString(const std::string& text, bool& out) const
{
    if (text == "true") {
        out = true;
        return true;
    }
    if (text == "false") {
        out = false;
        return true;
    }
    return false;
}

template class PropertyValueNumberBase<int64_t>;

template <>
bool PropertyValueNumberBase<int64_t>::setValue(const int64_t& value)
{
    if (m_resolution.isNull()) {
        return PropertyValue<int64_t>::setValue(value);
    }
    const int64_t r = m_resolution.value();
    if (r <= 0) {
        return PropertyValue<int64_t>::setValue(value);
    }
    const int64_t rem = value % r;
    // Magnitudes in unsigned arithmetic, so that the extremes do not overflow.
    const uint64_t mag = rem < 0 ? static_cast<uint64_t>(-(rem + 1)) + 1 : static_cast<uint64_t>(rem);
    uint64_t rounded = static_cast<uint64_t>(value);
    if (rem != 0 && mag >= static_cast<uint64_t>(r / 2)) {
        const uint64_t step = static_cast<uint64_t>(r) - mag;
        if (value >= 0) {
            if (static_cast<uint64_t>(value) + step > static_cast<uint64_t>(INT64_MAX)) {
                return false;
            }
            rounded += step;
        } else {
            if (static_cast<uint64_t>(-(value + 1)) + 1 + step > static_cast<uint64_t>(INT64_MAX) + 1) {
                return false;
            }
            rounded -= step;
        }
    } else if (value >= 0) {
        rounded -= mag;
    } else {
        rounded += mag;
    }
    return PropertyValue<int64_t>::setValue(static_cast<int64_t>(rounded));
}

template <>
std::string PropertyValueNumberBase<int64_t>::toString() const
{
    return Poco::NumberFormatter::format(static_cast<Poco::Int64>(m_value));
}

template <>
bool PropertyValueNumberBase<int64_t>::parseString(const std::string& text, int64_t& out) const
{
    // The parser takes a lone sign for 0; a number has a digit.
    if (text.find_first_of("0123456789") == std::string::npos) {
        return false;
    }
    Poco::Int64 parsed = 0;
    if (!Poco::NumberParser::tryParse64(text, parsed, ',')) {
        return false;
    }
    out = parsed;
    return true;
}

PropertyValueUuid::PropertyValueUuid() : PropertyValue<Poco::UUID>(Poco::UUIDGenerator().createRandom()) {}

bool PropertyValueUuid::parseString(const std::string& text, Poco::UUID& out) const
{
    // Only the canonical form: upper-case digits or text behind the 36
    // characters would make a second name for one id.
    Poco::UUID parsed;
    if (!parsed.tryParse(text) || parsed.toString() != text) {
        return false;
    }
    out = parsed;
    return true;
}

std::vector<std::string> PropertyValueUri::getPathSegments() const
{
    std::vector<std::string> segments;
    m_value.getPathSegments(segments);
    return segments;
}

bool PropertyValueUri::parseString(const std::string& text, Poco::URI& out) const
{
    try {
        out = text;
        return true;
    } catch (const Poco::SyntaxException& e) {
        // A value a client sent: refused with its request's result.
        SFW_DATA_LOG(Poco::Message::PRIO_DEBUG, "Failed to parse value for PropertyValueUri: " + e.displayText());
        return false;
    }
}

}  // namespace Base
}  // namespace Data
}  // namespace Wexa
