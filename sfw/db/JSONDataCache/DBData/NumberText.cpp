/*
 * Reads a whole text as one number with std::from_chars, which does not depend on the locale.
 * Blanks and a leading plus sign, which from_chars does not take, are cut off first. `out` is
 * written on success alone, so the caller's value survives a failure.
 */
#include "NumberText.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace sfw_db {

namespace {

// The view points into `text`, which must outlive it.
std::string_view trimmedNumber(const std::string& text)
{
    std::string_view view(text);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!view.empty() && blank(view.front())) {
        view.remove_prefix(1);
    }
    while (!view.empty() && blank(view.back())) {
        view.remove_suffix(1);
    }
    // from_chars reads no plus sign; a sign followed by another sign stays
    // unreadable.
    if (view.size() > 1 && view.front() == '+' && view[1] != '-' && view[1] != '+') {
        view.remove_prefix(1);
    }
    return view;
}

template <class T>
bool parseWhole(const std::string& text, T& out)
{
    const std::string_view view = trimmedNumber(text);
    if (view.empty()) {
        return false;
    }
    T value{};
    const auto result = std::from_chars(view.data(), view.data() + view.size(), value);
    // Both checks are needed: for "12.5" as an integer from_chars succeeds but stops at the point,
    // while a number out of range is consumed to its end and reported by the error code.
    if (result.ec != std::errc() || result.ptr != view.data() + view.size()) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace

bool parseInt64(const std::string& text, Poco::Int64& out)
{
    return parseWhole(text, out);
}

bool parseUInt64(const std::string& text, Poco::UInt64& out)
{
    // from_chars takes no minus sign for an unsigned type, so "-1" is refused and does not wrap
    // around.
    return parseWhole(text, out);
}

bool parseDouble(const std::string& text, double& out)
{
    double value = 0;
    // from_chars reads "inf" and "nan" as doubles, hence the finite check.
    if (!parseWhole(text, value) || !std::isfinite(value)) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace sfw_db
