#pragma once

// Which requests leave HTTP. A request asks for a websocket when its
// "Upgrade" field is "websocket" (any case); it is a complete websocket
// handshake only as a GET with "Sec-WebSocket-Key" and
// "Sec-WebSocket-Version" 13 (RFC 6455 section 4.2.1). Only a complete one
// takes the connection over; any other upgrade (h2c, TLS/1.0, ...) is
// ignored and the request is served as plain HTTP (RFC 7230 section 6.7),
// and an incomplete websocket request is answered 400 as HTTP.

#include "ara/rest/header.h"

namespace ara::rest::impl {

bool IsWebsocketUpgrade(const Header& header);
bool IsCompleteWebsocketUpgrade(const RequestHeader& header);

} // namespace ara::rest::impl
