#pragma once

// One application interface per configured security level (the level's
// SecurityAccess instance). Filled once before the first request and only
// read afterwards; a request keeps its own share of an interface while it
// waits for the application.

#include <cstdint>
#include <map>
#include <memory>

#include "dcm/app_interface/app_interface_factory.h"
#include "dcm/service_handler/service_manager_types.h"

namespace oz::dm::dcm::service_handler {

class Security_access_interface_manager {
public:
    using Level_table = std::map<std::uint8_t, services::Security_level_config>;

    explicit Security_access_interface_manager(app_interface::App_interface_factory& factory) : factory(&factory) {}
    virtual ~Security_access_interface_manager() = default;

    virtual void create_interfaces(const Level_table& levels);
    virtual void stop_interfaces(const Level_table& levels);
    // Empty for a level without an interface.
    virtual std::shared_ptr<app_interface::Security_access_interface> get_interface(std::uint8_t level);

private:
    std::map<std::uint8_t, std::shared_ptr<app_interface::Security_access_interface>> interfaces;
    app_interface::App_interface_factory* factory;
};

} // namespace oz::dm::dcm::service_handler
