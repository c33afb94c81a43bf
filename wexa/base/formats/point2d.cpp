/*
 * Keeps a point, and a rectangle built on one, as unsigned numbers together with a text of
 * zero-padded fields joined by semicolons. Changes by number first print the new text and check it
 * against the pattern, and fields are assigned only after that check. The rectangle turns its text
 * into numbers and prints it anew, whereas the point stores the text it was given. Single setters
 * pass the unchanged numbers back in, so a change to one number renews the full text.
 */
#include "wexa/format/point2d.h"

#include "ara/rest/util/string_util.h"

namespace wexa::format {
namespace {

std::string point_text(unsigned int x, unsigned int y)
{
    return Point2d::PaddZeros(x) + ";" + Point2d::PaddZeros(y);
}

} // namespace

std::string Point2d::PaddZeros(unsigned int number, std::size_t width)
{
    // The width is a minimum: 12 becomes 000012 at width six, but 1234567 keeps its seven digits,
    // which lets the pattern refuse it instead of a shortened number being stored.
    std::string digits = std::to_string(number);
    if (digits.size() < width) {
        digits.insert(0, width - digits.size(), '0');
    }
    return digits;
}

Point2d::Point2d(unsigned int x, unsigned int y) : Value(point_text(x, y), re), m_x(x), m_y(y) {}

Point2d::Point2d(const std::string& text) : Value(re)
{
    Point2d::SetValue(text);
}

// Both numbers are read before the text is stored or anyone is told.
void Point2d::SetValue(const std::string& text)
{
    Validate(text);
    if (text.empty()) {
        Value::SetValue(text);
        return;
    }
    const auto pieces = ara::rest::util::StringUtil::Explode(text, ";");
    const auto x = static_cast<unsigned int>(std::stoul(pieces.at(0)));
    const auto y = static_cast<unsigned int>(std::stoul(pieces.at(1)));
    StoreText(text);
    m_x = x;
    m_y = y;
    Notify(text);
}

// A number of seven digits or more fails the pattern before anything
// changes.
void Point2d::SetValue(unsigned int x, unsigned int y)
{
    const std::string text = point_text(x, y);
    Validate(text);
    m_x = x;
    m_y = y;
    Value::SetValue(text);
}

void Point2d::SetX(unsigned int x) { SetValue(x, m_y); }

void Point2d::SetY(unsigned int y) { SetValue(m_x, y); }

Rectangle2d::Rectangle2d(unsigned int x, unsigned int y, unsigned int width, unsigned int height) : Value(re)
{
    SetValue(x, y, width, height);
}

Rectangle2d::Rectangle2d(const std::string& text) : Value(re)
{
    Rectangle2d::SetValue(text);
}

void Rectangle2d::SetValue(const std::string& text)
{
    Validate(text);
    if (text.empty()) {
        return;
    }
    const auto pieces = ara::rest::util::StringUtil::Explode(text, ";");
    SetValue(static_cast<unsigned int>(std::stoul(pieces.at(0))), static_cast<unsigned int>(std::stoul(pieces.at(1))),
             static_cast<unsigned int>(std::stoul(pieces.at(2))), static_cast<unsigned int>(std::stoul(pieces.at(3))));
}

void Rectangle2d::SetValue(unsigned int x, unsigned int y, unsigned int width, unsigned int height)
{
    // A local point checks x and y first, so a bad coordinate throws while m_origin is still the
    // old one.
    Point2d origin(0, 0);
    origin.SetValue(x, y);
    const std::string text = origin.GetValue() + ";" + Point2d::PaddZeros(width) + ";" + Point2d::PaddZeros(height);
    // The origin has passed by now; this check catches a width or height of seven digits.
    Validate(text);
    m_origin = origin;
    m_width = width;
    m_height = height;
    Value::SetValue(text);
}

void Rectangle2d::SetX(unsigned int x) { SetValue(x, GetY(), m_width, m_height); }

void Rectangle2d::SetY(unsigned int y) { SetValue(GetX(), y, m_width, m_height); }

void Rectangle2d::SetWidth(unsigned int width) { SetValue(GetX(), GetY(), width, m_height); }

void Rectangle2d::SetHeight(unsigned int height) { SetValue(GetX(), GetY(), m_width, height); }

} // namespace wexa::format
