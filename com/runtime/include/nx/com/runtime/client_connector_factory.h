#pragma once

#include <memory>

#include "nx/com/interface.h"

namespace nx::com::runtime {

class Client_connector;

class Client_connector_factory : nx::com::Interface {
public:
    // A new consumer side of one found service instance. The factory's
    // component must outlive it.
    virtual std::shared_ptr<Client_connector> create_client_connector() = 0;
};

} // namespace nx::com::runtime
