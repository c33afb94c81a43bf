/*
 * Decides whether a text or number satisfies a filter value, either as a "%" pattern or as one of
 * several comma-separated alternatives, and recognises objects that are references. The list tests
 * split the parameter, read each piece where a number is needed and stop at the first match. Real
 * patterns are brought to the common text form and then go through the text pattern test.
 */
#include "query/value_match.h"

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/util/string_util.h"
#include "wexa/util/numeric.h"

namespace wexa::query {
namespace {

// Stream extraction in the classic locale: blanks skipped, the number ends
// at the first character that cannot continue it. False when nothing could
// be read or the number is out of range.
bool ReadLeadingInteger(const std::string& text, long& value)
{
    std::istringstream in(text);
    // Under a global locale with digit grouping, the separators could be read as part of the
    // number.
    in.imbue(std::locale::classic());
    in >> value;
    // Reading "12" to its end sets only the end-of-file flag, so fail() is the test and not
    // good(). An out-of-range number does set the fail flag.
    return !in.fail();
}

bool ReadLeadingReal(const std::string& text, long double& value)
{
    try {
        value = wexa::util::StringToNumeric<long double>(text, wexa::util::NumericSystem::kDecimal);
    } catch (const std::exception&) {
        // A failed conversion arrives as an exception and becomes a plain false, as in
        // ReadLeadingInteger.
        return false;
    }
    return true;
}

} // namespace

bool MatchesPattern(const std::string& text, const std::string& pattern)
{
    const std::size_t size = pattern.size();
    if (size == 0 || pattern == "%" || pattern == "%%") {
        return true;
    }
    // A "%" elsewhere is an ordinary character: "a%b" matches only the text "a%b".
    const bool leading = pattern.front() == '%';
    const bool trailing = pattern.back() == '%';
    if (leading && trailing) {
        return text.find(pattern.substr(1, size - 2)) != std::string::npos;
    }
    if (leading) {
        const std::string suffix = pattern.substr(1);
        // The size test must come first: for a text shorter than the suffix the subtraction would
        // wrap, and compare would throw.
        return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    if (trailing) {
        return text.size() >= size - 1 && text.compare(0, size - 1, pattern, 0, size - 1) == 0;
    }
    return text == pattern;
}

bool MatchesTextList(const Parameter& parameter, const std::string& text)
{
    for (const auto& alternative : ara::rest::util::StringUtil::Explode(parameter.Value(), ",")) {
        if (alternative == text) {
            return true;
        }
    }
    return false;
}

bool MatchesIntegerList(const Parameter& parameter, long value)
{
    for (const auto& alternative : ara::rest::util::StringUtil::Explode(parameter.Value(), ",")) {
        long read = 0;
        if (!ReadLeadingInteger(alternative, read)) {
            // Order matters here: "5,x,7" matches 5 but not 7, because the unreadable x ends the
            // test.
            return false;
        }
        if (read == value) {
            return true;
        }
    }
    return false;
}

bool MatchesRealList(const Parameter& parameter, long double value)
{
    for (const auto& alternative : ara::rest::util::StringUtil::Explode(parameter.Value(), ",")) {
        long double read = 0;
        if (!ReadLeadingReal(alternative, read)) {
            return false;
        }
        if (RealsEqual(read, value)) {
            return true;
        }
    }
    return false;
}

std::string IntegerText(long value) { return std::to_string(value); }

std::string RealText(long double value) { return wexa::util::RealToString(value); }

bool MatchesRealPattern(long double value, const std::string& pattern)
{
    return MatchesPattern(RealText(value), wexa::util::RealToString(pattern));
}

bool RealsEqual(long double a, long double b)
{
    const double x = static_cast<double>(a);
    const double y = static_cast<double>(b);
    if (x == y) {
        return true; // also equal infinities, which the difference below is not
    }
    // -inf would make the tolerance infinite and equal every number.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return false;
    }
    // The tolerance scales with the numbers: about 2.2e-16 at 1.0, and zero at 0, which therefore
    // equals only itself. fmin goes by sign, so for two negative numbers the one of larger
    // magnitude sets it.
    return std::fabs(x - y) <= std::fabs(std::fmin(x, y)) * std::numeric_limits<double>::epsilon();
}

bool IsReferenceObject(const ara::rest::ogm::Object& object)
{
    return object.HasField("id") && object.HasField("name") && object.HasField("uri");
}

bool HoldsReferenceObject(const ara::rest::ogm::Array& array)
{
    for (const auto& element : array) {
        // Entries may be empty, and the cast is valid only once the type is known to be an object.
        if (element && element->GetType() == ara::rest::ogm::kObject &&
            IsReferenceObject(static_cast<const ara::rest::ogm::Object&>(*element))) {
            return true;
        }
    }
    return false;
}

} // namespace wexa::query
