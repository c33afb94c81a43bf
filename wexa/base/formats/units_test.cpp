// The unit formats: every enumerator's text and test as one table, the
// patterns' exact alternatives, and values outside the tables.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "nx/testing/at_once.h"
#include "nx/testing/fresh_process.h"
#include "wexa/format/units.h"

namespace wexa_format_units_test {

using namespace wexa::format;

// One unit: its value, its text, and the value's test on a format holding
// the text.
struct Unit_row {
    // A plain number, so that rows for different Unit types fit in one vector; to_string casts it
    // back to the format's own enumeration.
    unsigned value;
    const char* text;
    std::function<std::string(unsigned)> to_string;
    // Gives false for the text of another unit of the same format, but throws
    // std::invalid_argument when the pattern refuses the text.
    std::function<bool(const std::string&)> test;
};

// Hides the format's type behind two std::function members, so one loop can run over the units of
// all formats.
template <typename Format>
Unit_row row(unsigned value, const char* text, bool (Format::*test)() const)
{
    return {value, text, [](unsigned v) { return Format::ToString(static_cast<typename Format::Unit>(v)); },
            [test](const std::string& t) {
                // A new object for each call, so no check sees a text left behind by an earlier
                // one.
                Format format;
                format.SetValue(t);
                return (format.*test)();
            }};
}

// Every unit of every format.
std::vector<Unit_row> AllUnits()
{
    // Tests below index into this list: rows 0, 13, 26 and 47 are bar, m, mpgUS and
    // miles/gal_eqUS. A row inserted ahead of them would shift those checks onto other units. The
    // numbers also pin the enumerators' values, since each is cast to its Unit before the lookup.
    return {
        row<PressureUnit>(0, "bar", &PressureUnit::IsBar),
        row<PressureUnit>(1, "psi", &PressureUnit::IsPoundsPerSquareInch),
        row<PressureUnit>(2, "kPa", &PressureUnit::IsKiloPascal),
        row<SpeedUnit>(0, "kmh", &SpeedUnit::IsKilometersPerHour),
        row<SpeedUnit>(1, "mph", &SpeedUnit::IsMilesPerHour),
        row<SpeedUnit>(2, "m/s", &SpeedUnit::IsMetersPerSecond),
        row<VolumeUnit>(0, "l", &VolumeUnit::IsLiter),
        row<VolumeUnit>(1, "ml", &VolumeUnit::IsMilliLiter),
        row<VolumeUnit>(2, "ul", &VolumeUnit::IsMicroLiter),
        row<VolumeUnit>(3, "gal", &VolumeUnit::IsGallon),
        row<DistanceUnit>(0, "mi", &DistanceUnit::IsMile),
        row<DistanceUnit>(1, "km", &DistanceUnit::IsKilometer),
        row<DistanceUnit>(2, "yd", &DistanceUnit::IsYard),
        row<DistanceUnit>(3, "m", &DistanceUnit::IsMeter),
        row<DistanceUnit>(4, "ft", &DistanceUnit::IsFeet),
        row<WeightUnit>(0, "t", &WeightUnit::IsTon),
        row<WeightUnit>(1, "kg", &WeightUnit::IsKilogram),
        row<WeightUnit>(2, "g", &WeightUnit::IsGram),
        row<WeightUnit>(3, "mg", &WeightUnit::IsMilligram),
        row<WeightUnit>(4, "lbs", &WeightUnit::IsPounds),
        row<TemperatureUnit>(0, "K", &TemperatureUnit::IsKelvin),
        row<TemperatureUnit>(1, "C", &TemperatureUnit::IsCelsius),
        row<TemperatureUnit>(2, "F", &TemperatureUnit::IsFarenheit),
        row<ConsumptionUnit>(0, "l/100km", &ConsumptionUnit::IsLitersPer100km),
        row<ConsumptionUnit>(1, "l/h", &ConsumptionUnit::IsLitersPerHour),
        row<ConsumptionUnit>(2, "km/l", &ConsumptionUnit::IstKilometersPerLiter),
        row<ConsumptionUnit>(3, "mpgUS", &ConsumptionUnit::IsMilesPerGallonUS),
        row<ConsumptionUnit>(4, "mpgUK", &ConsumptionUnit::IsMilesPerGallonUK),
        row<ConsumptionUnit>(5, "g/h", &ConsumptionUnit::IsGramsPerHour),
        row<ConsumptionUnit>(6, "kg/100km", &ConsumptionUnit::IsKilogramsPer100km),
        row<ConsumptionUnit>(7, "km/kg", &ConsumptionUnit::IsKilometersPerKilogram),
        row<ConsumptionUnit>(8, "kg/h", &ConsumptionUnit::IsKilogramsPerHour),
        row<ConsumptionUnit>(9, "m3/100km", &ConsumptionUnit::IsCubicMeterPer100km),
        row<ConsumptionUnit>(10, "km/m3", &ConsumptionUnit::IsKilometersPerCubicMeter),
        row<ConsumptionUnit>(11, "m3/h", &ConsumptionUnit::IsCubicMetersPerHour),
        row<ConsumptionUnit>(12, "miles/lbs", &ConsumptionUnit::IsMilesPerPound),
        row<ConsumptionUnit>(13, "lbs/h", &ConsumptionUnit::IsPoundsPerHour),
        row<ConsumptionUnit>(14, "miles/yard3", &ConsumptionUnit::IsMilesPerCubicYard),
        row<ConsumptionUnit>(15, "yard3/h", &ConsumptionUnit::IsCubicYardsPerHour),
        row<ConsumptionUnit>(16, "miles/kg", &ConsumptionUnit::IsMilesPerKilogram),
        row<ConsumptionUnit>(17, "miles/m3", &ConsumptionUnit::IsMilesPerCubicMeter),
        row<ConsumptionUnit>(18, "kWh/100km", &ConsumptionUnit::IsKilowattHoursPer100km),
        row<ConsumptionUnit>(19, "km/kWh", &ConsumptionUnit::IsKilometersPerKilowattHour),
        row<ConsumptionUnit>(20, "kWh/100miles", &ConsumptionUnit::IsKilowattHourPer100miles),
        row<ConsumptionUnit>(21, "miles/kWh", &ConsumptionUnit::IsMilesPerKilowattHour),
        row<ConsumptionUnit>(22, "kW", &ConsumptionUnit::IsKilowatts),
        row<ConsumptionUnit>(23, "Ws", &ConsumptionUnit::IsWattseconds),
        row<ConsumptionUnit>(24, "miles/gal_eqUS", &ConsumptionUnit::IsMilesPerGallonUS),
    };
}

TEST(FormatUnits, EveryUnitTextAndTest)
{
    const std::vector<Unit_row> rows = AllUnits();
    for (const auto& r : rows) {
        EXPECT_EQ(r.to_string(r.value), r.text);
        // A pattern that refused a table text would throw here and fail the test, so this covers
        // the pattern as well as the Is method.
        EXPECT_TRUE(r.test(r.text)) << r.text;
        // The empty text skips the pattern check and is stored, but it equals no unit's text.
        EXPECT_FALSE(r.test("")) << r.text;
    }
    // Each test answers for its own text only (the two US gallon texts share one).
    EXPECT_FALSE(rows[0].test("psi"));
    // Row 13 is the meter: 3 pressure, 3 speed and 4 volume rows come first, then mi, km and yd.
    EXPECT_FALSE(rows[13].test("ft"));
    EXPECT_FALSE(rows[26].test("mpgUK"));
    // Row 47 is miles/gal_eqUS, yet its test also accepts the plain mpgUS text.
    EXPECT_TRUE(rows[47].test("mpgUS"));
}

TEST(FormatUnits, PatternsAdmitExactlyTheirTexts)
{
    // Differs from kPa only in the case of one letter.
    EXPECT_THROW(PressureUnit("kpa"), std::invalid_argument);
    EXPECT_THROW(TemperatureUnit("k"), std::invalid_argument);
    // Two accepted texts run together are refused, as the whole text must be a single alternative.
    EXPECT_THROW(TemperatureUnit("KC"), std::invalid_argument);
    EXPECT_THROW(DistanceUnit("mm"), std::invalid_argument);
    ConsumptionUnit consumption;
    // The beginning of l/100km is not enough either.
    EXPECT_THROW(consumption.SetValue("l/100"), std::invalid_argument);
    EXPECT_EQ(DistanceUnit(DistanceUnit::Unit::Mile).GetValue(), "mi");
    // The format's text constants carry the same spellings as its table; the join starts from a
    // std::string so that + concatenates.
    EXPECT_EQ(std::string(PressureUnit::kpa) + PressureUnit::psi + PressureUnit::bar, "kPapsibar");
    EXPECT_TRUE(PressureUnit(PressureUnit::kpa).IsKiloPascal());
}

TEST(FormatUnits, ValuesOutsideTheTables)
{
    // The speed values end at 2, so 7 has no entry and falls back to its number.
    EXPECT_EQ(SpeedUnit::ToString(static_cast<SpeedUnit::Unit>(7)), "7");
    // The constructor sends that same "7" through the pattern check, which refuses it.
    EXPECT_THROW(SpeedUnit(static_cast<SpeedUnit::Unit>(7)), std::invalid_argument);
    ConsumptionUnit consumption;
    // The last consumption value is 24, so 25 is the first one outside; it becomes the text "25"
    // and is refused.
    EXPECT_THROW(consumption.SetValue(static_cast<ConsumptionUnit::Unit>(25)), std::invalid_argument);
    // The check comes before storing, so the object still holds the empty text it started with.
    EXPECT_EQ(consumption.GetValue(), "");
    try {
        // Unlike the speed case, ToString itself throws, so no number is ever offered to the
        // pattern.
        TemperatureUnit::ToString(static_cast<TemperatureUnit::Unit>(7));
        FAIL() << "a temperature unit outside the table was printed";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ("Unsupported unit value", e.what());
    }
}

// A unit built or set from its enumerator holds that enumerator's text.
TEST(FormatUnits, BuiltOrSetFromAnEnumerator)
{
    EXPECT_EQ(VolumeUnit(VolumeUnit::Unit::MilliLiter).GetValue(), "ml");
    EXPECT_TRUE(VolumeUnit(VolumeUnit::Unit::Gallon).IsGallon());
    EXPECT_EQ(WeightUnit(WeightUnit::Unit::Kilogram).GetValue(), "kg");
    EXPECT_TRUE(WeightUnit(WeightUnit::Unit::Ton).IsTon());
    TemperatureUnit temperature;
    std::vector<std::string> seen;
    // Registered before the first change, so seen records both stored texts in order.
    temperature.SetPostValueChangeCallback([&](const std::string& text) { seen.push_back(text); });
    temperature.SetValue(TemperatureUnit::Unit::Celsius);
    EXPECT_TRUE(temperature.IsCelsius());
    temperature.SetValue(TemperatureUnit::Unit::Kelvin);
    EXPECT_EQ(temperature.GetValue(), "K");
    // One call for each successful set; reading the value or testing it causes none.
    EXPECT_EQ(seen, (std::vector<std::string>{"C", "K"}));
    // The conversion throws before the base setter runs, so K stays in place.
    EXPECT_THROW(temperature.SetValue(static_cast<TemperatureUnit::Unit>(7)), std::invalid_argument);
    EXPECT_EQ(temperature.GetValue(), "K");
}

// The tables are built on their first use, here by eight threads at once
// in a fresh process: every thread reads every text whole.
TEST(FormatUnits, FirstUsesOfTheTablesFromManyThreads)
{
    // The tables are function statics that earlier tests in this process may have built already; a
    // new process lets the threads meet them unbuilt.
    const std::string problem = nx::testing::run_in_fresh_process([] {
        // Making the rows only stores lambdas and calls no ToString, so the first use still
        // happens inside the threads.
        const std::vector<Unit_row> rows = AllUnits();
        return nx::testing::at_once(8, [&rows](int, std::string& wrong) {
            std::string texts;
            for (const auto& r : rows) {
                const std::string text = r.to_string(r.value);
                // A later mismatch overwrites an earlier one, so the message names the last wrong
                // unit.
                if (text != r.text) {
                    wrong = "unit " + std::to_string(r.value) + " read as '" + text + "'";
                }
                // The semicolon keeps neighbouring texts apart, as in bar;psi;kPa;.
                texts += text + ";";
            }
            return texts;
        });
    });
    EXPECT_EQ(problem, "");
}

} // namespace wexa_format_units_test
