#pragma once

// What service discovery hands to its registry (the gateway): one call per
// received entry, in message order. An entry is valid only during the call;
// an offer that must outlive it is kept through `store`.

#include <cstdint>
#include <memory>

#include "nx/com/interface.h"
#include "nx/com/optional.h"
#include "oz/com/bridge/someip/protocol/transport.h"
#include "oz/com/service/net/endpoint.h"

namespace oz::com::bridge::someip::sd {

class Common_entry : public nx::com::Interface {
public:
    virtual bool options_valid() const = 0;
    // Whether the message came on the multicast socket.
    virtual bool is_multicast() const = 0;
    virtual std::uint16_t service_id() const = 0;
    virtual std::uint16_t instance_id() const = 0;
    virtual std::uint8_t major_version() const = 0;
    virtual std::uint32_t ttl() const = 0;
    // The sender; answers to it go through the unicast operations.
    virtual const std::shared_ptr<protocol::Remote_client>& remote() const = 0;
};

class Find_entry : public Common_entry {
public:
    virtual std::uint32_t minor_version() const = 0;
};

class Offer_entry : public Common_entry {
public:
    virtual std::uint32_t minor_version() const = 0;
    // TTL 0.
    virtual bool is_stop() const = 0;
    virtual nx::com::optional<oz::com::service::net::Endpoint> udp_endpoint() const = 0;
    virtual nx::com::optional<oz::com::service::net::Endpoint> tcp_endpoint() const = 0;
    // A copy that stays valid after the call.
    virtual std::shared_ptr<Offer_entry> store() const = 0;
};

class Subscribe_entry : public Common_entry {
public:
    virtual std::uint16_t eventgroup_id() const = 0;
    virtual std::uint8_t counter() const = 0;
    virtual nx::com::optional<oz::com::service::net::Endpoint> udp_endpoint() const = 0;
    virtual nx::com::optional<oz::com::service::net::Endpoint> tcp_endpoint() const = 0;
};

class Subscribe_ack_entry : public Common_entry {
public:
    virtual std::uint16_t eventgroup_id() const = 0;
    virtual std::uint8_t counter() const = 0;
    virtual nx::com::optional<oz::com::service::net::Endpoint> multicast_endpoint() const = 0;
};

class Registry : public nx::com::Interface {
public:
    virtual void on_find(const Find_entry& entry) = 0;
    virtual void on_offer(const Offer_entry& entry) = 0;
    virtual void on_subscribe(const Subscribe_entry& entry) = 0;
    virtual void on_subscribe_ack(const Subscribe_ack_entry& entry) = 0;
};

} // namespace oz::com::bridge::someip::sd
