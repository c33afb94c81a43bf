#pragma once

// A remote node that sends SD messages: its unicast transmit buffer, the
// last session id and reboot flag seen on each channel, and the handlers to
// call when it reboots.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "oz/com/bridge/someip/sd/communication/communication.h"
#include "transmit_buffer.h"

namespace oz::com::bridge::someip::sd::communication {

class Remote_node {
public:
    Remote_node(std::shared_ptr<protocol::Remote_client> remote, protocol::Server& server,
                serialization::Component& serialization, std::shared_ptr<oz::com::Payload_buffer_manager> buffers);

    // True when the message shows that the node has rebooted: its reboot
    // flag is set and either the flag was clear before on that channel or
    // the session id did not grow. The other channel then starts over.
    bool detect_reboot(bool multicast, std::uint16_t session, bool reboot_flag);
    void notify_reboot() const;
    std::unique_ptr<Communication::Reboot_handler_registration> add_reboot_handler(std::function<void()> handler);
    bool has_reboot_handlers() const { return !m_handlers.empty(); }

    Transmit_buffer& unicast() { return m_unicast; }
    const std::shared_ptr<protocol::Remote_client>& remote() const { return m_remote; }
    std::uint64_t last_seen{0};

private:
    struct Channel {
        std::uint16_t session{0};
        bool reboot{true};
    };

    std::shared_ptr<protocol::Remote_client> m_remote;
    Transmit_buffer m_unicast;
    Channel m_multicast;
    Channel m_unicast_channel;

public:
    // Shared with a notification in progress, so that a handler dropped by an
    // earlier one is skipped rather than called after its owner has gone.
    struct Handler {
        std::function<void()> function;
        bool registered{true};
    };

private:
    std::list<std::shared_ptr<Handler>> m_handlers;
};

} // namespace oz::com::bridge::someip::sd::communication
