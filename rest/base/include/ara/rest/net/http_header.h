#pragma once

// Header field names of the HTTP transport that the REST base refers to.

#include <string>

namespace ara::rest::net {

class HttpHeader {
public:
    static const std::string sAcceptEncoding;
    static const std::string sContentEncoding;
};

// Refuses a header field name that the transport reserves for itself:
// InvalidArgumentException "Header: <name> is forbidden". Names are compared
// without regard to case, as HTTP does, so "host" is refused like "Host".
void CheckForbiddenHeader(const std::string& name);

} // namespace ara::rest::net
