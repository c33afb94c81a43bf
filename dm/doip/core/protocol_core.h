#pragma once

// The DoIP entity: header checks, routing activation with alive checks,
// diagnostic messages with their acknowledgements, the transmit queue of
// responses per connection, vehicle identification and announcement, entity
// status, power mode and the protocol timers.
//
// Not thread-safe: every entry runs under the one lock of its owner (see
// Doip_wrapper), and callouts may enter again on the same thread. All times
// are counted in main-function ticks of 10 ms; nothing is allocated after
// doip_init. User data is streamed between the socket adaptor and the PDU
// router; the core holds only the fixed parts of a message (at most 11 bytes
// per connection) and the leading bytes echoed in an acknowledgement.
//
// Receive states of a connection record (rx_state): free -> header ->
// routing_activation | diagnostic_addresses -> diagnostic_data | discard* ->
// sending (while a response leaves; reception answers busy) -> header ...;
// awaiting_alive_check / awaiting_slot while a routing activation waits for
// alive checks of other connections. Transmit states (tx_state): closed ->
// idle -> one of the response kinds -> (confirmation) -> idle or the queued
// response.

#include <array>
#include <cstdint>

#include "core/callouts.h"
#include "core/core_configuration.h"

namespace oz::dm::doip::core {

enum class Rx_state : std::uint8_t {
    free = 0,
    reserved = 1,
    header = 2,
    routing_activation = 3,
    diagnostic_addresses = 4,
    diagnostic_data = 5,
    sending = 6,
    discard_diagnostic = 7,
    discard = 9,
    awaiting_alive_check = 10,
    awaiting_slot = 11,
    alive_check_response = 12,
};

enum class Tx_state : std::uint8_t {
    closed = 0,
    idle = 1,
    routing_activation_response = 2,
    diagnostic_message = 3,
    diagnostic_message_data = 4,
    diagnostic_ack = 5,
    ack_data = 6,
    generic_nack = 7,
    routing_activation_response_oem = 8,
    alive_check_request = 11,
};

inline constexpr std::uint32_t initial_inactivity_ticks = 200;
inline constexpr std::uint32_t general_inactivity_ticks = 30000;
inline constexpr std::uint32_t alive_check_ticks = 50;
inline constexpr std::uint32_t announcement_interval_ticks = 48;
inline constexpr std::uint8_t announcement_count = 3;
inline constexpr std::uint8_t max_tcp_sockets_reported = 15;

class Protocol_core {
public:
    explicit Protocol_core(Core_callouts& callouts) : m_out(callouts) {}

    void doip_init(const Core_configuration& configuration);
    void doip_activation_line_switch_active();
    void doip_activation_line_switch_inactive();
    void doip_so_con_mode_chg(std::uint8_t socon_id, std::uint8_t mode);
    // State 0: the socket connection's address was assigned.
    void doip_local_ip_addr_assignment_chg(std::uint8_t socon_id, std::uint8_t state);
    void doip_soad_if_rx_indication(std::uint16_t rx_pdu_id, const std::uint8_t* data, std::uint32_t length);
    void doip_soad_if_tx_confirmation(std::uint16_t tx_pdu_id);
    std::uint8_t doip_soad_tp_start_of_reception(std::uint16_t connection, std::uint32_t sdu_length,
                                                 std::uint32_t& buffer_size);
    std::uint8_t doip_soad_tp_copy_rx_data(std::uint16_t connection, const Pdu_info& piece, std::uint32_t& buffer_size);
    void doip_soad_tp_rx_indication(std::uint16_t connection, std::uint8_t result);
    std::uint8_t doip_soad_tp_copy_tx_data(std::uint16_t connection, const Pdu_info& piece, std::uint32_t& available);
    void doip_soad_tp_tx_confirmation(std::uint16_t connection, std::uint8_t result);
    std::uint8_t doip_tp_transmit(std::uint16_t channel, std::uint32_t length);
    void doip_main_function();
    // True when the next main function sends a vehicle announcement (and
    // so asks for the VIN).
    bool announcement_due() const;

    // Registered connections (routing_state 2), as the entity status reports.
    std::uint8_t registered_connections() const;
    std::uint32_t tick() const { return m_tick; }

private:
    // Every configured connection as (PDU id, address-assignment flag,
    // host-name flag): the UDP ones, then the announcement ones, then TCP.
    template <typename F>
    void for_each_connection(F&& visit) const
    {
        for (const auto& c : m_config.udp_connections) {
            visit(c.pdu_id, c.address_assignment, c.host_name_option);
        }
        for (const auto& c : m_config.announcement_connections) {
            visit(c.pdu_id, c.address_assignment, c.host_name_option);
        }
        for (const auto& c : m_config.tcp_connections) {
            visit(c.tx_pdu_id, c.address_assignment, c.host_name_option);
        }
    }

