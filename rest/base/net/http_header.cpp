/*
 * Gives the shared header name constants their text; as std::string objects they may be built at
 * run time, so a static initializer in another translation unit must not count on them being
 * ready.
 */
#include "ara/rest/net/http_header.h"

namespace ara::rest::net {

// sAcceptEncoding and sContentEncoding live beside the reserved-name check.
const std::string HttpHeader::sServer = "Server";
const std::string HttpHeader::sWebsocketExtensions = "Sec-WebSocket-Extensions";
const std::string HttpHeader::sWebsocketVersion = "Sec-WebSocket-Version";
const std::string HttpHeader::sWebsocketAccept = "Sec-WebSocket-Accept";
const std::string HttpHeader::sWebsocketKey = "Sec-WebSocket-Key";
const std::string HttpHeader::sUserAgent = "User-Agent";
const std::string HttpHeader::sUpgrade = "Upgrade";
const std::string HttpHeader::sIfNoneMatch = "If-None-Match";
const std::string HttpHeader::sHost = "Host";
const std::string HttpHeader::sETag = "ETag";
const std::string HttpHeader::sLocation = "Location";
const std::string HttpHeader::sAccept = "Accept";
const std::string HttpHeader::sConnection = "Connection";
// This is Transfer-Encoding, the coding of the message in transit, not to be confused with
// sContentEncoding.
const std::string HttpHeader::sEncoding = "Transfer-Encoding";
const std::string HttpHeader::sContentType = "Content-Type";
const std::string HttpHeader::sContentLength = "Content-Length";

} // namespace ara::rest::net
