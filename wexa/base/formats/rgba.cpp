/*
 * Holds a colour as three bytes and a float alpha, along with its text in the form
 * rgba(10,20,30,0.250000). Texts are parsed into numbers and then join the numeric setters in
 * Store, so the value keeps its own print and not the spelling it was given. The upper limit on
 * alpha is tested apart from Store, before it is called.
 */
#include "wexa/format/rgba.h"

#include <cstdio>
#include <stdexcept>

#include "ara/rest/util/string_util.h"

namespace wexa::format {
namespace {

std::string rgba_text(unsigned char red, unsigned char green, unsigned char blue, float alpha)
{
    char text[400];
    std::snprintf(text, sizeof text, "rgba(%u,%u,%u,%f)", static_cast<unsigned>(red), static_cast<unsigned>(green),
                  static_cast<unsigned>(blue), static_cast<double>(alpha));
    return text;
}

void check_alpha(double alpha)
{
    if (alpha > 1) {
        throw std::invalid_argument("alpha should not exceed 1");
    }
}

} // namespace

Rgba::Rgba(unsigned char red, unsigned char green, unsigned char blue, float alpha) : Value(re)
{
    check_alpha(alpha);
    Store(red, green, blue, alpha);
}

Rgba::Rgba(const std::string& text) : Value(re)
{
    ParseValue(text);
}

void Rgba::SetValue(const std::string& text) { ParseValue(text); }

void Rgba::ParseValue(const std::string& text)
{
    Validate(text);
    if (text.empty()) {
        return;
    }
    // The last piece keeps the closing bracket; std::stod and std::stoul stop at it, though it
    // does show up in the message below, as in 300).
    const auto pieces = ara::rest::util::StringUtil::Explode(text.substr(text.find('(') + 1), ",");
    for (const auto& piece : pieces) {
        // Done before the narrowing casts, where 256 would turn into 0.
        if (std::stod(piece) > 255) {
            throw std::invalid_argument(piece + " exceeds 8 bit ");
        }
    }
    // Without its alpha part a colour is opaque.
    double alpha = 1;
    if (pieces.size() > 3) {
        alpha = std::stod(pieces[3]);
        // Tested as a double: 1.00000001 is refused here, though as a float it would round to
        // exactly 1.
        check_alpha(alpha);
    }
    Store(static_cast<unsigned char>(std::stoul(pieces[0])), static_cast<unsigned char>(std::stoul(pieces[1])),
          static_cast<unsigned char>(std::stoul(pieces[2])), static_cast<float>(alpha));
}

// The print is checked before the fields change: a negative alpha fits no
// pattern.
void Rgba::Store(unsigned char red, unsigned char green, unsigned char blue, float alpha)
{
    const std::string text = rgba_text(red, green, blue, alpha);
    Validate(text);
    m_red = red;
    m_green = green;
    m_blue = blue;
    m_alpha = alpha;
    Value::SetValue(text);
}

void Rgba::SetRed(unsigned char red) { Store(red, m_green, m_blue, m_alpha); }

void Rgba::SetGreen(unsigned char green) { Store(m_red, green, m_blue, m_alpha); }

void Rgba::SetBlue(unsigned char blue) { Store(m_red, m_green, blue, m_alpha); }

void Rgba::SetAlpha(float alpha)
{
    check_alpha(alpha);
    Store(m_red, m_green, m_blue, alpha);
}

} // namespace wexa::format
