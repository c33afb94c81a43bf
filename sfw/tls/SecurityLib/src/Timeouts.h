#pragma once

// A socket's time-out as the bound of a TLS handshake: the default bound
// when the socket has none, so that no handshake waits without end.

#include <Poco/Timespan.h>

#include "CryptoLib/botanssl/BotanSocket.h"

namespace Wexa::Sec::detail {

inline int boundMs(const Poco::Timespan& span)
{
    const auto ms = span.totalMilliseconds();
    return ms > 0 ? static_cast<int>(ms) : Botan::BotanSocket::defaultTimeoutMs;
}

} // namespace Wexa::Sec::detail
