#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nx/com/interface.h"
#include "nx/com/runtime/service_handle.h"
#include "oz/com/connector/service_dispatcher.h"
#include "oz/com/connector/service_interface_description.h"

namespace oz::com::connector {

class Client;

class Service_dispatcher_factory : public nx::com::Interface {
public:
    // For proxies and client connectors of this process.
    virtual std::shared_ptr<Service_dispatcher>
    create_service_dispatcher(Client& client, nx::com::runtime::Service_handle handle,
                              std::vector<std::uint32_t> serialization_types,
                              Service_interface_description description) const = 0;
    // For consumers that stand in for another party; the bounds are learnt
    // from the first provider.
    virtual std::shared_ptr<Gateway_service_dispatcher>
    create_gateway_service_dispatcher(Client& client, nx::com::runtime::Service_handle handle,
                                      std::vector<std::uint32_t> serialization_types) const = 0;
    virtual std::shared_ptr<Gateway_service_dispatcher>
    create_gateway_service_dispatcher(Client& client, nx::com::runtime::Service_handle handle,
                                      std::vector<std::uint32_t> serialization_types,
                                      Service_interface_description description) const = 0;
};

} // namespace oz::com::connector
