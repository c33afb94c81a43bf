// Bounds and rounding of numeric attribute values. Bounds are compared in
// long double, which holds every signed and unsigned 64-bit integer and
// every double exactly, so a bound beyond an integer type's range simply
// limits nothing. Rounding never leaves the value's type: where rounding up
// would overflow, the value is rounded towards zero instead.

#include "sfw/db/JSONDataCache/DBData/ConstraintResolution.h"

#include "DbLog.h"
#include "NumberText.h"

#include <Poco/Exception.h>
#include <Poco/NumberFormatter.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace Wexa {

namespace {

long double readResolutionBound(const Poco::Dynamic::Var& bound)
{
    if (bound.isEmpty()) {
        throw Poco::InvalidAccessException("Can not convert empty value.");
    }
    if (bound.isInteger()) {
        return bound.isSigned() ? static_cast<long double>(bound.convert<Poco::Int64>())
                                : static_cast<long double>(bound.convert<Poco::UInt64>());
    }
    if (bound.isNumeric()) {
        const double value = bound.convert<double>();
        if (std::isnan(value)) {
            throw Poco::InvalidArgumentException("bound is no number");
        }
        return value;
    }
    if (bound.isString()) {
        const std::string text = bound.convert<std::string>();
        Poco::Int64 signedValue = 0;
        Poco::UInt64 unsignedValue = 0;
        double doubleValue = 0;
        if (sfw_db::parseInt64(text, signedValue)) {
            return static_cast<long double>(signedValue);
        }
        if (sfw_db::parseUInt64(text, unsignedValue)) {
            return static_cast<long double>(unsignedValue);
        }
        if (sfw_db::parseDouble(text, doubleValue)) {
            return doubleValue;
        }
        throw Poco::SyntaxException("bound is no number", text);
    }
    throw Poco::BadCastException("bound is no number");
}

std::string boundText(const Poco::Dynamic::Var& bound)
{
    try {
        return bound.convert<std::string>();
    } catch (const Poco::Exception&) {
        return "?";
    }
}

bool withinResolutionBounds(long double value, const std::string& valueText, const DBData::ConstraintResolution& c)
{
    const long double minimum = readResolutionBound(c.getMinimum());
    const long double maximum = readResolutionBound(c.getMaximum());
    if (minimum <= value && value <= maximum) {
        return true;
    }
    SFW_DB_DEBUG("Value " + valueText + " not between " + boundText(c.getMinimum()) + " and " +
                 boundText(c.getMaximum()) + ".");
    return false;
}

// Rounds a magnitude to the nearest multiple of `step`, half-way up; down
// when up would pass `limit`.
Poco::UInt64 roundMagnitude(Poco::UInt64 magnitude, Poco::UInt64 step, Poco::UInt64 limit)
{
    const Poco::UInt64 remainder = magnitude % step;
    const Poco::UInt64 down = magnitude - remainder;
    if (remainder < (step >> 1) || remainder == 0) {
        return down;
    }
    const Poco::UInt64 room = limit - down;
    return room >= step ? down + step : down;
}

}  // namespace

// The one body of the two integer checks.
template <class N>
bool checkIntegerValue(N& value, const DBData::ConstraintResolution& constraint)
{
    // Bounds first, so that one that cannot be read refuses before the value
    // is touched.
    readResolutionBound(constraint.getMinimum());
    readResolutionBound(constraint.getMaximum());
    if (!constraint.getResolution().isEmpty()) {
        const N step = constraint.getResolution().convert<N>();
        if (step > 1) {
            const auto ustep = static_cast<Poco::UInt64>(step);
            if constexpr (std::numeric_limits<N>::is_signed) {
                const bool negative = value < 0;
                const Poco::UInt64 magnitude =
                    negative ? static_cast<Poco::UInt64>(-(value + 1)) + 1 : static_cast<Poco::UInt64>(value);
                const Poco::UInt64 limit = negative ? static_cast<Poco::UInt64>(std::numeric_limits<N>::max()) + 1
                                                    : static_cast<Poco::UInt64>(std::numeric_limits<N>::max());
                const Poco::UInt64 rounded = roundMagnitude(magnitude, ustep, limit);
                if (negative) {
                    value = rounded == limit ? std::numeric_limits<N>::min() : -static_cast<N>(rounded);
                } else {
                    value = static_cast<N>(rounded);
                }
            } else {
                value = roundMagnitude(value, ustep, std::numeric_limits<N>::max());
            }
        }
    }
    return withinResolutionBounds(static_cast<long double>(value), Poco::NumberFormatter::format(value), constraint);
}

namespace DBData {

ConstraintResolution::ConstraintResolution()
    : aConstraint(ConstraintType_Resolution),
      m_maximum(std::numeric_limits<double>::max()),
      m_minimum(-std::numeric_limits<double>::max())
{
}

bool ConstraintResolution::checkValue(Integer& value) const
{
    return checkIntegerValue(value, *this);
}

bool ConstraintResolution::checkValue(IntegerUnsigned& value) const
{
    return checkIntegerValue(value, *this);
}

bool ConstraintResolution::checkValue(double& value) const
{
    readResolutionBound(m_minimum);
    readResolutionBound(m_maximum);
    if (std::isnan(value)) {
        SFW_DB_DEBUG("Value nan is no number.");
        return false;
    }
    if (!m_resolution.isEmpty()) {
        const double step = m_resolution.convert<double>();
        if (!(step > 0)) {
            throw Poco::BugcheckException("invalid resolution");
        }
        const double factor = 1.0 / step;
        const double scaled = value * factor;
        // Beyond 2^52 steps a double holds no fraction of a step any more.
        if (std::isfinite(scaled) && std::fabs(scaled) < 4503599627370496.0) {
            const double rounded = std::round(scaled) / factor;
            if (std::isfinite(rounded)) {
                value = rounded;
            }
        }
    }
    std::ostringstream text;
    text << value;
    return withinResolutionBounds(value, text.str(), *this);
}

}  // namespace DBData
}  // namespace Wexa
