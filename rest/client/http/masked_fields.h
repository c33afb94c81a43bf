#pragma once

// Header fields as log text. Credentials (Authorization, Proxy-Authorization,
// Cookie, Set-Cookie) show their name only: their values never reach a log.

#include <string>

#include "ara/rest/header.h"

namespace ara::rest::impl {

// True for the fields whose values are credentials (any letter case).
bool IsCredentialField(const std::string& name);

// "name: value\n" per field in the header's field order, a credential's
// value replaced by "***".
std::string MaskedFields(const Header& header);

} // namespace ara::rest::impl
