#pragma once

#include <memory>

#include "oz/com/service/net/endpoint.h"

namespace oz::com::service::tls {
class Component;
class Channel;
} // namespace oz::com::service::tls

namespace oz::com::service::net {

enum class Tls_decision {
    plain, // make the connection without TLS
    wrap, // make it and wrap it with the channel
    refuse, // make no connection
};

struct Tls_choice {
    Tls_decision decision = Tls_decision::plain;
    std::unique_ptr<tls::Channel> channel; // set for wrap only
};

// Asks the TLS component (may be null) about a connection from `own` to
// `remote`. UNIX-domain sockets never use TLS.
Tls_choice choose_tls_outgoing(tls::Component* tls, const Endpoint& own, const Endpoint& remote);
Tls_choice choose_tls_incoming(tls::Component* tls, const Endpoint& own, const Endpoint& peer);

} // namespace oz::com::service::net
