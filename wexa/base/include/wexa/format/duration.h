#pragma once

// wexa::format::Duration: years to seconds in the fixed-width text
// P0001-02-03T04:05:06. Overflow carries upwards without loss (60 seconds
// make a minute, 60 minutes an hour, 24 hours a day, 31 days a month, 12
// months a year); more than 9999 years are refused and change nothing.

#include <cstdint>
#include <string>

#include "wexa/format/value.h"

namespace wexa::format {

class Duration : public Value {
public:
    static constexpr const char* re = R"(^P\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}$)";

    Duration(unsigned short years, unsigned char months, unsigned char days, unsigned char hours,
             unsigned char minutes, unsigned char seconds);
    explicit Duration(const std::string& text);

    unsigned short GetYears() const { return m_years; }
    unsigned char GetMonths() const { return m_months; }
    unsigned char GetDays() const { return m_days; }
    unsigned char GetHours() const { return m_hours; }
    unsigned char GetMinutes() const { return m_minutes; }
    unsigned char GetSeconds() const { return m_seconds; }
    void SetYears(unsigned short years);
    void SetMonths(unsigned char months);
    void SetDays(unsigned char days);
    void SetHours(unsigned char hours);
    void SetMinutes(unsigned char minutes);
    void SetSeconds(unsigned char seconds);
    // Throws "Years cannot exceed 9999" once carried.
    void SetValue(unsigned short years, unsigned char months, unsigned char days, unsigned char hours,
                  unsigned char minutes, unsigned char seconds);
    // Stores the canonical print of the carried fields.
    void SetValue(const std::string& text) override;

private:
    std::uint16_t m_years = 0;
    std::uint8_t m_months = 0;
    std::uint8_t m_days = 0;
    std::uint8_t m_hours = 0;
    std::uint8_t m_minutes = 0;
    std::uint8_t m_seconds = 0;
};

} // namespace wexa::format
