/*
 * Declares a connector that leaves the making of a connection to a callable, so its creator
 * decides how that happens.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "oz/com/connector/service_connector.h"

namespace oz::com::connector {

// The connection point a client dispatcher hands to the registry.
class Service_connector_impl final : public Service_connector {
public:
    using Connect_function = std::function<std::unique_ptr<Client_dispatcher_connection>(
        Service_dispatcher_connection&, const std::vector<std::uint32_t>&)>;

    explicit Service_connector_impl(Connect_function connect_function);
    ~Service_connector_impl() override;

    // The caller owns the returned connection, which may be null.
    std::unique_ptr<Client_dispatcher_connection>
    connect(Service_dispatcher_connection& consumer, const std::vector<std::uint32_t>& serialization_types) override;

private:
    // Owns its captures: a shared_ptr captured by value stays held as long as the connector lives.
    Connect_function m_connect_function;
};

} // namespace oz::com::connector
