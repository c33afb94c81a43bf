#pragma once

// Where a request goes: the first binding's defaults, the scheme a host and
// port are served with, and the decisions about redirect responses.

#include <cstdint>
#include <string>

#include "ara/rest/config/configuration.h"
#include "ara/rest/header.h"
#include "ara/rest/serialize/serializer.h"
#include "ara/rest/uri.h"

namespace ara::rest::impl {

// The serializer of the MIME type, or with `use_default` the registry's
// default; SerializationException "Could not find serializer for <type>".
serialize::Serializer* GetSerializer(const std::string& mime_type, bool use_default);

// Of the first binding; "", 0 and the zero policy without bindings.
std::string HostOfFirstBinding(const config::Configuration& configuration);
std::uint16_t PortOfFirstBinding(const config::Configuration& configuration);
config::CryptoPolicy CryptoPolicyOfFirstBinding(const config::Configuration& configuration);

// "https" from the first binding with that host and port that asks for a
// crypto policy, "http" from one that does not, else `fallback`.
std::string FindSchemeFromBindings(const config::Configuration& configuration, const std::string& host,
                                   std::uint16_t port, const std::string& fallback);

// 301, 307 and 308 with a Location are followed; 302 and 303 go to the
// application.
bool IsRedirectStatus(std::uint16_t status);
bool IsPermanentRedirectStatus(std::uint16_t status);

// How many redirects one Send follows before it fails.
inline constexpr int kMaxRedirects = 10;

// The next URI of a redirect from `current` (absolute, with scheme, host
// and port): a relative `location` is resolved against it. Refused with
// NetworkException (1007 "Request rejected by server" code): more than
// kMaxRedirects steps, a location that does not parse, and a step from
// https to http, which would send the request in clear.
Uri NextRedirectUri(const Uri& current, const std::string& location, int steps_taken);

// True when a redirect leaves the origin (scheme, host or port differ):
// credentials of the application are then not sent on.
bool LeavesOrigin(const Uri& from, const Uri& to);

// Removes the fields that carry credentials (Authorization, Cookie and
// their relatives); returns how many.
int DropCredentialFields(Header& header);

} // namespace ara::rest::impl
