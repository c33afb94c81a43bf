#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "nx/com/interface.h"
#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_id.h"

namespace oz::com::connector {

class Service_connector;

enum class Service_scope : std::uint8_t {
    // Known in this process only.
    local = 0,
    // Also registered at the communication daemon.
    system = 1,
};

// Where providers register their instances.
class Service_registry : public nx::com::Interface {
public:
    enum class Registration_result : std::uint8_t {
        ok = 0,
        already_registered = 1,
    };

    // A provider's registration; releasing it withdraws the instance.
    class Service_state_control : public nx::com::Interface {
    public:
        virtual void start_offer() = 0;
        virtual void stop_offer() = 0;
        virtual bool is_offered() const = 0;
    };

    using Registration_handler = std::function<void(Registration_result)>;

    // Empty result when a living provider holds the pair already. The handler
    // is called exactly once.
    virtual std::shared_ptr<Service_state_control>
    register_service(nx::com::runtime::Service_id service_id, nx::com::runtime::Instance_id instance_id,
                     std::weak_ptr<Service_connector> connector, Registration_handler handler, Service_scope scope) = 0;
};

} // namespace oz::com::connector
