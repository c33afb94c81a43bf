#pragma once

// One destination of SD messages: its open message, its session counter and
// its reboot flag. The first message carries session 1 with the reboot flag;
// after 0xFFFF the counter goes back to 1 (0 is never sent) and the flag is
// cleared for good.

#include <cstdint>
#include <memory>

#include "oz/com/bridge/someip/protocol/transport.h"
#include "oz/com/bridge/someip/sd/serialization/component.h"

namespace oz::com::bridge::someip::sd::communication {

struct Session_counter {
    std::uint16_t session{0};
    bool reboot{true};

    // The session id of the next message.
    std::uint16_t next() noexcept
    {
        if (session == 0xFFFF) {
            session = 1;
            reboot = false;
        } else {
            ++session;
        }
        return session;
    }
    // Reboot and unicast bits; the unicast bit is always set.
    std::uint8_t flags() const noexcept { return reboot ? 0xC0 : 0x40; }
};

class Transmit_buffer {
public:
    Transmit_buffer(protocol::Server& server, std::shared_ptr<protocol::Remote_client> destination,
                    serialization::Component& serialization, std::shared_ptr<oz::com::Payload_buffer_manager> buffers);

    serialization::Serializer& serializer() { return *m_serializer; }

private:
    void transmit(std::shared_ptr<std::vector<std::uint8_t>>&& payload);

    Session_counter m_counter;
    protocol::Server& m_server;
    std::shared_ptr<protocol::Remote_client> m_destination;
    std::unique_ptr<serialization::Serializer> m_serializer;
};

} // namespace oz::com::bridge::someip::sd::communication
