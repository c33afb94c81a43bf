#pragma once

// wexa::format::Geoposition: latitude;longitude;altitude as decimal numbers.
// SetValue stores the text as given once all three numbers are read; the
// setters store the canonical print (each number with six decimals). A
// refused text or number changes nothing.

#include <string>

#include "wexa/format/value.h"

namespace wexa::format {

class Geoposition : public Value {
public:
    static constexpr const char* re = R"(^[-+]?[0-9]*\.?[0-9]*;[-+]?[0-9]*\.?[0-9]*;[-+]?[0-9]*\.?[0-9]*$)";

    // 0;0;0, printed.
    Geoposition();
    explicit Geoposition(const std::string& text);
    Geoposition(double latitude, double longitude, double altitude);

    double GetLatitude() const { return m_latitude; }
    double GetLongitude() const { return m_longitude; }
    double GetAltitude() const { return m_altitude; }
    void SetLatitude(double latitude);
    void SetLongitude(double longitude);
    void SetAltitude(double altitude);

    // Throws std::invalid_argument outside the pattern or for a piece
    // without digits ("stod"), std::out_of_range beyond the double range.
    void SetValue(const std::string& text) override;

private:
    void Store(double latitude, double longitude, double altitude);

    double m_latitude = 0;
    double m_longitude = 0;
    double m_altitude = 0;
};

} // namespace wexa::format
