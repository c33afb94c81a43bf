#include "tls_choice.h"

#include "oz/com/service/tls/component.h"

namespace oz::com::service::net {

namespace {

Tls_choice decide(tls::Policy policy, std::unique_ptr<tls::Channel> channel)
{
    Tls_choice choice;
    switch (policy) {
    case tls::Policy::no_tls:
        // The channel, if any, is not needed and goes here.
        choice.decision = Tls_decision::plain;
        break;
    case tls::Policy::tls_mandatory:
    case tls::Policy::optional:
        // Without a channel there is nothing to wrap with, and falling back
        // to plain text where TLS is asked for would be unsafe.
        choice.decision = channel ? Tls_decision::wrap : Tls_decision::refuse;
        choice.channel = std::move(channel);
        break;
    default:
        choice.decision = Tls_decision::refuse;
        break;
    }
    return choice;
}

bool asks(const tls::Component* tls, const Endpoint& own)
{
    return tls != nullptr && own.protocol() != Endpoint::protocol_local;
}

} // namespace

Tls_choice choose_tls_outgoing(tls::Component* tls, const Endpoint& own, const Endpoint& remote)
{
    if (!asks(tls, own)) {
        return {};
    }
    tls::Policy policy = tls::Policy::no_tls;
    auto channel = tls->create_client(remote, own, policy);
    return decide(policy, std::move(channel));
}

Tls_choice choose_tls_incoming(tls::Component* tls, const Endpoint& own, const Endpoint& peer)
{
    if (!asks(tls, own)) {
        return {};
    }
    tls::Policy policy = tls::Policy::no_tls;
    auto channel = tls->create_server(own, peer, policy);
    return decide(policy, std::move(channel));
}

} // namespace oz::com::service::net
