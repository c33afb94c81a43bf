#pragma once

// The one SD endpoint of the daemon: a SOME/IP multicast server on the
// unicast SD endpoint, joined to the SD group. It batches the entries the
// state machines hand it into messages per destination (one session counter
// and reboot flag each), and turns every received entry into one registry
// call, tracking each remote node's session ids to detect its reboots.
// Worker thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include "nx/com/interface.h"
#include "oz/com/bridge/someip/protocol/transport.h"
#include "oz/com/bridge/someip/sd/registry.h"
#include "oz/com/bridge/someip/sd/serialization/component.h"

namespace oz::com {
class Payload_buffer_manager;
}
namespace oz::com::service::chrono {
class Timer_factory;
}

namespace oz::com::bridge::someip::sd::communication {

class Communication : public nx::com::Interface {
public:
    // Removes its handler when destroyed.
    class Reboot_handler_registration : public nx::com::Interface {};

    // Queue one entry for a remote node that has sent SD messages since start.
    virtual void unicast_offer(const std::shared_ptr<protocol::Remote_client>& remote,
                               const serialization::Offer_service_entry& entry) = 0;
    virtual void unicast_subscribe(const std::shared_ptr<protocol::Remote_client>& remote,
                                   const serialization::Subscribe_entry& entry) = 0;
    virtual void unicast_subscribe_ack(const std::shared_ptr<protocol::Remote_client>& remote,
                                       const serialization::Subscribe_ack_entry& entry) = 0;
    // Sends what is queued for the node, if anything.
    virtual void send_unicast(const std::shared_ptr<protocol::Remote_client>& remote) = 0;
    virtual void multicast_find(const serialization::Find_service_entry& entry) = 0;
    virtual void multicast_offer(const serialization::Offer_service_entry& entry) = 0;
    virtual void send_multicast() = 0;
    virtual std::uint32_t random_delay(std::uint32_t minimum, std::uint32_t maximum) = 0;
    // The most recently registered handler is called first. Empty for a
    // remote that is not known.
    virtual std::unique_ptr<Reboot_handler_registration>
    register_reboot_handler(const std::shared_ptr<protocol::Remote_client>& remote, std::function<void()> handler) = 0;
};

class Component : public nx::com::Interface {
public:
    virtual std::shared_ptr<Communication> get_communication() = 0;
    virtual void start(Registry& registry) = 0;
    virtual void stop() = 0;
};

using Delay_chooser = std::function<std::uint32_t(std::uint32_t, std::uint32_t)>;

std::shared_ptr<Component>
create_component(std::shared_ptr<protocol::Component> protocol, std::shared_ptr<serialization::Component> serialization,
                 std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                 std::shared_ptr<oz::com::Payload_buffer_manager> buffers, Delay_chooser choose_delay,
                 const oz::com::service::net::Endpoint& multicast, const oz::com::service::net::Endpoint& unicast,
                 std::shared_ptr<oz::com::service::logging::Logger> logger);

} // namespace oz::com::bridge::someip::sd::communication
