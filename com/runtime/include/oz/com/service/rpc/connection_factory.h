#pragma once

#include <cstdint>
#include <memory>

#include "nx/com/interface.h"
#include "oz/com/service/rpc/connection.h"

namespace oz::com::service::rpc {

class Connection_factory : public nx::com::Interface {
public:
    // A new, unconnected connection for the interface id: register methods,
    // set the status callback, then connect_to.
    virtual std::shared_ptr<Connection> create_connection(std::uint16_t interface_id) = 0;
};

} // namespace oz::com::service::rpc
