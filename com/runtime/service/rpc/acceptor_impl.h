#pragma once

#include <cstdint>
#include <memory>

#include "oz/com/service/net/connection.h"
#include "oz/com/service/net/raii_wrapper.h"
#include "oz/com/service/rpc/acceptor.h"
#include "peer_places.h"
#include "settings.h"

namespace oz::com::service::net {
class Socket;
}

namespace oz::com::service::rpc {

// Listens through one socket of the socket factory and turns every accepted
// stream connection into an accepting-side RPC connection.
class Acceptor_impl final : public Acceptor, public std::enable_shared_from_this<Acceptor_impl> {
public:
    explicit Acceptor_impl(Settings settings);

    Acceptor_impl(const Acceptor_impl&) = delete;
    Acceptor_impl& operator=(const Acceptor_impl&) = delete;

    void set_limits(const Accept_limits& limits) override;
    bool accept_async(const net::Endpoint& endpoint, std::uint16_t interface_id, Accept_callback callback) override;
    void stop() override;

private:
    // Runs on the I/O thread for each new stream connection, before it
    // delivers anything.
    net::Receive_handler accept_one(net::Raii_wrapper<net::Connection>&& stream, std::uint16_t interface_id,
                                    const Accept_callback& callback);

    Settings m_settings;
    Accept_limits m_limits;
    // Every connection admitted under m_limits holds a place here.
    std::shared_ptr<Peer_places> m_places;
    // Empty while not listening.
    std::shared_ptr<net::Socket> m_listening_socket;
};

} // namespace oz::com::service::rpc
