#pragma once

// The texts exchanged with the access-management server: a request is its
// type name directly followed by a Boost text archive of one check request;
// an answer is a text archive of one check response. The server parses both
// with its own Boost build, so the member order below is the wire contract.

#include <optional>
#include <string>
#include <string_view>

#include "identifiers.h"

namespace nx::iam {

// "POSIX" or "TCPIP" followed by the archive, without a trailing newline.
std::string make_request_text(const identifier::Identifier& identifier, const service::Service& service);

// The decision value carried by an answer archive; throws on a malformed one.
int parse_response_text(std::string_view text);

// An answer archive for `decision`, as the server writes it (without the NUL).
std::string make_response_text(int decision);

struct Parsed_request {
    bool posix = true;
    identifier::Identifier_posix posix_identity;
    identifier::Identifier_tcpip tcpip_identity;
    service::Service_someip service;
};

// Reads a request text back; throws on anything else.
Parsed_request parse_request_text(std::string_view text);

} // namespace nx::iam
