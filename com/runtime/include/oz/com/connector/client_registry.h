#pragma once

#include <functional>
#include <memory>

#include "nx/com/interface.h"
#include "nx/com/runtime/service_handle.h"

namespace oz::com::connector {

class Client_impl;
class Service_connector;

// Where consumers wait for the provider of an instance.
class Client_registry : public nx::com::Interface {
public:
    // Called with the provider's connector each time the instance is offered.
    using Service_available_handler = std::function<void(std::weak_ptr<Service_connector>)>;

    // The consumer hears of the provider for as long as it holds the result.
    virtual std::shared_ptr<Client_impl> register_client(nx::com::runtime::Service_handle handle,
                                                         Service_available_handler handler) = 0;
};

} // namespace oz::com::connector