    struct Connection_record {
        std::uint32_t inactivity_timer = 0;
        std::uint32_t alive_check_expiry = unset_tick;
        std::uint32_t remaining_length = 0;
        std::uint32_t expected_length = 8;
        std::uint16_t connection_index = unset16;
        std::uint16_t rx_channel = unset16;
        std::uint16_t tx_channel = unset16;
        std::uint16_t queued_channel = unset16;
        std::uint16_t queue_head = unset16;
        std::uint16_t queue_tail = unset16;
        std::uint16_t source_address = 0;
        std::uint16_t last_source_address = 0;
        std::uint16_t last_target_address = 0;
        std::uint16_t nack_source_address = 0;
        std::uint16_t nack_target_address = 0;
        std::uint16_t nack_bytes = 0;
        std::uint32_t tx_header_progress = 0;
        Rx_state rx_state = Rx_state::free;
        Tx_state tx_state = Tx_state::closed;
        Tx_state queued_kind = Tx_state::idle;
        bool activity = false;
        std::uint8_t response_code = 0;
        std::uint8_t routing_state = 0;
        // Set while a close runs its callouts: a close reported back from
        // inside them finds nothing left to do.
        bool closing = false;
        // The fixed part of a message while it arrives in pieces, a parked
        // routing activation request, or the bytes held for an
        // acknowledgement.
        std::array<std::uint8_t, 11> buffer{};
        std::uint32_t fill = 0;
        std::uint32_t read = 0;
    };

    struct Channel_record {
        std::uint32_t tx_length = 0;
        std::uint16_t next = unset16;
        std::uint8_t connection = 0;
        bool tx_pending = false;
        std::uint8_t routing_state = 0; // 0 inactive .. 4 active
        std::uint16_t activation_index = unset16;
        std::array<std::uint8_t, 4> oem_request{};
        std::array<std::uint8_t, 4> oem_response{};
    };

    enum class Gather { more, complete, refused };

    Gather gather(Connection_record& record, const Pdu_info& piece, const std::uint8_t*& part);
    void buffer_append(Connection_record& record, const std::uint8_t* data, std::uint32_t length);
    void buffer_empty(Connection_record& record) { record.fill = record.read = 0; }
    std::uint32_t buffer_count(const Connection_record& record) const { return record.fill - record.read; }

    std::uint8_t rx_header(std::size_t index, const std::uint8_t* header);
    std::uint8_t rx_routing_activation(std::size_t index, const std::uint8_t* request, std::uint32_t length);
    void rx_alive_check_response(std::size_t index, const std::uint8_t* data);
    void rx_diagnostic_addresses(std::size_t index, const std::uint8_t* data);
    std::uint8_t rx_diagnostic_data(std::size_t index, const Pdu_info& piece, std::uint32_t& buffer_size);
    void hold_leading_bytes(Connection_record& record, const Pdu_info& piece);
    void refuse_diagnostic(Connection_record& record, std::uint8_t code);

    void routing_activation(std::size_t index, const std::uint8_t* request, std::uint32_t length);
    void activate_channel(std::size_t index, std::uint16_t channel, std::uint16_t activation_index,
                          const std::uint8_t* request, std::uint32_t length, std::uint16_t& first_channel,
                          std::uint8_t& code, Tx_state& kind);
    std::uint8_t decide(std::size_t index, std::uint16_t channel, Tx_state& kind);
    void resume_waiting(std::size_t index);

    void send_response(std::size_t index, Tx_state kind, std::uint8_t code);
    void start_queued_response(Connection_record& record);
    std::uint8_t start_alive_check(std::size_t index);
    void close_connection(std::size_t index);
    // Registered, with a channel active or being activated on it.
    bool routed(std::size_t index) const;
    void close_and_reopen_socon(std::uint16_t connection);
    std::uint32_t response_length(Tx_state kind, const Connection_record& record) const;
    std::uint32_t header_length_of(Tx_state kind) const;
    void build_header(const Connection_record& record, Tx_state kind, std::uint8_t* out) const;

    void send_vehicle_identification(std::uint16_t pdu_id);
    void send_udp(std::uint16_t pdu_id, const std::uint8_t* data, std::uint32_t length);
    void send_generic_nack_udp(std::uint16_t pdu_id, std::uint8_t code);

    int find_record(std::uint16_t connection) const;
    const Tester_config* find_tester(std::uint16_t address) const;
    bool socon_of(std::uint16_t pdu_id, std::uint8_t& socon_id);
    std::uint16_t tcp_tx_pdu(const Connection_record& record) const;
    std::uint32_t next_tick(std::uint32_t tick, std::uint32_t add) const;

    Core_callouts& m_out;
    Core_configuration m_config{};
    bool m_initialised = false;
    std::uint8_t m_activation_state = 0; // 0 inactive, 2 switching on, 1 active
    std::uint32_t m_tick = 0;
    std::uint32_t m_next_alive_check_expiry = unset_tick;
    std::array<std::uint8_t, 6> m_eid{};
    std::array<std::uint8_t, 6> m_gid{};
    std::uint8_t m_further_action = 0;
    struct Announcement {
        std::uint32_t countdown = announcement_interval_ticks;
        std::uint8_t sent = 0;
        bool active = false;
    } m_announcement;
    std::uint8_t m_parked_connection = connection_count;
    std::uint8_t m_alive_check_waiters = 0;
    bool m_alive_check_all = false;
    std::array<Connection_record, connection_count> m_records{};
    std::array<Channel_record, channel_count> m_channels{};
};

} // namespace oz::dm::doip::core
