#pragma once

#include "nx/com/runtime/service_handle.h"
#include "oz/com/connector/client_registry.h"

namespace oz::com::connector {

// The registry's record of a consumer waiting for a provider. The consumer
// owns it; the instance refers to it weakly.
class Client_impl {
public:
    Client_impl(nx::com::runtime::Service_handle handle, Client_registry::Service_available_handler handler);

    Client_impl(const Client_impl&) = delete;
    Client_impl& operator=(const Client_impl&) = delete;

    const Client_registry::Service_available_handler& get_service_available_handler() const;

private:
    nx::com::runtime::Service_handle m_handle;
    Client_registry::Service_available_handler m_service_available_handler;
};

} // namespace oz::com::connector
