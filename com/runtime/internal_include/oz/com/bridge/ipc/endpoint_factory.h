#pragma once

#include <memory>

#include "nx/com/interface.h"
#include "oz/com/service/logging/fwd.h"

namespace oz::com::service::net {
class Endpoint;
} // namespace oz::com::service::net

namespace oz::com::bridge::ipc {

// One process's own inter-process endpoint, held as long as the process is
// connected; numbers are not reused before the counter wraps.
class Endpoint_allocation : public nx::com::Interface {
public:
    virtual const oz::com::service::net::Endpoint& get_endpoint() const = 0;
};

// Hands out the daemon's gateway prefix followed by a decimal counter.
class Endpoint_factory : public nx::com::Interface {
public:
    virtual std::unique_ptr<Endpoint_allocation> create_endpoint() = 0;
};

// Ends the process through the logger when the prefix leaves no room for the
// largest counter within the UNIX socket path limit.
std::unique_ptr<Endpoint_factory>
create_endpoint_factory(oz::com::service::net::Endpoint prefix,
                        const std::shared_ptr<oz::com::service::logging::Logger>& logger);

} // namespace oz::com::bridge::ipc
