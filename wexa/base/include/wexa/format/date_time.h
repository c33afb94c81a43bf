#pragma once

// Calendar date (2024-03-07), time of day with thousandths and a zone
// (08:05:09.007+01:00) and the two joined by "T". The stored text is always
// the canonical print of the fields; a refused text or number changes
// nothing, a DateTime neither its date nor its time.

#include <cstdint>
#include <string>

#include "wexa/format/value.h"

namespace wexa::format {

class Date : public Value {
public:
    static constexpr const char* re = R"(^\d{4}-\d{2}-\d{2}$)";

    // Throws "Year cannot exceed 9999", "Month must be positive and less or
    // equal than 12", "Day must be positive and less or equal than 31" (the
    // day is not checked against the month).
    Date(unsigned short year, unsigned char month, unsigned char day);
    explicit Date(const std::string& text);

    unsigned short GetYear() const { return m_year; }
    unsigned char GetMonth() const { return m_month; }
    unsigned char GetDay() const { return m_day; }
    void SetYear(unsigned short year);
    void SetMonth(unsigned char month);
    void SetDay(unsigned char day);
    void SetValue(unsigned short year, unsigned char month, unsigned char day);
    void SetValue(const std::string& text) override;
    std::string ToString() const;

    static std::string PaddZeros(unsigned int number, std::size_t width);

private:
    std::uint16_t m_year = 0;
    std::uint8_t m_month = 0;
    std::uint8_t m_day = 0;
};

class Time : public Value {
public:
    static constexpr const char* re = R"(^\d{2}:\d{2}:\d{2}(\.\d{3})?((Z|(\+|\-)\d{2}:\d{2}))$)";

    // The micro second counts thousandths of a second (0 to 999). Throws
    // "Hour cannot exceed 23", "Minute cannot exceed 59", "Second cannot
    // exceed 59", "Micro second cannot exceed 999", "Invalid timezone '<zone>'
    // given" (a zone other than "Z" whose hours exceed 12), and the base error
    // for a zone outside the pattern.
    Time(unsigned char hour, unsigned char minute, unsigned char second, unsigned short micro_second,
         const std::string& time_zone);
    explicit Time(const std::string& text);

    unsigned char GetHour() const { return m_hour; }
    unsigned char GetMinute() const { return m_minute; }
    unsigned char GetSecond() const { return m_second; }
    unsigned short GetMicroSecond() const { return m_micro_second; }
    const std::string& GetTimeZone() const { return m_time_zone; }
    void SetHour(unsigned char hour);
    void SetMinute(unsigned char minute);
    void SetSecond(unsigned char second);
    void SetMicroSecond(unsigned short micro_second);
    void SetTimeZone(const std::string& time_zone);
    void SetValue(unsigned char hour, unsigned char minute, unsigned char second, unsigned short micro_second,
                  const std::string& time_zone);
    void SetValue(const std::string& text) override;
    std::string ToString() const;

private:
    std::uint8_t m_hour = 0;
    std::uint8_t m_minute = 0;
    std::uint8_t m_second = 0;
    std::uint16_t m_micro_second = 0;
    std::string m_time_zone;
};

class DateTime : public Value {
public:
    DateTime(unsigned short year, unsigned char month, unsigned char day, unsigned char hour, unsigned char minute,
             unsigned char second, unsigned short micro_second, const std::string& time_zone);
    // 1970-01-01 and 00:00:00.000+00:00 until the text says otherwise; an
    // empty text leaves the stored text empty.
    explicit DateTime(const std::string& text);

    unsigned short GetYear() const { return m_date.GetYear(); }
    unsigned char GetMonth() const { return m_date.GetMonth(); }
    unsigned char GetDay() const { return m_date.GetDay(); }
    unsigned char GetHour() const { return m_time.GetHour(); }
    unsigned char GetMinute() const { return m_time.GetMinute(); }
    unsigned char GetSecond() const { return m_time.GetSecond(); }
    unsigned short GetMicroSecond() const { return m_time.GetMicroSecond(); }
    const std::string& GetTimeZone() const { return m_time.GetTimeZone(); }
    const Date& GetDate() const { return m_date; }
    const Time& GetTime() const { return m_time; }
    void SetYear(unsigned short year);
    void SetMonth(unsigned char month);
    void SetDay(unsigned char day);
    void SetHour(unsigned char hour);
    void SetMinute(unsigned char minute);
    void SetSecond(unsigned char second);
    void SetMicroSecond(unsigned short micro_second);
    void SetTimeZone(const std::string& time_zone);
    void SetValue(unsigned short year, unsigned char month, unsigned char day, unsigned char hour,
                  unsigned char minute, unsigned char second, unsigned short micro_second,
                  const std::string& time_zone);
    // The first ten characters are the date, everything from the twelfth the
    // time (when there is more than eleven characters).
    void SetValue(const std::string& text) override;

private:
    void Store(const Date& date, const Time& time);

    Date m_date;
    Time m_time;
};

} // namespace wexa::format
