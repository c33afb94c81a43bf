#pragma once

#include <cstdint>

#include "nx/com/future.h"
#include "nx/com/interface.h"

namespace nx::com::runtime {
class Service_id;
class Instance_id;
} // namespace nx::com::runtime

namespace oz::com::service::net {
class Endpoint;
} // namespace oz::com::service::net

namespace oz::com::bridge::ipc {

// The process's direct data path to other processes: it listens on the
// process's own endpoint for consumers of local services and keeps one
// connection per provider endpoint for the remote services it uses.
class Component : public nx::com::Interface {
public:
    // Starts listening on the process's own endpoint.
    virtual void start(const oz::com::service::net::Endpoint& endpoint) = 0;
    // Completes once every connection has stopped.
    virtual nx::com::Future<void> stop() = 0;
    // Sets up the local side of a remote service instance offered at
    // `provider`; `registration_id` is the daemon's number of the provider's
    // registration, passed on unchanged.
    virtual void create_service_proxy(const oz::com::service::net::Endpoint& provider,
                                      const nx::com::runtime::Service_id& service_id,
                                      const nx::com::runtime::Instance_id& instance_id,
                                      std::uint16_t registration_id) = 0;
};

} // namespace oz::com::bridge::ipc
