/*
 * Turns six calendar and clock numbers, or a text such as P0001-02-03T04:05:06, into one
 * normalised length of time, kept both as fields and as canonical text. The text form is taken
 * apart into numbers and passed to the six-number SetValue, and the single-field setters call that
 * same method with the other five fields as they stand. Carrying, the limit on years and the print
 * therefore sit in one place, and a setter may change larger fields too.
 */
#include "wexa/format/duration.h"

#include <stdexcept>

#include "ara/rest/util/string_util.h"
#include "wexa/format/date_time.h"

namespace wexa::format {

Duration::Duration(unsigned short years, unsigned char months, unsigned char days, unsigned char hours,
                   unsigned char minutes, unsigned char seconds)
    : Value(re)
{
    SetValue(years, months, days, hours, minutes, seconds);
}

Duration::Duration(const std::string& text) : Value(re)
{
    Duration::SetValue(text);
}

// Carried in wide numbers, so that a field at its top (255 minutes) passes
// all of its overflow on instead of wrapping in its own width.
void Duration::SetValue(unsigned short years, unsigned char months, unsigned char days, unsigned char hours,
                        unsigned char minutes, unsigned char seconds)
{
    std::uint64_t s = seconds;
    std::uint64_t mi = minutes + s / 60;
    s %= 60;
    // Each unit is cut down only after its overflow is taken: 125 minutes on 23 hours give 25
    // hours and 5 minutes, then one more day and hour 1.
    std::uint64_t h = hours + mi / 60;
    mi %= 60;
    std::uint64_t d = days + h / 24;
    h %= 24;
    // A month counts as 31 days here, so 31 days become one month and zero days.
    std::uint64_t mo = months + d / 31;
    d %= 31;
    const std::uint64_t y = years + mo / 12;
    mo %= 12;
    // Checked before the first field is assigned, so a refused length leaves the old one whole;
    // 9999 years with 12 months carry to 10000 and are refused.
    if (y > 9999) {
        throw std::invalid_argument("Years cannot exceed 9999");
    }
    m_years = static_cast<std::uint16_t>(y);
    m_months = static_cast<std::uint8_t>(mo);
    m_days = static_cast<std::uint8_t>(d);
    m_hours = static_cast<std::uint8_t>(h);
    m_minutes = static_cast<std::uint8_t>(mi);
    m_seconds = static_cast<std::uint8_t>(s);
    Value::SetValue("P" + Date::PaddZeros(m_years, 4) + "-" + Date::PaddZeros(m_months, 2) + "-" +
                    Date::PaddZeros(m_days, 2) + "T" + Date::PaddZeros(m_hours, 2) + ":" +
                    Date::PaddZeros(m_minutes, 2) + ":" + Date::PaddZeros(m_seconds, 2));
}

void Duration::SetValue(const std::string& text)
{
    Validate(text);
    if (text.empty()) {
        return;
    }
    // The third date piece still carries the time, as in 03T04:05:06; std::stoul stops at the T
    // and yields 3.
    const auto date = ara::rest::util::StringUtil::Explode(text.substr(1), "-");
    const auto time = ara::rest::util::StringUtil::Explode(text.substr(text.find('T') + 1), ":");
    SetValue(static_cast<unsigned short>(std::stoul(date.at(0))), static_cast<unsigned char>(std::stoul(date.at(1))),
             static_cast<unsigned char>(std::stoul(date.at(2))), static_cast<unsigned char>(std::stoul(time.at(0))),
             static_cast<unsigned char>(std::stoul(time.at(1))), static_cast<unsigned char>(std::stoul(time.at(2))));
}

void Duration::SetYears(unsigned short years) { SetValue(years, m_months, m_days, m_hours, m_minutes, m_seconds); }

void Duration::SetMonths(unsigned char months) { SetValue(m_years, months, m_days, m_hours, m_minutes, m_seconds); }

void Duration::SetDays(unsigned char days) { SetValue(m_years, m_months, days, m_hours, m_minutes, m_seconds); }

void Duration::SetHours(unsigned char hours) { SetValue(m_years, m_months, m_days, hours, m_minutes, m_seconds); }

void Duration::SetMinutes(unsigned char minutes) { SetValue(m_years, m_months, m_days, m_hours, minutes, m_seconds); }

void Duration::SetSeconds(unsigned char seconds) { SetValue(m_years, m_months, m_days, m_hours, m_minutes, seconds); }

} // namespace wexa::format
