#pragma once

#include <cstdint>
#include <memory>

#include "oz/com/bridge/ipc/endpoint_factory.h"
#include "oz/com/service/net/endpoint.h"

namespace oz::com::bridge::ipc {

class Endpoint_allocation_impl final : public Endpoint_allocation {
public:
    explicit Endpoint_allocation_impl(oz::com::service::net::Endpoint endpoint) : m_endpoint(std::move(endpoint)) {}
    const oz::com::service::net::Endpoint& get_endpoint() const override { return m_endpoint; }

private:
    oz::com::service::net::Endpoint m_endpoint;
};

// Not thread-safe: the registry daemon component is its only user.
class Endpoint_factory_impl final : public Endpoint_factory {
public:
    explicit Endpoint_factory_impl(oz::com::service::net::Endpoint prefix, std::uint32_t first = 0)
        : m_counter(first), m_prefix(std::move(prefix))
    {}
    std::unique_ptr<Endpoint_allocation> create_endpoint() override;

private:
    std::uint32_t m_counter;
    oz::com::service::net::Endpoint m_prefix;
};

} // namespace oz::com::bridge::ipc
