#pragma once

// What a DoIP server hands its traffic to (the lower layer wrapper). Called
// on the server's own thread.

#include <cstdint>
#include <vector>

#include "network/client_manager.h"

namespace oz::dm::doip::network {

// What the first message of a new TCP client is given.
struct Connection_grant {
    // The client's connection; the receiver's invalid id when there is no
    // room (the client is closed).
    std::uint16_t id = 0;
    // The tester's own connection is still lent for another client's
    // refusal, which ends at once: the message is offered again shortly.
    bool wait = false;
};

class Network_receiver_if {
public:
    virtual ~Network_receiver_if() = default;
    // The peer of a TCP client with a connection id went away (end of
    // stream, error). Not called for closes the receiver asked for.
    virtual void connection_closed(std::uint16_t connection_id) = 0;
    virtual void receive_indication_udp(const Client_entry& sender, const std::vector<std::uint8_t>& datagram) = 0;
    // One whole DoIP message (header and payload).
    virtual void receive_indication_tcp(std::uint16_t connection_id, bool first,
                                        const std::vector<std::uint8_t>& message) = 0;
    // The connection id for a new client whose first message names
    // `source_address` (a routing activation request when
    // `routing_activation`).
    virtual Connection_grant get_connection_id(std::uint16_t source_address, bool routing_activation) = 0;
    virtual std::uint16_t get_invalid_connection_id() = 0;
    virtual std::uint32_t get_max_payload_length() = 0;
    // False while earlier messages of the connection still wait for their
    // turn: the server then reads nothing more from that client for now, so
    // a tester that sends faster than it is served is slowed down by TCP.
    virtual bool accepts_more(std::uint16_t connection_id) = 0;
};

} // namespace oz::dm::doip::network
