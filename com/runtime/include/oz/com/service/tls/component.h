#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nx/com/interface.h"
#include "nx/com/runtime/payload.h"
#include "oz/com/service/logging/fwd.h"
#include "oz/com/service/net/connection.h"
#include "oz/com/service/net/endpoint.h"

namespace oz::com {
class Payload_buffer_manager;
}

namespace oz::com::service::tls {

enum class State : std::uint8_t {
    closed = 0,
    tls_not_active = 1,
    tls_active = 2,
    tls_setup = 3,
};

// What the TLS configuration asks for a pair of endpoints; none refuses the
// connection altogether.
enum class Policy : std::uint8_t {
    none = 0,
    tls_mandatory = 1,
    optional = 2,
    no_tls = 3,
};

// Implemented by the connection that carries a channel.
class Callbacks : public nx::com::Interface {
public:
    // Ciphertext to put on the wire.
    virtual void send(const nx::com::runtime::Payload_view& ciphertext) = 0;
    // Plaintext of one record.
    virtual net::Connection::Control receive(std::uint64_t sequence_number,
                                             nx::com::runtime::Payload_view&& plaintext) = 0;
    virtual net::Connection::Control state_change(State state) = 0;
};

// One TLS session over one transport connection.
class Channel : public nx::com::Interface {
public:
    virtual net::Connection::Control change_state(State state) = 0;
    virtual void register_callbacks(Callbacks& callbacks) = 0;
    virtual void send(const nx::com::runtime::Payload_view& plaintext) = 0;
    virtual net::Connection::Control receive(const nx::com::runtime::Payload_view& ciphertext) = 0;
    // Lets a datagram handshake resend a flight whose answer is overdue; the
    // connection calls it periodically until the session is up.
    virtual void timeout_check() {}
};

class Client : public Channel {};
class Server : public Channel {};

// Hands out one channel per transport connection together with the policy
// the configuration sets for the pair of endpoints (written to `policy`).
class Component : public nx::com::Interface {
public:
    virtual std::unique_ptr<Client> create_client(const net::Endpoint& server, const net::Endpoint& client,
                                                  Policy& policy) = 0;
    virtual std::unique_ptr<Server> create_server(const net::Endpoint& server, const net::Endpoint& client,
                                                  Policy& policy) = 0;
};

// Loads the TLS channel manager plug-in and has it build its component from
// the manifest. The library must be an absolute path to a file that only its
// owner (root or this process's user) can change. A plug-in that cannot be
// loaded or gives no component is a fatal incident: the logger ends the
// process.
std::shared_ptr<Component> create_component(std::shared_ptr<oz::com::Payload_buffer_manager> buffers,
                                            std::shared_ptr<logging::Logger> logger, std::string manifest_path,
                                            std::string library_path);

} // namespace oz::com::service::tls
