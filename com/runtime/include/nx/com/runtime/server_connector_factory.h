#pragma once

#include <memory>

#include "nx/com/interface.h"

namespace nx::com::runtime {

class Server_connector;

class Server_connector_factory : nx::com::Interface {
public:
    // A new provider side of one service instance. The factory's component
    // must outlive it.
    virtual std::shared_ptr<Server_connector> create_server_connector() = 0;
};

} // namespace nx::com::runtime
