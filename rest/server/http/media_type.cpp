#include "media_type.h"

#include <algorithm>
#include <cctype>

namespace ara::rest::impl {

std::string BareMediaType(std::string_view value)
{
    value = value.substr(0, value.find(';'));
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) {
        value.remove_prefix(1);
    }
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
        value.remove_suffix(1);
    }
    std::string bare(value);
    for (char& c : bare) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return bare;
}

bool IsBareMediaType(std::string_view value)
{
    // Plain ASCII letters, digits and the marks of a type are tested
    // without the locale; other bytes ask it, as BareMediaType does.
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '/' || byte == '-' || byte == '+' ||
            byte == '.') {
            return false;
        }
        return c == ';' || std::isspace(byte) || (c >= 'A' && c <= 'Z');
    });
}

} // namespace ara::rest::impl
