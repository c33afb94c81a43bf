#pragma once

// Options of an SD message: the endpoints that entries refer to by index.
// Options never change once made, so handles to them are shared freely
// between the option list of a message, the entry records and the state
// machines.

#include <cstdint>
#include <memory>
#include <vector>

#include "oz/com/service/net/endpoint.h"

namespace oz::com::bridge::someip::sd::serialization {

enum class Option_kind : std::uint8_t { unknown = 0, endpoint = 1, multicast = 2, sd_endpoint = 3 };

// An option that is not interpreted: load balancing (ignorable) or any type
// the daemon does not use.
struct Unknown_option {
    bool ignorable{false};
};

// The endpoint options carry protocol (TCP, UDP or none), IPv4 or IPv6
// address and port; the IPv6 scope id takes part in comparisons but never
// goes on the wire.
struct Endpoint_option {
    oz::com::service::net::Endpoint endpoint;
};
struct Multicast_option {
    oz::com::service::net::Endpoint endpoint;
};
struct Sd_endpoint_option {
    oz::com::service::net::Endpoint endpoint;
};

class Option_base {
public:
    virtual ~Option_base() = default;
    // Same kind, protocol, family, address (with IPv6 scope) and port. An
    // option without protocol, and every unknown option, equals nothing.
    virtual bool equals(const Option_base& other) const = 0;
    virtual Option_kind kind() const = 0;
    // Bytes in the options array: 12 (IPv4) or 24 (IPv6); 0 for what is
    // never written.
    virtual std::size_t size() const = 0;
    virtual void serialize(std::vector<std::uint8_t>& out) const = 0;
};

template <typename Value>
class Option final : public Option_base {
public:
    explicit Option(Value value) : m_value(std::move(value)) {}

    bool equals(const Option_base& other) const override;
    Option_kind kind() const override;
    std::size_t size() const override;
    void serialize(std::vector<std::uint8_t>& out) const override;

    const Value& value() const noexcept { return m_value; }

private:
    Value m_value;
};

extern template class Option<Unknown_option>;
extern template class Option<Endpoint_option>;
extern template class Option<Multicast_option>;
extern template class Option<Sd_endpoint_option>;

using Any_option = std::shared_ptr<const Option_base>;

template <typename Value>
Any_option make_option(Value value)
{
    return std::make_shared<const Option<Value>>(std::move(value));
}

} // namespace oz::com::bridge::someip::sd::serialization
