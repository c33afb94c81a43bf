#pragma once

// The units of measured quantities as short texts (bar, km, l/100km, ...).
// Each format accepts exactly one of its texts (or the empty text), names
// them in its enumeration Unit and answers one test per unit. ToString of a
// value outside a table gives its decimal digits, which no pattern accepts;
// TemperatureUnit refuses such a value at once.

#include <cstdint>
#include <string>

#include "wexa/format/value.h"

namespace wexa::format {

class PressureUnit : public Value {
public:
    static constexpr const char* re = "^bar|psi|kPa$";
    static constexpr const char* kpa = "kPa";
    static constexpr const char* psi = "psi";
    static constexpr const char* bar = "bar";
    enum class Unit : std::uint32_t { Bar = 0, PoundsPerSquareInch = 1, KiloPascal = 2 };

    PressureUnit();
    explicit PressureUnit(const std::string& text);
    explicit PressureUnit(Unit unit);
    using Value::SetValue;
    void SetValue(Unit unit);
    static std::string ToString(Unit unit);
    bool IsBar() const;
    bool IsPoundsPerSquareInch() const;
    bool IsKiloPascal() const;
};

class SpeedUnit : public Value {
public:
    static constexpr const char* re = "^kmh|mph|m/s$";
    enum class Unit : std::uint32_t { KilometersPerHour = 0, MilesPerHour = 1, MetersPerSecond = 2 };

    SpeedUnit();
    explicit SpeedUnit(const std::string& text);
    explicit SpeedUnit(Unit unit);
    using Value::SetValue;
    void SetValue(Unit unit);
    static std::string ToString(Unit unit);
    bool IsKilometersPerHour() const;
    bool IsMilesPerHour() const;
    bool IsMetersPerSecond() const;
};

class VolumeUnit : public Value {
public:
    static constexpr const char* re = "^l|ml|ul|gal$";
    enum class Unit : std::uint32_t { Liter = 0, MilliLiter = 1, MicroLiter = 2, Gallon = 3 };

    VolumeUnit();
    explicit VolumeUnit(const std::string& text);
    explicit VolumeUnit(Unit unit);
    using Value::SetValue;
    void SetValue(Unit unit);
    static std::string ToString(Unit unit);
    bool IsLiter() const;
    bool IsMilliLiter() const;
    bool IsMicroLiter() const;
    bool IsGallon() const;
};

class DistanceUnit : public Value {
public:
    static constexpr const char* re = "^mi|km|yd|m|ft$";
    enum class Unit : std::uint32_t { Mile = 0, Kilometer = 1, Yard = 2, Meter = 3, Feet = 4 };

    DistanceUnit();
    explicit DistanceUnit(const std::string& text);
    explicit DistanceUnit(Unit unit);
    using Value::SetValue;
    void SetValue(Unit unit);
    static std::string ToString(Unit unit);
    bool IsMile() const;
    bool IsKilometer() const;
    bool IsYard() const;
    bool IsMeter() const;
    bool IsFeet() const;
};

class WeightUnit : public Value {
public:
    static constexpr const char* re = "^t|kg|g|mg|lbs$";
    enum class Unit : std::uint32_t { Ton = 0, Kilogram = 1, Gram = 2, Milligram = 3, Pounds = 4 };

    WeightUnit();
    explicit WeightUnit(const std::string& text);
    explicit WeightUnit(Unit unit);
    using Value::SetValue;
    void SetValue(Unit unit);
    static std::string ToString(Unit unit);
    bool IsTon() const;
    bool IsKilogram() const;
    bool IsGram() const;
    bool IsMilligram() const;
    bool IsPounds() const;
};

class ConsumptionUnit : public Value {
public:
    static constexpr const char* re =
        "^l/100km|l/h|km/l|mpgUS|mpgUK|g/h|kg/100km|km/kg|kg/h|m3/100km|km/m3|m3/h|miles/lbs|lbs/h|miles/yard3|"
        "yard3/h|miles/kg|miles/m3|kWh/100km|km/kWh|kWh/100miles|miles/kWh|kW|Ws|miles/gal_eqUS$";
    enum class Unit : std::uint32_t {
        LitersPer100km = 0,
        LitersPerHour = 1,
        KilometersPerLiter = 2,
        MilesPerGallonUS = 3,
        MilesPerGallonUK = 4,
        GramsPerHour = 5,
        KilogramsPer100km = 6,
        KilometersPerKilogram = 7,
        KilogramsPerHour = 8,
        CubicMeterPer100km = 9,
        KilometersPerCubicMeter = 10,
        CubicMetersPerHour = 11,
        MilesPerPound = 12,
        PoundsPerHour = 13,
        MilesPerCubicYard = 14,
        CubicYardsPerHour = 15,
        MilesPerKilogram = 16,
        MilesPerCubicMeter = 17,
        KilowattHoursPer100km = 18,
        KilometersPerKilowattHour = 19,
        KilowattHourPer100miles = 20,
        MilesPerKilowattHour = 21,
        Kilowatts = 22,
        Wattseconds = 23,
        MilesPerGallonEquivalentUS = 24,
    };

    ConsumptionUnit();
    using Value::SetValue;
    void SetValue(Unit unit);
    static std::string ToString(Unit unit);
    bool IsLitersPer100km() const;
    bool IsLitersPerHour() const;
    bool IstKilometersPerLiter() const;
    // Also true for miles/gal_eqUS, which has no test of its own.
    bool IsMilesPerGallonUS() const;
    bool IsMilesPerGallonUK() const;
    bool IsGramsPerHour() const;
    bool IsKilogramsPer100km() const;
    bool IsKilometersPerKilogram() const;
    bool IsKilogramsPerHour() const;
    bool IsCubicMeterPer100km() const;
    bool IsKilometersPerCubicMeter() const;
    bool IsCubicMetersPerHour() const;
    bool IsMilesPerPound() const;
    bool IsPoundsPerHour() const;
    bool IsMilesPerCubicYard() const;
    bool IsCubicYardsPerHour() const;
    bool IsMilesPerKilogram() const;
    bool IsMilesPerCubicMeter() const;
    bool IsKilowattHoursPer100km() const;
    bool IsKilometersPerKilowattHour() const;
    bool IsKilowattHourPer100miles() const;
    bool IsMilesPerKilowattHour() const;
    bool IsKilowatts() const;
    bool IsWattseconds() const;
};

class TemperatureUnit : public Value {
public:
    static constexpr const char* re = "^[KCF]{1}$";
    enum class Unit : std::uint32_t { Kelvin = 0, Celsius = 1, Fahrenheit = 2 };

    TemperatureUnit();
    explicit TemperatureUnit(const std::string& text);
    explicit TemperatureUnit(Unit unit);
    using Value::SetValue;
    void SetValue(Unit unit);
    // Throws std::invalid_argument "Unsupported unit value" outside the table.
    static std::string ToString(Unit unit);
    bool IsKelvin() const;
    bool IsCelsius() const;
    bool IsFarenheit() const;
};

} // namespace wexa::format
