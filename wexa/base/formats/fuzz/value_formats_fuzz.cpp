// Every value format fed the same text. A text a format takes must leave it
// holding a text its own pattern admits, and the formats that store their
// canonical print must read that print back to the same value; refusals are
// std::invalid_argument or std::out_of_range, never anything else.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

#include "ara/rest/exception.h"
#include "wexa/format/date_format.h"
#include "wexa/format/date_time.h"
#include "wexa/format/duration.h"
#include "wexa/format/geoposition.h"
#include "wexa/format/language.h"
#include "wexa/format/point2d.h"
#include "wexa/format/rgba.h"
#include "wexa/format/units.h"
#include "wexa/format/uri.h"
#include "wexa/format/uuid.h"

namespace {

using namespace wexa::format;

// Takes the text into a fresh format; true when it was taken.
template <typename Format>
bool take(const std::function<Format()>& make, const std::string& text, bool canonical)
{
    Format format = make();
    try {
        format.SetValue(text);
    } catch (const std::invalid_argument&) {
        return false;
    } catch (const std::out_of_range&) {
        return false;
    }
    const std::string stored = format.GetValue();
    format.Validate(stored); // throws out of the harness if it does not fit
    if (canonical) {
        Format again = make();
        again.SetValue(stored);
        if (again.GetValue() != stored) {
            std::abort();
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    take<Uuid>([] { return Uuid(); }, text, false);
    take<Uri>([] { return Uri(); }, text, false);
    take<Geoposition>([] { return Geoposition(); }, text, false);
    take<Rgba>([] { return Rgba(0, 0, 0, 0); }, text, true);
    take<Point2d>([] { return Point2d(0, 0); }, text, false);
    take<Rectangle2d>([] { return Rectangle2d(0, 0, 0, 0); }, text, true);
    take<Language>([] { return Language(); }, text, false);
    take<Date>([] { return Date(1970, 1, 1); }, text, true);
    take<Time>([] { return Time(0, 0, 0, 0, "Z"); }, text, true);
    take<DateTime>([] { return DateTime(""); }, text, true);
    take<Duration>([] { return Duration(0, 0, 0, 0, 0, 0); }, text, true);
    take<DateFormat>([] { return DateFormat(); }, text, false);
    take<TimeFormat>([] { return TimeFormat(); }, text, false);
    take<PressureUnit>([] { return PressureUnit(); }, text, false);
    take<ConsumptionUnit>([] { return ConsumptionUnit(); }, text, false);
    take<TemperatureUnit>([] { return TemperatureUnit(); }, text, false);
    return 0;
}
