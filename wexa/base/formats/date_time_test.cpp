// Dates, times, their join, durations with carries, and the two preference
// formats.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "wexa/format/date_format.h"
#include "wexa/format/date_time.h"
#include "wexa/format/duration.h"

namespace wexa_format_date_time_test {

using namespace wexa::format;

struct Duration_case {
    const char* text;
    const char* canonical;
};

TEST(FormatDuration, CarriesUpwardsWithoutLoss)
{
    const Duration_case cases[] = {
        {"P0000-00-00T00:00:75", "P0000-00-00T00:01:15"},
        {"P0001-02-03T04:05:06", "P0001-02-03T04:05:06"},
        {"P0000-00-00T99:99:99", "P0000-00-04T04:40:39"},
        {"P0000-11-99T23:59:60", "P0001-02-07T00:00:00"},
        {"P9998-12-00T00:00:00", "P9999-00-00T00:00:00"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Duration(c.text).GetValue(), c.canonical) << c.text;
    }
    // Minutes at the top of their byte pass all of their carry on.
    const Duration wide(0, 0, 0, 0, 255, 60);
    EXPECT_EQ(wide.GetValue(), "P0000-00-00T04:16:00");
    EXPECT_EQ(wide.GetHours(), 4);
    const Duration most(9999, 11, 30, 23, 59, 59);
    EXPECT_EQ(most.GetValue(), "P9999-11-30T23:59:59");

    Duration duration(0, 0, 0, 0, 0, 1);
    std::vector<std::string> seen;
    duration.SetPostValueChangeCallback([&](const std::string& text) { seen.push_back(text); });
    try {
        duration.SetValue("P9999-12-00T00:00:00");
        FAIL() << "more than 9999 years were stored";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ("Years cannot exceed 9999", e.what());
    }
    EXPECT_THROW(duration.SetYears(10000), std::invalid_argument);
    EXPECT_THROW(duration.SetValue("P0000-00-00T00:00:0"), std::invalid_argument);
    EXPECT_EQ(duration.GetValue(), "P0000-00-00T00:00:01");
    EXPECT_TRUE(seen.empty());
    duration.SetMinutes(61);
    EXPECT_EQ(seen, std::vector<std::string>{"P0000-00-00T01:01:01"});
}

TEST(FormatDate, ChecksAndPrints)
{
    EXPECT_EQ(Date(999, 1, 1).GetValue(), "0999-01-01");
    EXPECT_EQ(Date(2024, 2, 31).GetValue(), "2024-02-31"); // not checked against the month
    EXPECT_EQ(Date("2024-03-07").GetDay(), 7);
    const std::pair<std::vector<int>, const char*> refused[] = {
        {{10000, 1, 1}, "Year cannot exceed 9999"},
        {{2024, 13, 1}, "Month must be positive and less or equal than 12"},
        {{2024, 0, 1}, "Month must be positive and less or equal than 12"},
        {{2024, 1, 0}, "Day must be positive and less or equal than 31"},
        {{2024, 1, 32}, "Day must be positive and less or equal than 31"},
    };
    Date date(2000, 6, 15);
    for (const auto& [fields, message] : refused) {
        try {
            date.SetValue(static_cast<unsigned short>(fields[0]), static_cast<unsigned char>(fields[1]),
                          static_cast<unsigned char>(fields[2]));
            ADD_FAILURE() << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(message, e.what());
        }
    }
    EXPECT_THROW(date.SetValue("2024-13-01"), std::invalid_argument);
    EXPECT_THROW(date.SetValue("24-01-01"), std::invalid_argument);
    EXPECT_EQ(date.GetValue(), "2000-06-15");
    EXPECT_EQ(Date("").GetValue(), "");
}

TEST(FormatTime, ChecksZoneAndPrintsThousandths)
{
    const std::pair<const char*, const char*> canonical[] = {
        {"12:00:00Z", "12:00:00.000Z"},
        {"12:00:00+01:00", "12:00:00.000+01:00"},
        {"08:05:09.007+01:00", "08:05:09.007+01:00"},
        {"23:59:59.999-12:00", "23:59:59.999-12:00"},
    };
    for (const auto& [text, printed] : canonical) {
        EXPECT_EQ(Time(text).GetValue(), printed) << text;
    }
    Time time(8, 5, 9, 7, "+01:00");
    EXPECT_EQ(time.ToString(), "08:05:09.007+01:00");
    const std::pair<const char*, const char*> refused[] = {
        {"24:00:00Z", "Hour cannot exceed 23"},
        {"12:60:00Z", "Minute cannot exceed 59"},
        {"12:00:60Z", "Second cannot exceed 59"},
        {"12:00:00+13:00", "Invalid timezone '+13:00' given"},
        {"12:00:00.5+01:00",
         R"(Value 12:00:00.5+01:00 does not match with allowed regex ^\d{2}:\d{2}:\d{2}(\.\d{3})?((Z|(\+|\-)\d{2}:\d{2}))$)"},
    };
    for (const auto& [text, message] : refused) {
        try {
            time.SetValue(text);
            ADD_FAILURE() << text << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(message, e.what());
        }
    }
    // Zones that pass the hour check but fit no pattern change nothing.
    EXPECT_THROW(time.SetTimeZone("+5:00"), std::invalid_argument);
    EXPECT_THROW(time.SetTimeZone("+05"), std::invalid_argument);
    EXPECT_THROW(time.SetMicroSecond(1000), std::invalid_argument);
    EXPECT_EQ(time.GetTimeZone(), "+01:00");
    EXPECT_EQ(time.GetValue(), "08:05:09.007+01:00");
}

TEST(FormatDateTime, JoinsDateAndTimeAndChangesBothOrNeither)
{
    EXPECT_EQ(DateTime("2024-03-07").GetValue(), "2024-03-07T00:00:00.000+00:00");
    EXPECT_EQ(DateTime("2024-03-07T").GetValue(), "2024-03-07T00:00:00.000+00:00");
    EXPECT_EQ(DateTime("2024-03-07T08:05:09.007+01:00").GetValue(), "2024-03-07T08:05:09.007+01:00");
    EXPECT_EQ(DateTime("2024-03-07 12:00:00Z").GetHour(), 12); // the separator is not looked at
    const DateTime empty("");
    EXPECT_EQ(empty.GetValue(), "");
    EXPECT_EQ(empty.GetYear(), 1970);
    EXPECT_EQ(empty.GetTimeZone(), "+00:00");

    DateTime moment(2024, 3, 7, 8, 5, 9, 7, "Z");
    EXPECT_EQ(moment.GetValue(), "2024-03-07T08:05:09.007Z");
    std::vector<std::string> seen;
    moment.SetPostValueChangeCallback([&](const std::string& text) { seen.push_back(text); });
    EXPECT_THROW(moment.SetValue("2025-01-01T25:00:00Z"), std::invalid_argument);
    EXPECT_THROW(moment.SetValue(2025, 1, 1, 0, 0, 0, 0, "+13:00"), std::invalid_argument);
    EXPECT_EQ(moment.GetYear(), 2024);
    EXPECT_EQ(moment.GetValue(), "2024-03-07T08:05:09.007Z");
    EXPECT_TRUE(seen.empty());
    moment.SetMonth(12);
    EXPECT_EQ(seen, std::vector<std::string>{"2024-12-07T08:05:09.007Z"});
}

// Each single-field setter keeps the other fields, prints the canonical text
// and, when the new field is out of range, changes nothing.
TEST(FormatDateTime, EachFieldSetterKeepsTheOthers)
{
    struct Case {
        const char* what;
        std::function<std::string()> set; // the stored text after the setter
        const char* text;                 // nullptr: std::invalid_argument
    };
    const auto date = [](std::function<void(Date&)> change) {
        return [change] {
            Date value(2024, 3, 7);
            change(value);
            return value.GetValue();
        };
    };
    const auto time = [](std::function<void(Time&)> change) {
        return [change] {
            Time value(8, 5, 9, 7, "Z");
            change(value);
            return value.GetValue();
        };
    };
    const auto moment = [](std::function<void(DateTime&)> change) {
        return [change] {
            DateTime value(2024, 3, 7, 8, 5, 9, 7, "Z");
            change(value);
            return value.GetValue();
        };
    };
    const auto duration = [](std::function<void(Duration&)> change) {
        return [change] {
            Duration value(1, 2, 3, 4, 5, 6);
            change(value);
            return value.GetValue();
        };
    };
    const std::vector<Case> cases = {
        {"date year", date([](Date& d) { d.SetYear(1999); }), "1999-03-07"},
        {"date year too big", date([](Date& d) { d.SetYear(10000); }), nullptr},
        {"date day", date([](Date& d) { d.SetDay(31); }), "2024-03-31"},
        {"date day 0", date([](Date& d) { d.SetDay(0); }), nullptr},
        {"time hour", time([](Time& t) { t.SetHour(23); }), "23:05:09.007Z"},
        {"time hour 24", time([](Time& t) { t.SetHour(24); }), nullptr},
        {"time minute", time([](Time& t) { t.SetMinute(59); }), "08:59:09.007Z"},
        {"time minute 60", time([](Time& t) { t.SetMinute(60); }), nullptr},
        {"time second", time([](Time& t) { t.SetSecond(0); }), "08:05:00.007Z"},
        {"time second 60", time([](Time& t) { t.SetSecond(60); }), nullptr},
        {"moment year", moment([](DateTime& m) { m.SetYear(2000); }), "2000-03-07T08:05:09.007Z"},
        {"moment day", moment([](DateTime& m) { m.SetDay(1); }), "2024-03-01T08:05:09.007Z"},
        {"moment day 32", moment([](DateTime& m) { m.SetDay(32); }), nullptr},
        {"moment hour", moment([](DateTime& m) { m.SetHour(0); }), "2024-03-07T00:05:09.007Z"},
        {"moment minute", moment([](DateTime& m) { m.SetMinute(30); }), "2024-03-07T08:30:09.007Z"},
        {"moment second", moment([](DateTime& m) { m.SetSecond(59); }), "2024-03-07T08:05:59.007Z"},
        {"moment micro second", moment([](DateTime& m) { m.SetMicroSecond(999); }), "2024-03-07T08:05:09.999Z"},
        {"moment micro second 1000", moment([](DateTime& m) { m.SetMicroSecond(1000); }), nullptr},
        {"moment zone", moment([](DateTime& m) { m.SetTimeZone("-05:30"); }), "2024-03-07T08:05:09.007-05:30"},
        {"moment zone +13", moment([](DateTime& m) { m.SetTimeZone("+13:00"); }), nullptr},
        {"duration months", duration([](Duration& d) { d.SetMonths(11); }), "P0001-11-03T04:05:06"},
        {"duration months carry", duration([](Duration& d) { d.SetMonths(13); }), "P0002-01-03T04:05:06"},
        {"duration days", duration([](Duration& d) { d.SetDays(30); }), "P0001-02-30T04:05:06"},
        {"duration hours carry", duration([](Duration& d) { d.SetHours(25); }), "P0001-02-04T01:05:06"},
        {"duration seconds", duration([](Duration& d) { d.SetSeconds(0); }), "P0001-02-03T04:05:00"},
    };
    for (const auto& c : cases) {
        if (c.text) {
            EXPECT_EQ(c.set(), c.text) << c.what;
        } else {
            EXPECT_THROW(c.set(), std::invalid_argument) << c.what;
        }
    }
    // A refused setter leaves the value as it was.
    DateTime kept(2024, 3, 7, 8, 5, 9, 7, "Z");
    EXPECT_THROW(kept.SetHour(24), std::invalid_argument);
    EXPECT_EQ(kept.GetValue(), "2024-03-07T08:05:09.007Z");
    EXPECT_EQ(kept.GetHour(), 8);
}

TEST(FormatDateFormat, TextsAndTests)
{
    EXPECT_TRUE(DateFormat(DateFormat::Format::YearMonthDay).IsYearMonthDay());
    EXPECT_EQ(DateFormat::ToString(DateFormat::Format::DayMonthYear), "ddmmyyyy");
    EXPECT_EQ(DateFormat::ToString(static_cast<DateFormat::Format>(3)), "3");
    EXPECT_THROW(DateFormat(static_cast<DateFormat::Format>(3)), std::invalid_argument);
    EXPECT_TRUE(DateFormat("mmddyyyy").IsMonthDayYear());
    EXPECT_FALSE(DateFormat().IsDayMonthYear());
    EXPECT_THROW(DateFormat("ddmmyy"), std::invalid_argument);
    EXPECT_TRUE(TimeFormat(TimeFormat::Format::TwelveHour).Is12h());
    EXPECT_TRUE(TimeFormat("24h").Is24h());
    EXPECT_FALSE(TimeFormat("24h").Is12h());
    EXPECT_THROW(TimeFormat("12"), std::invalid_argument);
}

} // namespace wexa_format_date_time_test
