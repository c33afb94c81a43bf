#pragma once

// The connection as its crypto channel sees it. Channels hold it as a
// std::weak_ptr, so every connection is owned by a std::shared_ptr.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>

#include "ara/rest/crypto/channel.h"

namespace ara::rest::net {

class NetworkLayer : public std::enable_shared_from_this<NetworkLayer> {
public:
    virtual ~NetworkLayer() = default;
    // Bytes a channel produced, for the socket: sent or queued whole before
    // it returns, never waiting for the peer.
    virtual void Send(const std::uint8_t* bytes, std::size_t length) = 0;
    // Bytes a channel decoded, for the connection's reader.
    virtual void Dispatch(const std::uint8_t* bytes, std::size_t length) = 0;
    virtual void Changed(crypto::ChannelState state) = 0;
    virtual void NotifyErrorHandler(const std::error_code& error) = 0;
};

} // namespace ara::rest::net
