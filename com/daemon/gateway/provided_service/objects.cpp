#include "objects.h"

#include <algorithm>
#include <asio/ip/address.hpp>

#include "nx/com/recycling_allocator.h"

namespace oz::com::bridge::someip::gateway::provided_service {

namespace {

using oz::com::service::net::Endpoint;

// The local code a request gets when its method has too many calls waiting;
// it leaves as E_NOT_OK.
constexpr std::uint8_t pending_limit_reached = 0x82;

// One request's state until its reply: the local call's future, kept for as
// long as the reply may still come (releasing it abandons the call), and
// what the answer needs. One recycled block per call; the reply handler
// holds only this, which fits inside it.
struct Call_holder {
    Call_holder(protocol::Server& server, std::weak_ptr<void> offered, std::shared_ptr<std::uint16_t> outstanding,
                std::weak_ptr<protocol::Remote_client> requester,
                const std::array<std::uint8_t, protocol::header_size>& header)
        : server(server), offered(std::move(offered)), outstanding(std::move(outstanding)),
          requester(std::move(requester)), header(header)
    {}

    protocol::Server& server;
    const std::weak_ptr<void> offered;
    const std::shared_ptr<std::uint16_t> outstanding;
    const std::weak_ptr<protocol::Remote_client> requester;
    const std::array<std::uint8_t, protocol::header_size> header;
    bool replied = false;
    nx::com::Future<std::shared_ptr<nx::com::runtime::Method_call>> future;
};

} // namespace

std::uint8_t return_code_of(std::uint8_t result) noexcept
{
    if (result == 0) {
        return 0x00;
    }
    if (result <= 63) {
        return static_cast<std::uint8_t>(result + 0x1F);
    }
    return 0x01;
}

bool same_host(const Endpoint& a, const Endpoint& b)
{
    if (a.is_ipv4() && b.is_ipv4()) {
        return a.address().to_v4() == b.address().to_v4();
    }
    if (a.is_ipv6() && b.is_ipv6()) {
        return a.address().to_v6().to_bytes() == b.address().to_v6().to_bytes();
    }
    return false;
}

Endpoint with_scope(const Endpoint& endpoint, std::uint64_t scope)
{
    if (!endpoint.is_ipv6()) {
        return endpoint;
    }
    auto address = endpoint.address().to_v6();
    address.scope_id(static_cast<asio::ip::scope_id_type>(scope));
    Endpoint scoped(endpoint.protocol(), address.to_string(), endpoint.port(), scope);
    scoped.set_multicast_hop_limit(endpoint.multicast_hop_limit());
    scoped.set_multicast_loopback(endpoint.multicast_loopback());
    return scoped;
}

Method::Method(const Method_mapping& record, oz::com::connector::Gateway_service_dispatcher& dispatcher,
               protocol::Server& server, std::weak_ptr<void> offered)
    : m_record(record), m_dispatcher(dispatcher), m_server(server), m_offered(std::move(offered))
{}

void Method::call(protocol::Message_rx&& message, const std::shared_ptr<protocol::Remote_client>& sender)
{
    std::array<std::uint8_t, protocol::header_size> header{};
    std::copy_n(message.header.data(), protocol::header_size, header.begin());
    if (message.header.message_type() == protocol::message_type::request_no_return) {
        // Nobody waits for this one; the call is not abandoned by dropping
        // its future, having no reply to abandon.
        (void)m_dispatcher.call_method(m_record.internal_id, std::move(message.payload), {});
        return;
    }
    if (m_record.max_pending_calls <= *m_outstanding) {
        send_response(m_server, sender, pending_limit_reached, header, {});
        return;
    }
    ++*m_outstanding;
    auto holder = nx::com::make_recycled<Call_holder>(m_server, m_offered, m_outstanding,
                                                      std::weak_ptr<protocol::Remote_client>(sender), header);
    auto reply = [holder](std::uint8_t result, nx::com::runtime::Serialized_payload payload) {
        auto& call = *holder;
        if (call.replied) {
            return;
        }
        call.replied = true;
        // After the offer ended the server no longer serves: the answer has
        // nowhere to go. Only whether it ended matters; the token keeps
        // nothing alive.
        if (!call.offered.expired()) {
            if (const auto client = call.requester.lock()) {
                send_response(call.server, client, result, call.header, std::move(payload));
            }
        }
        if (*call.outstanding > 0) {
            --*call.outstanding;
        }
    };
    holder->future = m_dispatcher.call_method(m_record.internal_id, std::move(message.payload), std::move(reply));
}

void Method::send_response(protocol::Server& server, const std::shared_ptr<protocol::Remote_client>& sender,
                           std::uint8_t result, const std::array<std::uint8_t, protocol::header_size>& request,
                           nx::com::runtime::Serialized_payload payload)
{
    protocol::Message_tx response;
    response.header.bytes = request;
    response.header.set_payload_size(payload.payload.size());
    response.header.set_message_type(protocol::message_type::response);
    response.header.set_return_code(return_code_of(result));
    response.payload = std::move(payload);
    server.send(response, sender);
}

Event::Event(const Event_mapping& record, oz::com::connector::Gateway_service_dispatcher& dispatcher,
             protocol::Server& server)
    : m_record(record), m_dispatcher(dispatcher), m_server(server)
{
    m_header.set_method_id(record.someip_id);
    m_header.set_length(protocol::length_without_payload);
    m_header.set_message_type(protocol::message_type::notification);
}

void Event::add_eventgroup(Eventgroup& eventgroup)
{
    if (m_eventgroups.empty()) {
        m_dispatcher.subscribe_event(m_record.internal_id, m_record.send_on_subscribe);
    }
    m_eventgroups.push_back(&eventgroup);
}

void Event::remove_eventgroup(Eventgroup& eventgroup)
{
    std::erase(m_eventgroups, &eventgroup);
    if (m_eventgroups.empty()) {
        m_dispatcher.unsubscribe_event(m_record.internal_id);
    }
}

void Event::request_initial_value(const protocol::Remote_client& client)
{
    if (std::find(m_waiting.begin(), m_waiting.end(), client.endpoint()) == m_waiting.end()) {
        m_waiting.push_back(client.endpoint());
    }
    m_dispatcher.request_event_update(m_record.internal_id);
}

void Event::forget_waiting(const Endpoint& endpoint)
{
    for (const Eventgroup* eventgroup : m_eventgroups) {
        if (eventgroup->has_subscriber(endpoint)) {
            return;
        }
    }
    std::erase(m_waiting, endpoint);
}

void Event::notify(nx::com::runtime::Serialized_payload sample, bool requested)
{
    protocol::Message_tx notification{m_header, std::move(sample)};
    notification.header.set_payload_size(notification.payload.payload.size());
    if (requested) {
        m_server.send_to_endpoints(notification, m_waiting);
    } else {
        for (Eventgroup* eventgroup : m_eventgroups) {
            eventgroup->send_notification(notification);
        }
    }
    m_waiting.clear();
}

Eventgroup::Eventgroup(const Eventgroup_mapping& record, protocol::Server& server, std::vector<Event*> events)
    : m_record(record), m_server(server), m_events(std::move(events))
{
    if (m_record.multicast_threshold != 0 && m_record.multicast_endpoint.has_value()) {
        m_multicast = m_server.get_remote_client(m_record.multicast_endpoint.value());
    }
}

nx::com::optional<Endpoint> Eventgroup::subscriber_endpoint(const nx::com::optional<Endpoint>& udp,
                                                            const nx::com::optional<Endpoint>& tcp) const
{
    if (m_record.protocol == Endpoint::protocol_tcp && tcp.has_value()) {
        return tcp;
    }
    if (m_record.protocol == Endpoint::protocol_udp && udp.has_value()) {
        return with_scope(udp.value(), m_record.scope_id);
    }
    return {};
}

std::unique_ptr<sd::Provided_service::Eventgroup_subscription>
Eventgroup::subscribe(const nx::com::optional<Endpoint>& udp, const nx::com::optional<Endpoint>& tcp)
{
    if (m_subscribers >= m_record.max_subscribers) {
        return nullptr;
    }
    const auto endpoint = subscriber_endpoint(udp, tcp);
    std::shared_ptr<protocol::Remote_client> client;
    if (endpoint.has_value()) {
        client = m_server.get_remote_client(endpoint.value());
        if (!client) {
            return nullptr;
        }
    }
    if (m_subscribers == 0) {
        for (Event* event : m_events) {
            event->add_eventgroup(*this);
        }
    }
    ++m_subscribers;
    std::uint64_t tag = 0;
    if (client) {
        for (Event* event : m_events) {
            if (event->send_on_subscribe()) {
                event->request_initial_value(*client);
            }
        }
        tag = m_next_tag++;
        m_tags.push_back(tag);
        m_unicast.push_back(endpoint.value());
        m_peers.push_back(std::move(client));
    }
    return std::make_unique<Subscription>(*this, tag);
}

void Eventgroup::unsubscribe(std::uint64_t tag)
{
    if (tag != 0) {
        const auto found = std::find(m_tags.begin(), m_tags.end(), tag);
        if (found != m_tags.end()) {
            const auto index = found - m_tags.begin();
            const Endpoint endpoint = m_unicast[static_cast<std::size_t>(index)];
            m_unicast.erase(m_unicast.begin() + index);
            m_peers.erase(m_peers.begin() + index);
            m_tags.erase(found);
            for (Event* event : m_events) {
                event->forget_waiting(endpoint);
            }
        }
    }
    if (m_subscribers > 0 && --m_subscribers == 0) {
        for (Event* event : m_events) {
            event->remove_eventgroup(*this);
        }
    }
}

void Eventgroup::send_notification(const protocol::Message_tx& notification)
{
    if (m_multicast && m_subscribers >= m_record.multicast_threshold) {
        m_server.send(notification, m_multicast);
        return;
    }
    m_server.send_to_endpoints(notification, m_unicast);
}

bool Eventgroup::has_subscriber(const Endpoint& endpoint) const
{
    return std::find(m_unicast.begin(), m_unicast.end(), endpoint) != m_unicast.end();
}

nx::com::optional<Endpoint> Eventgroup::multicast_endpoint() const
{
    if (!m_multicast) {
        return {};
    }
    return m_multicast->endpoint();
}

} // namespace oz::com::bridge::someip::gateway::provided_service
