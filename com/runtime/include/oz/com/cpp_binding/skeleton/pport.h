#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/payload.h"
#include "nx/com/runtime/service_id.h"
#include "oz/com/connector/service_interface_description.h"
#include "oz/com/cpp_binding/port_link.h"

namespace oz::com::cpp_binding::skeleton {

class Provided_event_base;
class Service_port;

// The provided port of a generated skeleton: its only handle on the
// middleware for one offered service instance.
//
// Construction returns once the instance is registered (not yet offered);
// destruction waits until it is withdrawn. That work is the runtime's worker
// thread's, so there construction throws oz::com::Illegal_state_exception
// and destruction returns at once, the withdrawal finishing later.
class Pport : public Port_link {
public:
    Pport(nx::com::runtime::Service_id service_id, nx::com::runtime::Instance_id instance_id,
          oz::com::connector::Service_interface_description description);
    ~Pport() override;

    Pport(const Pport&) = delete;
    Pport& operator=(const Pport&) = delete;

    // Event ids are below the description's event count.
    virtual void register_event(std::uint16_t event_id, Provided_event_base* event) const;
    virtual void unregister_event(std::uint16_t event_id) const;
    // A sample for all subscribers of the event.
    virtual void update_event(std::uint16_t event_id, std::vector<nx::com::runtime::Serialized_payload> samples) const;
    // The current value for the consumers that asked for it.
    virtual void update_requested_event(std::uint16_t event_id,
                                        std::vector<nx::com::runtime::Serialized_payload> samples) const;
    virtual void start_offer() const;
    virtual void stop_offer() const;

    oz::com::connector::Service_interface_description get_description() const noexcept { return m_description; }
    const std::shared_ptr<Service_port>& get_service_port() const noexcept { return m_service_port; }

private:
    oz::com::connector::Service_interface_description m_description;
    std::shared_ptr<Service_port> m_service_port;
};

} // namespace oz::com::cpp_binding::skeleton
