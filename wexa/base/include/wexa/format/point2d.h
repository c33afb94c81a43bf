#pragma once

// wexa::format::Point2d (x;y) and Rectangle2d (x;y;width;height): unsigned
// numbers of six digits each, zero-filled in the canonical print
// (000012;000345). A number above 999999 is refused and changes nothing.

#include <cstddef>
#include <string>

#include "wexa/format/value.h"

namespace wexa::format {

class Point2d : public Value {
public:
    static constexpr const char* re = R"(^\d{6};\d{6}$)";

    Point2d(unsigned int x, unsigned int y);
    explicit Point2d(const std::string& text);

    unsigned int GetX() const { return m_x; }
    unsigned int GetY() const { return m_y; }
    void SetX(unsigned int x);
    void SetY(unsigned int y);
    void SetValue(unsigned int x, unsigned int y);
    // Stores the text as given once both numbers are read.
    void SetValue(const std::string& text) override;

    // `number` in decimal, zero-filled to `width` digits, never cut.
    static std::string PaddZeros(unsigned int number, std::size_t width = 6);

private:
    unsigned int m_x = 0;
    unsigned int m_y = 0;
};

class Rectangle2d : public Value {
public:
    static constexpr const char* re = R"(^\d{6};\d{6};\d{6};\d{6}$)";

    Rectangle2d(unsigned int x, unsigned int y, unsigned int width, unsigned int height);
    explicit Rectangle2d(const std::string& text);

    unsigned int GetX() const { return m_origin.GetX(); }
    unsigned int GetY() const { return m_origin.GetY(); }
    unsigned int GetWidth() const { return m_width; }
    unsigned int GetHeight() const { return m_height; }
    void SetX(unsigned int x);
    void SetY(unsigned int y);
    void SetWidth(unsigned int width);
    void SetHeight(unsigned int height);
    void SetValue(unsigned int x, unsigned int y, unsigned int width, unsigned int height);
    // Stores the canonical print of the four numbers.
    void SetValue(const std::string& text) override;

private:
    Point2d m_origin{0, 0};
    unsigned int m_width = 0;
    unsigned int m_height = 0;
};

} // namespace wexa::format
