#include "wexa/format/date_time.h"

#include <stdexcept>

namespace wexa::format {

std::string Date::PaddZeros(unsigned int number, std::size_t width)
{
    std::string digits = std::to_string(number);
    if (digits.size() < width) {
        digits.insert(0, width - digits.size(), '0');
    }
    return digits;
}

Date::Date(unsigned short year, unsigned char month, unsigned char day) : Value(re)
{
    SetValue(year, month, day);
}

Date::Date(const std::string& text) : Value(re)
{
    Date::SetValue(text);
}

void Date::SetValue(unsigned short year, unsigned char month, unsigned char day)
{
    if (year > 9999) {
        throw std::invalid_argument("Year cannot exceed 9999");
    }
    if (month == 0 || month > 12) {
        throw std::invalid_argument("Month must be positive and less or equal than 12");
    }
    if (day == 0 || day > 31) {
        throw std::invalid_argument("Day must be positive and less or equal than 31");
    }
    m_year = year;
    m_month = month;
    m_day = day;
    Value::SetValue(ToString());
}

void Date::SetValue(const std::string& text)
{
    Validate(text);
    if (text.empty()) {
        return;
    }
    SetValue(static_cast<unsigned short>(std::stoul(text.substr(0, 4))),
             static_cast<unsigned char>(std::stoul(text.substr(5, 2))),
             static_cast<unsigned char>(std::stoul(text.substr(8, 2))));
}

std::string Date::ToString() const
{
    return PaddZeros(m_year, 4) + "-" + PaddZeros(m_month, 2) + "-" + PaddZeros(m_day, 2);
}

void Date::SetYear(unsigned short year) { SetValue(year, m_month, m_day); }

void Date::SetMonth(unsigned char month) { SetValue(m_year, month, m_day); }

void Date::SetDay(unsigned char day) { SetValue(m_year, m_month, day); }

Time::Time(unsigned char hour, unsigned char minute, unsigned char second, unsigned short micro_second,
           const std::string& time_zone)
    : Value(re)
{
    SetValue(hour, minute, second, micro_second, time_zone);
}

Time::Time(const std::string& text) : Value(re)
{
    Time::SetValue(text);
}

void Time::SetValue(unsigned char hour, unsigned char minute, unsigned char second, unsigned short micro_second,
                    const std::string& time_zone)
{
    if (hour > 23) {
        throw std::invalid_argument("Hour cannot exceed 23");
    }
    if (minute > 59) {
        throw std::invalid_argument("Minute cannot exceed 59");
    }
    if (second > 59) {
        throw std::invalid_argument("Second cannot exceed 59");
    }
    if (micro_second > 999) {
        throw std::invalid_argument("Micro second cannot exceed 999");
    }
    if (time_zone != "Z" && (time_zone.size() <= 2 || std::stoul(time_zone.substr(1, 2)) > 12)) {
        throw std::invalid_argument("Invalid timezone '" + time_zone + "' given");
    }
    // A zone such as +5:00 passes the hour check but fits no pattern: the
    // print is checked before any field changes.
    const std::string text = Date::PaddZeros(hour, 2) + ":" + Date::PaddZeros(minute, 2) + ":" +
                             Date::PaddZeros(second, 2) + "." + Date::PaddZeros(micro_second, 3) + time_zone;
    Validate(text);
    m_hour = hour;
    m_minute = minute;
    m_second = second;
    m_micro_second = micro_second;
    m_time_zone = time_zone;
    Value::SetValue(text);
}

void Time::SetValue(const std::string& text)
{
    Validate(text);
    if (text.empty()) {
        return;
    }
    const auto hour = static_cast<unsigned char>(std::stoi(text.substr(0, 2)));
    const auto minute = static_cast<unsigned char>(std::stoi(text.substr(3, 2)));
    const auto second = static_cast<unsigned char>(std::stoi(text.substr(6, 2)));
    if (text[8] == '.') {
        SetValue(hour, minute, second, static_cast<unsigned short>(std::stoi(text.substr(9, 3))), text.substr(12));
    } else {
        SetValue(hour, minute, second, 0, text.substr(8));
    }
}

std::string Time::ToString() const
{
    return Date::PaddZeros(m_hour, 2) + ":" + Date::PaddZeros(m_minute, 2) + ":" + Date::PaddZeros(m_second, 2) +
           "." + Date::PaddZeros(m_micro_second, 3) + m_time_zone;
}

void Time::SetHour(unsigned char hour) { SetValue(hour, m_minute, m_second, m_micro_second, m_time_zone); }

void Time::SetMinute(unsigned char minute) { SetValue(m_hour, minute, m_second, m_micro_second, m_time_zone); }

void Time::SetSecond(unsigned char second) { SetValue(m_hour, m_minute, second, m_micro_second, m_time_zone); }

void Time::SetMicroSecond(unsigned short micro_second)
{
    SetValue(m_hour, m_minute, m_second, micro_second, m_time_zone);
}

void Time::SetTimeZone(const std::string& time_zone) { SetValue(m_hour, m_minute, m_second, m_micro_second, time_zone); }

DateTime::DateTime(unsigned short year, unsigned char month, unsigned char day, unsigned char hour,
                   unsigned char minute, unsigned char second, unsigned short micro_second,
                   const std::string& time_zone)
    : Value(std::string()), m_date(year, month, day), m_time(hour, minute, second, micro_second, time_zone)
{
    Store(m_date, m_time);
}

DateTime::DateTime(const std::string& text) : Value(std::string()), m_date(1970, 1, 1), m_time(0, 0, 0, 0, "+00:00")
{
    DateTime::SetValue(text);
}

// The date and the time are built aside and change together.
void DateTime::SetValue(const std::string& text)
{
    if (text.empty()) {
        return;
    }
    Date date = m_date;
    date.SetValue(text.substr(0, 10));
    Time time = m_time;
    if (text.size() > 11) {
        time.SetValue(text.substr(11));
    }
    Store(date, time);
}

void DateTime::SetValue(unsigned short year, unsigned char month, unsigned char day, unsigned char hour,
                        unsigned char minute, unsigned char second, unsigned short micro_second,
                        const std::string& time_zone)
{
    Date date = m_date;
    date.SetValue(year, month, day);
    Time time = m_time;
    time.SetValue(hour, minute, second, micro_second, time_zone);
    Store(date, time);
}

void DateTime::Store(const Date& date, const Time& time)
{
    if (&date != &m_date) {
        m_date = date;
    }
    if (&time != &m_time) {
        m_time = time;
    }
    Value::SetValue(m_date.GetValue() + "T" + m_time.GetValue());
}

void DateTime::SetYear(unsigned short year)
{
    Date date = m_date;
    date.SetYear(year);
    Store(date, m_time);
}

void DateTime::SetMonth(unsigned char month)
{
    Date date = m_date;
    date.SetMonth(month);
    Store(date, m_time);
}

void DateTime::SetDay(unsigned char day)
{
    Date date = m_date;
    date.SetDay(day);
    Store(date, m_time);
}

void DateTime::SetHour(unsigned char hour)
{
    Time time = m_time;
    time.SetHour(hour);
    Store(m_date, time);
}

void DateTime::SetMinute(unsigned char minute)
{
    Time time = m_time;
    time.SetMinute(minute);
    Store(m_date, time);
}

void DateTime::SetSecond(unsigned char second)
{
    Time time = m_time;
    time.SetSecond(second);
    Store(m_date, time);
}

void DateTime::SetMicroSecond(unsigned short micro_second)
{
    Time time = m_time;
    time.SetMicroSecond(micro_second);
    Store(m_date, time);
}

void DateTime::SetTimeZone(const std::string& time_zone)
{
    Time time = m_time;
    time.SetTimeZone(time_zone);
    Store(m_date, time);
}

} // namespace wexa::format
