/*
 * Ties each unit enumeration to the text it is written as, and lets a format object hold one such
 * text. Setting a unit looks its text up in a table and hands it to the base Value, which checks
 * it against the format's pattern, stores it and notifies the observer. The Is tests compare the
 * stored text with the table's text, so the text is what decides them. Macros generate the
 * repeated members; TemperatureUnit writes its own conversion, which throws for an enumerator
 * outside its table where the other formats return a number.
 */
#include "wexa/format/units.h"

#include <stdexcept>

#include "formats/enum_table.h"

namespace wexa::format {
namespace {

// Each text also has to be accepted by PressureUnit::re, since setting a unit sends its text
// through the pattern check. An entry added here without a matching pattern would make SetValue
// throw for that enumerator.
const detail::Enum_table<PressureUnit::Unit>::Entry pressure_units[] = {
    {PressureUnit::Unit::Bar, "bar"},
    {PressureUnit::Unit::PoundsPerSquareInch, "psi"},
    {PressureUnit::Unit::KiloPascal, "kPa"},
};

// The two hourly units are written without a slash, unlike m/s. The Is tests compare whole
// strings, so the spelling here is the only one they recognise.
const detail::Enum_table<SpeedUnit::Unit>::Entry speed_units[] = {
    {SpeedUnit::Unit::KilometersPerHour, "kmh"},
    {SpeedUnit::Unit::MilesPerHour, "mph"},
    {SpeedUnit::Unit::MetersPerSecond, "m/s"},
};

const detail::Enum_table<VolumeUnit::Unit>::Entry volume_units[] = {
    {VolumeUnit::Unit::Liter, "l"},
    {VolumeUnit::Unit::MilliLiter, "ml"},
    {VolumeUnit::Unit::MicroLiter, "ul"},
    {VolumeUnit::Unit::Gallon, "gal"},
};

// Some texts begin with another one, as mi does with m, but whole strings are compared, so they
// stay apart.
const detail::Enum_table<DistanceUnit::Unit>::Entry distance_units[] = {
    {DistanceUnit::Unit::Mile, "mi"},    {DistanceUnit::Unit::Kilometer, "km"}, {DistanceUnit::Unit::Yard, "yd"},
    {DistanceUnit::Unit::Meter, "m"},    {DistanceUnit::Unit::Feet, "ft"},
};

const detail::Enum_table<WeightUnit::Unit>::Entry weight_units[] = {
    {WeightUnit::Unit::Ton, "t"},        {WeightUnit::Unit::Kilogram, "kg"}, {WeightUnit::Unit::Gram, "g"},
    {WeightUnit::Unit::Milligram, "mg"}, {WeightUnit::Unit::Pounds, "lbs"},
};

using Consumption = ConsumptionUnit::Unit;
// The two US gallon entries, mpgUS and miles/gal_eqUS, have different texts but share one test,
// IsMilesPerGallonUS. An enumerator missing from this table would not fail in ToString; it would
// come back as its number.
const detail::Enum_table<ConsumptionUnit::Unit>::Entry consumption_units[] = {
    {Consumption::LitersPer100km, "l/100km"},
    {Consumption::LitersPerHour, "l/h"},
    {Consumption::KilometersPerLiter, "km/l"},
    {Consumption::MilesPerGallonUS, "mpgUS"},
    {Consumption::MilesPerGallonUK, "mpgUK"},
    {Consumption::GramsPerHour, "g/h"},
    {Consumption::KilogramsPer100km, "kg/100km"},
    {Consumption::KilometersPerKilogram, "km/kg"},
    {Consumption::KilogramsPerHour, "kg/h"},
    {Consumption::CubicMeterPer100km, "m3/100km"},
    {Consumption::KilometersPerCubicMeter, "km/m3"},
    {Consumption::CubicMetersPerHour, "m3/h"},
    {Consumption::MilesPerPound, "miles/lbs"},
    {Consumption::PoundsPerHour, "lbs/h"},
    {Consumption::MilesPerCubicYard, "miles/yard3"},
    {Consumption::CubicYardsPerHour, "yard3/h"},
    {Consumption::MilesPerKilogram, "miles/kg"},
    {Consumption::MilesPerCubicMeter, "miles/m3"},
    {Consumption::KilowattHoursPer100km, "kWh/100km"},
    {Consumption::KilometersPerKilowattHour, "km/kWh"},
    {Consumption::KilowattHourPer100miles, "kWh/100miles"},
    {Consumption::MilesPerKilowattHour, "miles/kWh"},
    {Consumption::Kilowatts, "kW"},
    {Consumption::Wattseconds, "Ws"},
    {Consumption::MilesPerGallonEquivalentUS, "miles/gal_eqUS"},
};

// Read with Find rather than TextOrNumber, so an enumerator left out of this table makes ToString
// throw instead of yielding a number.
const detail::Enum_table<TemperatureUnit::Unit>::Entry temperature_units[] = {
    {TemperatureUnit::Unit::Kelvin, "K"},
    {TemperatureUnit::Unit::Celsius, "C"},
    {TemperatureUnit::Unit::Fahrenheit, "F"},
};

} // namespace

// What every unit format shares: construction, storing a unit, ToString.
#define WEXA_UNIT_FORMAT(Format, entries)                                                                              \
    Format::Format() : Value(re) {}                                                                                    \
    void Format::SetValue(Unit unit) { Value::SetValue(ToString(unit)); }                                              \
    std::string Format::ToString(Unit unit)                                                                            \
    {                                                                                                                  \
        static const detail::Enum_table<Unit> table(entries);                                                          \
        return table.TextOrNumber(unit);                                                                               \
    }

// Separate from WEXA_UNIT_FORMAT because not every format takes both: ConsumptionUnit is expanded
// without these constructors, and TemperatureUnit uses them beside a hand-written ToString. Both
// constructors check their input, so a refused text or unit throws std::invalid_argument and no
// object results.
#define WEXA_UNIT_CONSTRUCTORS(Format)                                                                                 \
    Format::Format(const std::string& text) : Value(text, re) {}                                                       \
    Format::Format(Unit unit) : Value(re) { SetValue(unit); }

// A format holding the empty text, as after default construction, answers false to every test made
// here, because no table text is empty.
#define WEXA_UNIT_TEST(Format, test, unit)                                                                             \
    bool Format::test() const { return GetValue() == ToString(Unit::unit); }

// Each expansion gives its format a ToString with its own static table, built on the first call;
// C++ guarantees that concurrent first calls build it once. An enumerator outside the table
// becomes its number: SpeedUnit value 7 gives "7", which SetValue passes on to the pattern check,
// where it is refused.
WEXA_UNIT_FORMAT(PressureUnit, pressure_units)
WEXA_UNIT_CONSTRUCTORS(PressureUnit)
WEXA_UNIT_TEST(PressureUnit, IsBar, Bar)
WEXA_UNIT_TEST(PressureUnit, IsPoundsPerSquareInch, PoundsPerSquareInch)
WEXA_UNIT_TEST(PressureUnit, IsKiloPascal, KiloPascal)

WEXA_UNIT_FORMAT(SpeedUnit, speed_units)
WEXA_UNIT_CONSTRUCTORS(SpeedUnit)
WEXA_UNIT_TEST(SpeedUnit, IsKilometersPerHour, KilometersPerHour)
WEXA_UNIT_TEST(SpeedUnit, IsMilesPerHour, MilesPerHour)
WEXA_UNIT_TEST(SpeedUnit, IsMetersPerSecond, MetersPerSecond)

WEXA_UNIT_FORMAT(VolumeUnit, volume_units)
WEXA_UNIT_CONSTRUCTORS(VolumeUnit)
WEXA_UNIT_TEST(VolumeUnit, IsLiter, Liter)
WEXA_UNIT_TEST(VolumeUnit, IsMilliLiter, MilliLiter)
WEXA_UNIT_TEST(VolumeUnit, IsMicroLiter, MicroLiter)
WEXA_UNIT_TEST(VolumeUnit, IsGallon, Gallon)

WEXA_UNIT_FORMAT(DistanceUnit, distance_units)
WEXA_UNIT_CONSTRUCTORS(DistanceUnit)
WEXA_UNIT_TEST(DistanceUnit, IsMile, Mile)
WEXA_UNIT_TEST(DistanceUnit, IsKilometer, Kilometer)
WEXA_UNIT_TEST(DistanceUnit, IsYard, Yard)
WEXA_UNIT_TEST(DistanceUnit, IsMeter, Meter)
WEXA_UNIT_TEST(DistanceUnit, IsFeet, Feet)

WEXA_UNIT_FORMAT(WeightUnit, weight_units)
WEXA_UNIT_CONSTRUCTORS(WeightUnit)
WEXA_UNIT_TEST(WeightUnit, IsTon, Ton)
WEXA_UNIT_TEST(WeightUnit, IsKilogram, Kilogram)
WEXA_UNIT_TEST(WeightUnit, IsGram, Gram)
WEXA_UNIT_TEST(WeightUnit, IsMilligram, Milligram)
WEXA_UNIT_TEST(WeightUnit, IsPounds, Pounds)

WEXA_UNIT_FORMAT(ConsumptionUnit, consumption_units)
WEXA_UNIT_TEST(ConsumptionUnit, IsLitersPer100km, LitersPer100km)
WEXA_UNIT_TEST(ConsumptionUnit, IsLitersPerHour, LitersPerHour)
WEXA_UNIT_TEST(ConsumptionUnit, IstKilometersPerLiter, KilometersPerLiter)
WEXA_UNIT_TEST(ConsumptionUnit, IsMilesPerGallonUK, MilesPerGallonUK)
WEXA_UNIT_TEST(ConsumptionUnit, IsGramsPerHour, GramsPerHour)
WEXA_UNIT_TEST(ConsumptionUnit, IsKilogramsPer100km, KilogramsPer100km)
WEXA_UNIT_TEST(ConsumptionUnit, IsKilometersPerKilogram, KilometersPerKilogram)
WEXA_UNIT_TEST(ConsumptionUnit, IsKilogramsPerHour, KilogramsPerHour)
WEXA_UNIT_TEST(ConsumptionUnit, IsCubicMeterPer100km, CubicMeterPer100km)
WEXA_UNIT_TEST(ConsumptionUnit, IsKilometersPerCubicMeter, KilometersPerCubicMeter)
WEXA_UNIT_TEST(ConsumptionUnit, IsCubicMetersPerHour, CubicMetersPerHour)
WEXA_UNIT_TEST(ConsumptionUnit, IsMilesPerPound, MilesPerPound)
WEXA_UNIT_TEST(ConsumptionUnit, IsPoundsPerHour, PoundsPerHour)
WEXA_UNIT_TEST(ConsumptionUnit, IsMilesPerCubicYard, MilesPerCubicYard)
WEXA_UNIT_TEST(ConsumptionUnit, IsCubicYardsPerHour, CubicYardsPerHour)
WEXA_UNIT_TEST(ConsumptionUnit, IsMilesPerKilogram, MilesPerKilogram)
WEXA_UNIT_TEST(ConsumptionUnit, IsMilesPerCubicMeter, MilesPerCubicMeter)
WEXA_UNIT_TEST(ConsumptionUnit, IsKilowattHoursPer100km, KilowattHoursPer100km)
WEXA_UNIT_TEST(ConsumptionUnit, IsKilometersPerKilowattHour, KilometersPerKilowattHour)
WEXA_UNIT_TEST(ConsumptionUnit, IsKilowattHourPer100miles, KilowattHourPer100miles)
WEXA_UNIT_TEST(ConsumptionUnit, IsMilesPerKilowattHour, MilesPerKilowattHour)
WEXA_UNIT_TEST(ConsumptionUnit, IsKilowatts, Kilowatts)
WEXA_UNIT_TEST(ConsumptionUnit, IsWattseconds, Wattseconds)

bool ConsumptionUnit::IsMilesPerGallonUS() const
{
    // Either US text makes this true, so a caller that must tell mpgUS from miles/gal_eqUS has to
    // read GetValue itself.
    const std::string text = GetValue();
    return text == ToString(Unit::MilesPerGallonUS) || text == ToString(Unit::MilesPerGallonEquivalentUS);
}

// Written out because WEXA_UNIT_FORMAT would also define ToString, which this format does
// differently.
TemperatureUnit::TemperatureUnit() : Value(re) {}
WEXA_UNIT_CONSTRUCTORS(TemperatureUnit)
WEXA_UNIT_TEST(TemperatureUnit, IsKelvin, Kelvin)
WEXA_UNIT_TEST(TemperatureUnit, IsCelsius, Celsius)
WEXA_UNIT_TEST(TemperatureUnit, IsFarenheit, Fahrenheit)

void TemperatureUnit::SetValue(Unit unit) { Value::SetValue(ToString(unit)); }

// Throws before SetValue(Unit) reaches the base setter, so a failed set neither changes the stored
// text nor calls the observer.
std::string TemperatureUnit::ToString(Unit unit)
{
    static const detail::Enum_table<Unit> table(temperature_units);
    if (auto text = table.Find(unit)) {
        return *text;
    }
    throw std::invalid_argument("Unsupported unit value");
}

#undef WEXA_UNIT_TEST
#undef WEXA_UNIT_CONSTRUCTORS
#undef WEXA_UNIT_FORMAT

} // namespace wexa::format
