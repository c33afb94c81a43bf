#pragma once

// The tables the protocol core runs on, built once by the core adapter from
// the DoIP configuration. The core keeps views into them, so they must stay
// unchanged while the core lives.

#include <array>
#include <cstdint>
#include <span>

namespace oz::dm::doip::core {

inline constexpr std::size_t connection_count = 16;
inline constexpr std::size_t channel_count = 48;
inline constexpr std::size_t activation_callback_count = 16;
inline constexpr std::uint16_t unset16 = 0xFFFF;
inline constexpr std::uint32_t unset_tick = 0xFFFFFFFF;

struct Tcp_connection_config {
    std::uint16_t tx_pdu_id;
    std::uint16_t rx_pdu_id;
    std::uint8_t address_assignment;
    std::uint8_t host_name_option;
};

struct Udp_connection_config {
    std::uint16_t pdu_id;
    std::uint8_t address_assignment;
    std::uint8_t host_name_option;
};

struct Tester_config {
    std::uint16_t tester_address;
    std::uint16_t first_route;
    // Leading user-data bytes echoed in acknowledgements, 0..4.
    std::uint16_t nack_bytes;
    std::uint16_t route_count;
};

struct Route_config {
    std::uint16_t channel;
    // Index into routing_activations; unset16: the channel needs none.
    std::uint16_t activation_index;
};

struct Routing_activation_config {
    std::uint8_t activation_type;
    std::uint8_t authentication_request_length;
    std::uint8_t authentication_response_length;
    std::uint8_t confirmation_request_length;
    std::uint8_t confirmation_response_length;
};

struct Core_configuration {
    // One record per connection index the socket adaptor uses (at most 16).
    std::span<const Tcp_connection_config> tcp_connections;
    // Exactly one: the connection vehicle announcements go out on.
    std::span<const Udp_connection_config> announcement_connections;
    // Indexed by the receive PDU id of a datagram.
    std::span<const Udp_connection_config> udp_connections;
    std::span<const Tester_config> testers;
    std::span<const Route_config> routes;
    std::span<const Routing_activation_config> routing_activations;
    // Per channel (at most 48): its logical address, its transmit and its
    // receive PDU id at the PDU router.
    std::span<const std::uint16_t> channel_target_addresses;
    std::span<const std::uint16_t> channel_tx_pdus;
    std::span<const std::uint16_t> channel_rx_pdus;
    std::array<std::uint8_t, 6> entity_id{};
    std::array<std::uint8_t, 6> group_id{};
    std::uint16_t logical_address = 0;
    std::uint8_t further_action_required = 0;
};

} // namespace oz::dm::doip::core
