// Percent-encoding and decoding of URI texts.
#include "ara/rest/uri.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "ara/rest/exception.h"
#include "uri_plain_path.h"

namespace ara::rest {
namespace {

bool is_unreserved(unsigned char c)
{
    return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~';
}

// Within "#".."z" these are not allowed to stand as they are.
bool is_excluded(unsigned char c)
{
    switch (c) {
    case '%': case '<': case '>': case '{': case '}': case '|': case '\\': case '"': case '^': case '`':
    case '!': case '*': case '\'': case '(': case ')': case '$': case ',': case '[': case ']':
        return true;
    default:
        return false;
    }
}

bool is_hex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return (std::toupper(static_cast<unsigned char>(c)) - 'A') + 10;
}

// Whether Encode with `extra` writes c as it stands.
bool passes_encoding(unsigned char c, std::string_view extra)
{
    return is_unreserved(c) ||
        (c >= 0x23 && c <= 0x7A && !is_excluded(c) && extra.find(static_cast<char>(c)) == std::string_view::npos);
}

// The bytes a plain path holds besides "/": those Encode with "/?#" writes
// as they stand, none above 127 (left to the general parse). Every byte of
// nearly every request target is looked up here. The letters and digits are
// ASCII's, which is what isalnum answers for them in every locale.
struct Plain_path_bytes {
    Plain_path_bytes()
    {
        for (int c = 0; c <= 0x7E; ++c) {
            table[static_cast<std::size_t>(c)] = c != '/' && passes_encoding(static_cast<unsigned char>(c), "/?#");
        }
    }
    std::array<bool, 256> table{};
};

} // namespace

bool IsPlainPath(std::string_view text)
{
    static const Plain_path_bytes plain;
    if (text.size() < 2 || text[0] != '/') {
        return false;
    }
    for (std::size_t i = 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (plain.table[c]) {
            continue;
        }
        if (c != '/' || text[i - 1] == '/') {
            return false;
        }
    }
    return true;
}

void Uri::Encode(const std::string& input, std::string& output, const std::string& extra)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    output.reserve(output.size() + input.size());
    for (const char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        if (passes_encoding(c, extra)) {
            output.push_back(ch);
            continue;
        }
        output.push_back('%');
        output.push_back(kHex[c >> 4]);
        output.push_back(kHex[c & 0x0F]);
    }
}

std::string Uri::Encode(const std::string& input)
{
    std::string output;
    Encode(input, output, "");
    return output;
}

std::string Uri::Decode(const std::string& text)
{
    std::string output;
    output.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t percent = text.find('%', i);
        if (percent == std::string::npos) {
            output.append(text, i, std::string::npos);
            break;
        }
        output.append(text, i, percent - i);
        const std::string digits = text.substr(percent + 1, 2);
        if (digits.size() != 2 || !is_hex(digits[0]) || !is_hex(digits[1])) {
            std::string shown;
            for (const char c : digits) {
                shown.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
            }
            throw InvalidArgumentException("Decoding Error : %" + shown + " is not a valid encoded character");
        }
        output.push_back(static_cast<char>(hex_value(digits[0]) * 16 + hex_value(digits[1])));
        i = percent + 3;
    }
    return output;
}

std::string Uri::HexToString(const std::string& digits)
{
    char* end = nullptr;
    const long value = std::strtol(digits.c_str(), &end, 16);
    return std::string(1, static_cast<char>(end == digits.c_str() ? 0 : value));
}

} // namespace ara::rest
