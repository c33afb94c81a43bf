#pragma once

// Creates the application interfaces for a service instance id. The search
// for a service starts only when its owner calls start_find_service. Tests
// derive from it to put application stand-ins in place.

#include <memory>
#include <string>

#include "dcm/app_interface/app_interfaces.h"

namespace oz::dm::dcm::app_interface {

class App_interface_factory {
public:
    virtual ~App_interface_factory() = default;
    virtual std::unique_ptr<Service_validation_interface> create_service_validation_interface(const std::string& id);
    virtual std::unique_ptr<Conversation_interface_handler>
    create_conversation_interface_handler(const std::string& id);
    virtual std::unique_ptr<Generic_uds_service_interface> create_generic_uds_service_interface(const std::string& id);
    virtual std::unique_ptr<Security_access_interface> create_security_access_interface(const std::string& id);
    virtual std::unique_ptr<Data_element_interface> create_data_element_interface(const std::string& id);
};

} // namespace oz::dm::dcm::app_interface
