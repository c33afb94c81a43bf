#pragma once

// The client side of service discovery for one remote service instance that
// one remote node offers: it tracks the offer's TTL, subscribes the
// eventgroups asked for and follows their acknowledgements. Worker thread
// only.

#include <cstdint>
#include <functional>
#include <memory>

#include "nx/com/interface.h"
#include "nx/com/optional.h"
#include "oz/com/bridge/someip/sd/registry.h"
#include "oz/com/service/net/endpoint.h"

namespace oz::com::bridge::someip::sd {

// Milliseconds.
struct Required_service_config {
    std::uint16_t request_response_delay_max{0};
    std::uint16_t request_response_delay_min{0};
};

class Required_service : public nx::com::Interface {
public:
    // Destroying it ends the subscription (a stop subscribe once one was
    // sent).
    class Eventgroup_subscription : public nx::com::Interface {};

    struct Eventgroup_request {
        std::uint16_t eventgroup_id{0};
        // Seconds; 0xFFFFFF never expires.
        std::uint32_t ttl{0xFFFFFF};
    };
    // Subscribed or not; with the acknowledgement's multicast group if any.
    using State_callback = std::function<void(bool, const nx::com::optional<oz::com::service::net::Endpoint>&)>;

    // TTL 0 is a stop offer.
    virtual void offer_indication(const Offer_entry& entry) = 0;
    virtual void subscribe_ack_indication(const Subscribe_ack_entry& entry) = 0;
    // Sends nothing yet: subscribes leave with the next offer.
    virtual std::unique_ptr<Eventgroup_subscription>
    request_eventgroup(Eventgroup_request request, State_callback callback,
                       nx::com::optional<oz::com::service::net::Endpoint> udp_endpoint,
                       nx::com::optional<oz::com::service::net::Endpoint> tcp_endpoint) = 0;
};

} // namespace oz::com::bridge::someip::sd
