/*
 * Text helpers for trimming, comparing, joining, splitting and random strings. The trims edit the
 * string they are given and return it, so they can be chained; the others leave their input alone
 * and return a result.
 */
#include "ara/rest/util/string_util.h"

#include <botan/auto_rng.h>

#include <algorithm>
#include <cctype>

namespace ara::rest::util {
namespace {

bool is_space(char c)
{
    // The cast matters: std::isspace is undefined for a negative char.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// ASCII only, without the locale: header names and tokens are ASCII, and
// this runs for every field of every request.
char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

template <typename Vector>
std::string implode(const Vector& pieces, const std::string& separator)
{
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i != 0) {
            text += separator;
        }
        text += pieces[i];
    }
    return text;
}

constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

} // namespace

std::string& StringUtil::LTrim(std::string& text)
{
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), is_space));
    return text;
}

std::string& StringUtil::RTrim(std::string& text)
{
    // base() is the place just behind the last character kept; in a blank text that is the
    // beginning, and all is erased.
    text.erase(std::find_if_not(text.rbegin(), text.rend(), is_space).base(), text.end());
    return text;
}

std::string& StringUtil::Trim(std::string& text)
{
    return LTrim(RTrim(text));
}

bool StringUtil::EndsWith(const std::string& text, const std::string& suffix)
{
    // The size test comes first, as the subtraction would wrap for a longer suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool StringUtil::CiEqual(std::string_view a, std::string_view b)
{
    // Walks the length of a only: b must be at least as long.
    return std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

std::string StringUtil::Implode(const StringVector& pieces, const std::string& separator)
{
    return implode(pieces, separator);
}

std::string StringUtil::Implode(const std::vector<std::string>& pieces, const std::string& separator)
{
    return implode(pieces, separator);
}

StringVector StringUtil::Explode(const std::string& text, const std::string& separator)
{
    StringVector pieces{StdAllocator<std::string>(GetDefaultAllocator())};
    if (text.empty()) {
        return pieces;
    }
    // An empty separator would be found at every position without moving start, and the loop would
    // not end.
    if (separator.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        // May equal the size, which find and substr accept: a trailing separator yields a last
        // empty piece.
        start = end + separator.size();
    }
}

std::string StringUtil::RandomString(std::size_t length)
{
    std::string text;
    if (length == 0) {
        return text;
    }
    auto rng = MakePointer<Botan::AutoSeeded_RNG>(GetDefaultAllocator(), 1024);
    text.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        // 62 leaves out the zero that ends the array.
        text.push_back(kAlphabet[rng->next_byte() % 62]);
    }
    return text;
}

} // namespace ara::rest::util
