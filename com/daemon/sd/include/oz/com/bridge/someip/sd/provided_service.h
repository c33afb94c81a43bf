#pragma once

// The offer side of service discovery for one service instance that the
// daemon serves: multicast offers (initial wait, repetitions, cyclic),
// unicast answers to finds, and the eventgroup subscriptions of remote
// clients with their TTLs. Worker thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include "nx/com/interface.h"
#include "nx/com/optional.h"
#include "oz/com/bridge/someip/sd/machine_state.h"
#include "oz/com/bridge/someip/sd/registry.h"
#include "oz/com/service/net/endpoint.h"

namespace oz::com::bridge::someip::sd {

// Delays in milliseconds, TTL in seconds.
struct Provided_service_config {
    std::uint16_t service_id{0};
    std::uint8_t major_version{0};
    std::uint32_t minor_version{0};
    std::uint16_t instance_id{0};
    std::uint32_t ttl{0};
    std::uint32_t initial_delay_max{0};
    std::uint32_t initial_delay_min{0};
    std::uint32_t repetitions_base_delay{0};
    std::uint8_t repetitions_max{0};
    // 0: no cyclic offers.
    std::uint32_t offer_cyclic_delay{0};
    // Finds are answered at once; kept for the record's sake.
    std::uint16_t request_response_delay_max{0};
    std::uint16_t request_response_delay_min{0};
};

class Provided_service : public nx::com::Interface {
public:
    // The serving side of one accepted subscription; destroying it ends the
    // subscription.
    class Eventgroup_subscription : public nx::com::Interface {
    public:
        // The group this eventgroup's events go to, if any.
        virtual nx::com::optional<oz::com::service::net::Endpoint> multicast_endpoint() const = 0;
    };

    // Eventgroup id, the subscriber's UDP and TCP endpoints; empty refuses.
    using Subscription_factory = std::function<std::unique_ptr<Eventgroup_subscription>(
        std::uint16_t, const nx::com::optional<oz::com::service::net::Endpoint>&,
        const nx::com::optional<oz::com::service::net::Endpoint>&)>;

    virtual void find_indication(const Find_entry& entry) = 0;
    virtual void subscribe_indication(const Subscribe_entry& entry) = 0;
    // Only from Down. An endpoint without protocol offers no endpoint.
    virtual void start_offer(Subscription_factory factory, const oz::com::service::net::Endpoint& endpoint) = 0;
    // Sends a stop offer once offers have gone out.
    virtual void stop_offer() = 0;
    virtual Machine_state state() const = 0;
    // Back to Down without a message.
    virtual void reset() = 0;
};

} // namespace oz::com::bridge::someip::sd
