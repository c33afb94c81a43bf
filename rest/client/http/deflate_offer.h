#pragma once

// permessage-deflate (RFC 7692) as the client offers it and reads the
// server's answer.

#include <string>

#include "ara/rest/net/websocket.h"

namespace ara::rest::impl {

// What the client offers: the extension with the client window parameter
// that tells the server it may choose our window (section 7.1.2.2).
inline constexpr const char* kDeflateOffer = "permessage-deflate; client_max_window_bits";

// Reads the server's "Sec-WebSocket-Extensions" answer into `properties`:
// with "permessage-deflate", compression on and the window and takeover
// parameters it names; without, compression off.
void NegotiateDeflate(net::Websocket::Properties& properties, const std::string& extensions);

} // namespace ara::rest::impl
