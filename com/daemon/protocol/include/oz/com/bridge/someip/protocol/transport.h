#pragma once

// The SOME/IP transport: servers that offer one service (id, major version)
// on a local endpoint, clients that use one from a local endpoint towards a
// remote server, and the component that makes both and shares the sockets
// and agents underneath. Everything runs on the daemon's worker thread,
// together with every transport completion; nothing takes a lock.

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "nx/com/future.h"
#include "nx/com/interface.h"
#include "oz/com/bridge/someip/protocol/message.h"
#include "oz/com/identity.h"
#include "oz/com/service/net/endpoint.h"

namespace oz::com {
class Task_executor;
}
namespace oz::com::service::logging {
class Logger;
}
namespace oz::com::service::net {
class Socket_factory;
}

namespace oz::com::bridge::someip::protocol {

// A listen that failed (a port taken, an address not yet there) is tried
// again after these delays, doubling from the first up to the longest.
inline constexpr std::chrono::milliseconds listen_retry_first{100};
inline constexpr std::chrono::milliseconds listen_retry_longest{2000};

inline std::chrono::milliseconds next_listen_retry(std::chrono::milliseconds delay) noexcept
{
    return delay * 2 < listen_retry_longest ? delay * 2 : listen_retry_longest;
}

// What received messages are routed by: header bytes 0-1 and byte 13.
struct Service_key {
    std::uint16_t service_id{0};
    std::uint8_t major_version{0};

    friend auto operator<=>(const Service_key&, const Service_key&) = default;
    static Service_key of(const Header& header) noexcept { return {header.service_id(), header.interface_version()}; }
};

// The peer a server answers through.
class Remote_client : public nx::com::Interface {
public:
    virtual const oz::com::service::net::Endpoint& endpoint() const = 0;
    virtual oz::com::Identity remote_identity() const = 0;
};

// A client's place on its connection; the connection lives while some
// holder keeps such a handle.
class Server_connection : public nx::com::Interface {
public:
    virtual oz::com::Identity remote_identity() const = 0;
};

using Request_handler = std::function<void(Message_rx&&, std::shared_ptr<Remote_client>)>;

class Server : public nx::com::Interface {
public:
    // Receives every request and SD message of this service on any
    // connection of the local endpoint. The first server of an endpoint makes
    // it listen. True when the endpoint listens; otherwise a later call tries
    // again, and the handler of the first call stays.
    virtual bool start_impl(Request_handler handler) = 0;
    // Stamps the service id and major version into the header, then sends.
    virtual void send(const Message_tx& message, const std::shared_ptr<Remote_client>& client) = 0;
    // Sends to each endpoint that already has a connection; skips the rest.
    virtual void send_to_endpoints(const Message_tx& message,
                                   const std::vector<oz::com::service::net::Endpoint>& endpoints) = 0;
    virtual std::shared_ptr<Remote_client> get_remote_client(const oz::com::service::net::Endpoint& endpoint) = 0;
    virtual void stop() = 0;
    virtual const oz::com::service::net::Endpoint& local_endpoint() const = 0;
    virtual oz::com::Identity identity() const = 0;
};

class Multicast_server : public virtual Server {
public:
    // Messages to the group reach the handler with a peer on the unicast
    // socket, so answers leave from there.
    // True when the group is received; otherwise as start_impl.
    virtual bool start_receive_multicast_impl(Request_handler handler) = 0;
    virtual void stop_receive_multicast() = 0;
};

class Client : public nx::com::Interface {
public:
    enum class Connection_state : std::uint8_t { connected = 0, disconnected = 1 };
    using State_handler = std::function<void(Connection_state)>;
    using Message_handler = std::function<void(Message_rx&&)>;

    virtual void set_message_handler(Message_handler handler) = 0;
    virtual void set_remote_endpoint(const oz::com::service::net::Endpoint& endpoint) = 0;
    // Empty when no connection can be opened. The caller keeps the
    // connection by holding the handle; the client holds it only weakly.
    virtual std::shared_ptr<Server_connection> connect(State_handler handler) = 0;
    // Receives what the remote endpoint sends to the group; empty for TCP.
    virtual std::shared_ptr<Server_connection> connect_multicast_impl(const oz::com::service::net::Endpoint& group) = 0;
    // Needs a live handle from connect; stamps service id and major version.
    virtual void send(const Message_tx& message) = 0;
    virtual const oz::com::service::net::Endpoint& local_endpoint() const = 0;
};

class Client_factory : public nx::com::Interface {
public:
    virtual std::unique_ptr<Client> create_client(std::uint16_t service_id, std::uint8_t major_version,
                                                  const oz::com::service::net::Endpoint& local) = 0;
};

// Must outlive every server and client it made.
class Component : public nx::com::Interface {
public:
    virtual std::shared_ptr<Client_factory> get_client_factory() = 0;
    virtual std::unique_ptr<Server> create_server(std::uint16_t service_id, std::uint8_t major_version,
                                                  const oz::com::service::net::Endpoint& local) = 0;
    virtual std::unique_ptr<Multicast_server> create_multicast_server(std::uint16_t service_id,
                                                                      std::uint8_t major_version,
                                                                      const oz::com::service::net::Endpoint& unicast,
                                                                      const oz::com::service::net::Endpoint& group) = 0;
    // Completes once every connection being closed has been released; a
    // second call throws std::future_error.
    virtual nx::com::Future<void> stop() = 0;
};

std::shared_ptr<Component> create_component(std::shared_ptr<oz::com::service::net::Socket_factory> sockets,
                                            std::shared_ptr<oz::com::Task_executor> executor,
                                            std::shared_ptr<oz::com::service::logging::Logger> logger);

} // namespace oz::com::bridge::someip::protocol
