#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nx/com/interface.h"
#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_id.h"
#include "oz/com/connector/client_dispatcher.h"
#include "oz/com/connector/service_interface_description.h"

namespace oz::com::connector {

class Service;

class Client_dispatcher_factory : public nx::com::Interface {
public:
    // For skeletons and server connectors of this process.
    virtual std::shared_ptr<Client_dispatcher>
    create_client_dispatcher(Service& service, nx::com::runtime::Service_id service_id,
                             nx::com::runtime::Instance_id instance_id, std::vector<std::uint32_t> serialization_types,
                             Service_interface_description description) const = 0;
    // For providers that stand in for another party; access checks use the
    // identity set on the result later.
    virtual std::shared_ptr<Gateway_client_dispatcher> create_gateway_client_dispatcher(
        Service& service, nx::com::runtime::Service_id service_id, nx::com::runtime::Instance_id instance_id,
        std::vector<std::uint32_t> serialization_types, Service_interface_description description) const = 0;
    // As above, never access-checked.
    virtual std::shared_ptr<Gateway_client_dispatcher> create_gateway_client_dispatcher_no_iam(
        Service& service, nx::com::runtime::Service_id service_id, nx::com::runtime::Instance_id instance_id,
        std::vector<std::uint32_t> serialization_types, Service_interface_description description) const = 0;
};

} // namespace oz::com::connector
