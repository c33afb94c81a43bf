#pragma once

#include <memory>

#include "nx/com/interface.h"
#include "nx/com/shared_owner.h"

namespace nx::com::log {
class Logger;
} // namespace nx::com::log

namespace nx::com::runtime {

class Control;
class Service_finder;
class Server_connector_factory;
class Client_connector_factory;

// The generic runtime of a process that provides and uses services through
// serialized payloads, without generated proxies and skeletons. Every port
// shares ownership of the whole component.
class Component : nx::com::Interface {
public:
    virtual std::shared_ptr<Control> get_control_port() = 0;
    virtual std::shared_ptr<Service_finder> get_service_finder_port() = 0;
    virtual std::shared_ptr<Server_connector_factory> get_server_port() = 0;
    virtual std::shared_ptr<Client_connector_factory> get_client_port() = 0;
};

// A new, unconfigured component; the logger goes to the process runtime it
// creates when configured.
std::shared_ptr<Component> create_component(nx::com::Shared_owner<nx::com::log::Logger> logger);

} // namespace nx::com::runtime
