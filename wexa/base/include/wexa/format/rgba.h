#pragma once

// wexa::format::Rgba: a colour as rgba(red, green, blue, alpha), colours 0 to
// 255 and alpha 0 to 1. The stored text is always the canonical print
// (rgba(255,128,0,0.500000)); a text without its alpha part is read as fully
// opaque (alpha 1). A refused text or number changes nothing.

#include <string>

#include "wexa/format/value.h"

namespace wexa::format {

class Rgba : public Value {
public:
    static constexpr const char* re = R"(^rgba\((\d{1,3}),\s*(\d{1,3}),\s*(\d{1,3})(?:,\s*(\d(?:\.\d+)?))?\)$)";

    // Throws "alpha should not exceed 1" for an alpha above 1 and the base
    // error for a negative one.
    Rgba(unsigned char red, unsigned char green, unsigned char blue, float alpha);
    explicit Rgba(const std::string& text);

    unsigned char GetRed() const { return m_red; }
    unsigned char GetGreen() const { return m_green; }
    unsigned char GetBlue() const { return m_blue; }
    float GetAlpha() const { return m_alpha; }
    void SetRed(unsigned char red);
    void SetGreen(unsigned char green);
    void SetBlue(unsigned char blue);
    void SetAlpha(float alpha);

    // Throws the base error outside the pattern, "<piece> exceeds 8 bit "
    // for a colour above 255, "alpha should not exceed 1".
    void SetValue(const std::string& text) override;

private:
    void ParseValue(const std::string& text);
    void Store(unsigned char red, unsigned char green, unsigned char blue, float alpha);

    unsigned char m_red = 0;
    unsigned char m_green = 0;
    unsigned char m_blue = 0;
    float m_alpha = 0;
};

} // namespace wexa::format
