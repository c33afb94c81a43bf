#include "wexa/format/date_format.h"

#include "formats/enum_table.h"

namespace wexa::format {
namespace {

const detail::Enum_table<DateFormat::Format>::Entry date_format_entries[] = {
    {DateFormat::Format::DayMonthYear, "ddmmyyyy"},
    {DateFormat::Format::MonthDayYear, "mmddyyyy"},
    {DateFormat::Format::YearMonthDay, "yyyymmdd"},
};

const detail::Enum_table<TimeFormat::Format>::Entry time_format_entries[] = {
    {TimeFormat::Format::TwelveHour, "12h"},
    {TimeFormat::Format::TwentyFourHour, "24h"},
};

} // namespace

DateFormat::DateFormat() : Value(re) {}

DateFormat::DateFormat(const std::string& text) : Value(text, re) {}

DateFormat::DateFormat(Format format) : Value(re)
{
    SetValue(format);
}

void DateFormat::SetValue(Format format) { Value::SetValue(ToString(format)); }

std::string DateFormat::ToString(Format format)
{
    static const detail::Enum_table<Format> table(date_format_entries);
    return table.TextOrNumber(format);
}

bool DateFormat::IsDayMonthYear() const { return GetValue() == ToString(Format::DayMonthYear); }

bool DateFormat::IsMonthDayYear() const { return GetValue() == ToString(Format::MonthDayYear); }

bool DateFormat::IsYearMonthDay() const { return GetValue() == ToString(Format::YearMonthDay); }

TimeFormat::TimeFormat() : Value(re) {}

TimeFormat::TimeFormat(const std::string& text) : Value(text, re) {}

TimeFormat::TimeFormat(Format format) : Value(re)
{
    SetValue(format);
}

void TimeFormat::SetValue(Format format) { Value::SetValue(ToString(format)); }

std::string TimeFormat::ToString(Format format)
{
    static const detail::Enum_table<Format> table(time_format_entries);
    return table.TextOrNumber(format);
}

bool TimeFormat::Is12h() const { return GetValue() == ToString(Format::TwelveHour); }

bool TimeFormat::Is24h() const { return GetValue() == ToString(Format::TwentyFourHour); }

} // namespace wexa::format
