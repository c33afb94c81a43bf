#pragma once

#include "nx/com/interface.h"
#include "oz/com/service/net/endpoint.h"
#include "../service.h"

namespace oz::com::registry {

// How the registry server reaches one process: the daemon's own process, or
// a process connected over a registry connection.
class Port : public nx::com::Interface {
public:
    // Tell the process to set up its client side of `service` (which carries
    // its registration id) towards the provider's endpoint.
    virtual void create_service_proxy(const oz::com::service::net::Endpoint& provider, const Service& service) = 0;
    // Tell the process that this registration has gone.
    virtual void unregister_service(const Service& service) = 0;
    // The process's own inter-process endpoint; two ports with equal
    // endpoints are the same process.
    virtual const oz::com::service::net::Endpoint& get_bridge_ipc_endpoint_address() const = 0;
    // A port whose process has gone (its connection ended, whether or not
    // that end has been handled yet) gives back everything it holds now and
    // answers true; a live one answers false and changes nothing.
    virtual bool end_if_gone() { return false; }
};

} // namespace oz::com::registry
