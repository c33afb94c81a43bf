#pragma once

// What a provided-service gateway keeps per method, event and eventgroup
// while its local instance is offered on SOME/IP: requests become local
// calls, remote subscriptions local event subscriptions, local samples
// notifications. Objects refer to each other by address: their sequences
// are sized once and never move their elements.

#include <cstdint>
#include <memory>
#include <vector>

#include "nx/com/runtime/payload.h"
#include "oz/com/bridge/someip/gateway/tables.h"
#include "oz/com/bridge/someip/protocol/transport.h"
#include "oz/com/bridge/someip/sd/provided_service.h"
#include "oz/com/connector/service_dispatcher.h"

namespace oz::com::bridge::someip::gateway::provided_service {

class Eventgroup;

class Method {
public:
    // `offered` lives as long as the objects of one offer; replies that come
    // later find it gone and send nothing.
    Method(const Method_mapping& record, oz::com::connector::Gateway_service_dispatcher& dispatcher,
           protocol::Server& server, std::weak_ptr<void> offered);

    void call(protocol::Message_rx&& message, const std::shared_ptr<protocol::Remote_client>& sender);
    std::uint16_t outstanding() const noexcept { return *m_outstanding; }

    static void send_response(protocol::Server& server, const std::shared_ptr<protocol::Remote_client>& sender,
                              std::uint8_t result, const std::array<std::uint8_t, protocol::header_size>& request,
                              nx::com::runtime::Serialized_payload payload);

private:
    const Method_mapping& m_record;
    oz::com::connector::Gateway_service_dispatcher& m_dispatcher;
    protocol::Server& m_server;
    std::weak_ptr<void> m_offered;
    // Shared with the reply functions, which may outlive the object.
    std::shared_ptr<std::uint16_t> m_outstanding = std::make_shared<std::uint16_t>(0);
};

class Event {
public:
    Event(const Event_mapping& record, oz::com::connector::Gateway_service_dispatcher& dispatcher,
          protocol::Server& server);

    void add_eventgroup(Eventgroup& eventgroup);
    void remove_eventgroup(Eventgroup& eventgroup);
    // The client's endpoint waits, once, for the value the local side sends
    // on request.
    void request_initial_value(const protocol::Remote_client& client);
    // An endpoint that no eventgroup of this event has subscribed any more
    // waits no longer.
    void forget_waiting(const oz::com::service::net::Endpoint& endpoint);
    void notify(nx::com::runtime::Serialized_payload sample, bool requested);
    bool send_on_subscribe() const noexcept { return m_record.send_on_subscribe; }

private:
    const Event_mapping& m_record;
    oz::com::connector::Gateway_service_dispatcher& m_dispatcher;
    protocol::Server& m_server;
    protocol::Header_tx m_header;
    std::vector<Eventgroup*> m_eventgroups;
    // Only endpoints of current subscriptions, each once: subscribe and stop
    // subscribe pairs cannot grow it.
    std::vector<oz::com::service::net::Endpoint> m_waiting;
};

class Eventgroup {
public:
    Eventgroup(const Eventgroup_mapping& record, protocol::Server& server, std::vector<Event*> events);

    std::unique_ptr<sd::Provided_service::Eventgroup_subscription>
    subscribe(const nx::com::optional<oz::com::service::net::Endpoint>& udp,
              const nx::com::optional<oz::com::service::net::Endpoint>& tcp);
    void send_notification(const protocol::Message_tx& notification);
    nx::com::optional<oz::com::service::net::Endpoint> multicast_endpoint() const;
    std::uint16_t subscribers() const noexcept { return m_subscribers; }
    bool has_subscriber(const oz::com::service::net::Endpoint& endpoint) const;

private:
    friend class Subscription;
    void unsubscribe(std::uint64_t entry);
    nx::com::optional<oz::com::service::net::Endpoint>
    subscriber_endpoint(const nx::com::optional<oz::com::service::net::Endpoint>& udp,
                        const nx::com::optional<oz::com::service::net::Endpoint>& tcp) const;

    const Eventgroup_mapping& m_record;
    protocol::Server& m_server;
    std::uint16_t m_subscribers{0};
    std::vector<Event*> m_events;
    // One endpoint per subscription that has one, in subscription order; the
    // tags let a subscription find its own entry after others have left.
    std::vector<oz::com::service::net::Endpoint> m_unicast;
    std::vector<std::uint64_t> m_tags;
    // Held so that the transport keeps these peers through a flood of new
    // senders; sends still go by endpoint, to a reconnected peer too.
    std::vector<std::shared_ptr<protocol::Remote_client>> m_peers;
    std::uint64_t m_next_tag{1};
    std::shared_ptr<protocol::Remote_client> m_multicast;
};

// Held by SD for every accepted subscription; destroying it unsubscribes.
class Subscription final : public sd::Provided_service::Eventgroup_subscription {
public:
    // Tag 0: the subscription has no unicast entry.
    Subscription(Eventgroup& eventgroup, std::uint64_t tag) : m_eventgroup(eventgroup), m_tag(tag) {}
    ~Subscription() override { m_eventgroup.unsubscribe(m_tag); }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    nx::com::optional<oz::com::service::net::Endpoint> multicast_endpoint() const override
    {
        return m_eventgroup.multicast_endpoint();
    }

private:
    Eventgroup& m_eventgroup;
    std::uint64_t m_tag;
};

// The local result code as a SOME/IP return code: 0 E_OK, 1..63 the
// application range 0x20..0x5E, anything else E_NOT_OK.
std::uint8_t return_code_of(std::uint8_t result) noexcept;

// Whether both endpoints name the same IP address, scope and port aside.
bool same_host(const oz::com::service::net::Endpoint& a, const oz::com::service::net::Endpoint& b);

// An IPv6 endpoint with that scope id; others unchanged.
oz::com::service::net::Endpoint with_scope(const oz::com::service::net::Endpoint& endpoint, std::uint64_t scope);

} // namespace oz::com::bridge::someip::gateway::provided_service
