#pragma once

// The user's preferred order of date fields and clock (12 or 24 hours).

#include <cstdint>
#include <string>

#include "wexa/format/value.h"

namespace wexa::format {

class DateFormat : public Value {
public:
    static constexpr const char* re = "^ddmmyyyy|mmddyyyy|yyyymmdd$";

    enum class Format : std::uint32_t {
        DayMonthYear = 0,
        MonthDayYear = 1,
        YearMonthDay = 2,
    };

    DateFormat();
    explicit DateFormat(const std::string& text);
    explicit DateFormat(Format format);

    using Value::SetValue;
    void SetValue(Format format);
    // The format's text; a value outside the table its decimal digits.
    static std::string ToString(Format format);

    bool IsDayMonthYear() const;
    bool IsMonthDayYear() const;
    bool IsYearMonthDay() const;
};

class TimeFormat : public Value {
public:
    static constexpr const char* re = "^12h|24h$";

    enum class Format : std::uint32_t {
        TwelveHour = 0,
        TwentyFourHour = 1,
    };

    TimeFormat();
    explicit TimeFormat(const std::string& text);
    explicit TimeFormat(Format format);

    using Value::SetValue;
    void SetValue(Format format);
    static std::string ToString(Format format);

    bool Is12h() const;
    bool Is24h() const;
};

} // namespace wexa::format
