#pragma once

// The media type of a Content-Type or Accept item without its parameters,
// trimmed and in lower case ("Application/JSON; charset=utf-8" gives
// "application/json"), the form serializers are registered under (RFC 7231
// section 3.1.1.1: type and subtype are case-insensitive).

#include <string>
#include <string_view>

namespace ara::rest::impl {

std::string BareMediaType(std::string_view value);
// Whether `value` is its own bare media type already (no parameter, blank
// or upper-case letter), so that no bare copy need be made.
bool IsBareMediaType(std::string_view value);

} // namespace ara::rest::impl
