#pragma once

// The hook through which a REST connection is wrapped in an encryption
// layer. A ChannelFactory makes one Channel per connection; the channel sits
// between the plain streams of the HTTP layer and the socket and talks back
// to its connection through net::NetworkLayer, which it holds weakly and
// locks for the length of each call back. An empty channel pointer from a
// factory means the connection stays plain.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>

#include "ara/rest/allocator.h"
#include "ara/rest/config/configuration.h"

namespace ara::rest::net {
class NetworkLayer;
}

namespace ara::rest::crypto {

enum class ChannelState : std::uint8_t {
    Init = 0,
    Setup = 1,
    Open = 2,
    Closed = 4,
};

// "Init", "Setup", "Open", "Closed"; any other value prints as "Init".
std::ostream& operator<<(std::ostream& out, ChannelState state);

class Channel {
public:
    virtual ~Channel() = default;
    // Cipher text that arrived from the socket.
    virtual void Receive(const std::uint8_t* bytes, std::size_t length) { OnReceive(bytes, length); }
    // Plain text to be sent.
    virtual void Send(const std::uint8_t* bytes, std::size_t length) { OnSend(bytes, length); }
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void OnReceive(const std::uint8_t* bytes, std::size_t length) = 0;
    virtual void OnSend(const std::uint8_t* bytes, std::size_t length) = 0;

protected:
    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
};

using ChannelPointer = std::unique_ptr<Channel, impl::Deleter<Channel, StdAllocator<Channel>>>;

class ChannelFactory {
public:
    virtual ~ChannelFactory() = default;

    void Configure(const config::Configuration& configuration) { OnConfigure(configuration); }
    ChannelPointer MakeClient(const config::Binding& local, const config::Binding& remote,
                              std::weak_ptr<net::NetworkLayer> network_layer) const
    {
        return OnMakeClient(local, remote, std::move(network_layer));
    }
    ChannelPointer MakeServer(const config::Binding& local, const config::Binding& remote,
                              std::weak_ptr<net::NetworkLayer> network_layer) const
    {
        return OnMakeServer(local, remote, std::move(network_layer));
    }

protected:
    virtual void OnConfigure(const config::Configuration& configuration) = 0;
    virtual ChannelPointer OnMakeClient(const config::Binding& local, const config::Binding& remote,
                                        std::weak_ptr<net::NetworkLayer> network_layer) const = 0;
    virtual ChannelPointer OnMakeServer(const config::Binding& local, const config::Binding& remote,
                                        std::weak_ptr<net::NetworkLayer> network_layer) const = 0;
};

} // namespace ara::rest::crypto
