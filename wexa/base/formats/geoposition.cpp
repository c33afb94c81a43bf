/*
 * Holds a position as three numbers and a text of the form latitude;longitude;altitude. A text
 * given by the caller is stored as written, while numbers go through Store, which prints them with
 * six decimals. The single setters also use Store, so changing one number reprints the whole text.
 */
#include "wexa/format/geoposition.h"

#include <cstdio>

#include "ara/rest/util/string_util.h"

namespace wexa::format {
namespace {

std::string geoposition_text(double latitude, double longitude, double altitude)
{
    // The longest %f print of a double has 317 characters: a sign, 309 digits, the point and six
    // decimals. Three of them, two separators and the end mark take 954 of the 960 bytes.
    char text[3 * 320];
    std::snprintf(text, sizeof text, "%f;%f;%f", latitude, longitude, altitude);
    return text;
}

} // namespace

Geoposition::Geoposition() : Value(re)
{
    Store(0, 0, 0);
}

Geoposition::Geoposition(const std::string& text) : Value(re)
{
    Geoposition::SetValue(text);
}

Geoposition::Geoposition(double latitude, double longitude, double altitude) : Value(re)
{
    Store(latitude, longitude, altitude);
}

// The three numbers are read before the text is stored or anyone is told.
void Geoposition::SetValue(const std::string& text)
{
    Validate(text);
    if (text.empty()) {
        StoreText(text);
        Notify(text);
        return;
    }
    const auto pieces = ara::rest::util::StringUtil::Explode(text, ";");
    const double latitude = std::stod(pieces.at(0));
    const double longitude = std::stod(pieces.at(1));
    const double altitude = std::stod(pieces.at(2));
    StoreText(text);
    m_latitude = latitude;
    m_longitude = longitude;
    m_altitude = altitude;
    // Told last, so that a callback reading the numbers finds the new ones.
    Notify(text);
}

// The print is checked first: "nan" and "inf" fit no pattern.
void Geoposition::Store(double latitude, double longitude, double altitude)
{
    const std::string text = geoposition_text(latitude, longitude, altitude);
    Validate(text);
    m_latitude = latitude;
    m_longitude = longitude;
    m_altitude = altitude;
    Value::SetValue(text);
}

void Geoposition::SetLatitude(double latitude) { Store(latitude, m_longitude, m_altitude); }

void Geoposition::SetLongitude(double longitude) { Store(m_latitude, longitude, m_altitude); }

void Geoposition::SetAltitude(double altitude) { Store(m_latitude, m_longitude, altitude); }

} // namespace wexa::format
