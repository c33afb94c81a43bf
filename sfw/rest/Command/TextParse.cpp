#include "TextParse.h"

#include <cctype>
#include <limits>

namespace sfw_rest {

bool parseQueryInteger(const std::string& text, int64_t& value)
{
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) {
        return false;
    }
    // Accumulated as a negative number, whose range holds the smallest value.
    int64_t result = 0;
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == ',') {
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        const int digit = c - '0';
        if (result < (lowest + digit) / 10) {
            return false;
        }
        result = result * 10 - digit;
    }
    if (!negative) {
        if (result == lowest) {
            return false;
        }
        result = -result;
    }
    value = result;
    return true;
}

bool isUuidText(const std::string& text)
{
    const bool grouped = text.size() == 36;
    if (!grouped && text.size() != 32) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (grouped && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (text[i] != '-') {
                return false;
            }
        } else if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace sfw_rest
