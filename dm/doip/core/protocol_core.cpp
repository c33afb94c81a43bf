/*
 * Runs the entity side of DoIP between the socket adaptor and the PDU router: it answers UDP
 * requests, parses TCP messages piece by piece, activates routing and returns diagnostic answers.
 * A TCP message passes through the receive state of its connection record, and a response blocks
 * further reception until the adaptor confirms it. Records stand for sockets and channels for
 * diagnostic targets, linked by indexes in both directions. doip_init comes first, then the
 * activation line opens the sockets. doip_main_function has to run cyclically for timers, alive
 * checks, announcements and pending activations.
 */
#include "core/protocol_core.h"

#include <algorithm>
#include <cstring>

#include "core/message.h"

namespace oz::dm::doip::core {

namespace {

// Lies outside the range of a byte, so no response code can equal it; it tells routing_activation
// that no route with an activation has been decided.
constexpr std::uint16_t no_code = 0x100;
// An internal result that does not go on the wire: it is checked before an answer is sent.
// skip_code has the same value but is compared elsewhere, in the discard state, where it means
// that the message ends without an answer.
constexpr std::uint8_t pending_code = 0xFE;
constexpr std::uint8_t skip_code = 0xFE;
constexpr std::uint8_t max_nack_bytes = 4;

// While one of these states lasts, doip_soad_tp_copy_rx_data answers busy and takes no byte, so
// the adaptor must offer the same bytes again.
bool is_busy(Rx_state state)
{
    return state == Rx_state::reserved || state == Rx_state::sending || state == Rx_state::awaiting_alive_check ||
        state == Rx_state::awaiting_slot;
}

} // namespace

// --- helpers ---------------------------------------------------------------

std::uint32_t Protocol_core::next_tick(std::uint32_t tick, std::uint32_t add) const
{
    // The largest value means that no expiry is set, so a sum that hits it becomes 0. Example:
    // 0xFFFFFFFA + 5 gives 0, while 0xFFFFFFFA + 6 wraps to 0 by itself.
    const std::uint32_t result = tick + add;
    return result == unset_tick ? 0 : result;
}

bool Protocol_core::socon_of(std::uint16_t pdu_id, std::uint8_t& socon_id)
{
    return m_out.soad_get_socon_id(pdu_id, socon_id) == e_ok;
}

std::uint16_t Protocol_core::tcp_tx_pdu(const Connection_record& record) const
{
    // A closed record carries the index unset16, which lies beyond the table and gives unset16
    // instead of a read past its end.
    return record.connection_index < m_config.tcp_connections.size()
        ? m_config.tcp_connections[record.connection_index].tx_pdu_id
        : unset16;
}

int Protocol_core::find_record(std::uint16_t connection) const
{
    // A connection has at most one record in use, since doip_soad_tp_start_of_reception refuses a
    // second one. Free records are skipped because their index no longer means anything.
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        if (m_records[i].rx_state != Rx_state::free && m_records[i].connection_index == connection) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

const Tester_config* Protocol_core::find_tester(std::uint16_t address) const
{
    for (const auto& tester : m_config.testers) {
        if (tester.tester_address == address) {
            return &tester;
        }
    }
    return nullptr;
}

void Protocol_core::buffer_append(Connection_record& record, const std::uint8_t* data, std::uint32_t length)
{
    const std::uint32_t room = static_cast<std::uint32_t>(record.buffer.size()) - record.fill;
    // Bytes beyond the room are dropped silently, so callers must keep within the buffer. The
    // check for zero also keeps the null pointer of an empty piece away from memcpy.
    const std::uint32_t n = std::min(room, length);
    if (n > 0) {
        std::memcpy(record.buffer.data() + record.fill, data, n);
        record.fill += n;
    }
}

// A fixed part arrives whole in one piece (used in place) or in several
// (gathered in the connection's buffer). Every fixed part fits the buffer.
Protocol_core::Gather Protocol_core::gather(Connection_record& record, const Pdu_info& piece, const std::uint8_t*& part)
{
    // A piece may not reach past the current part, because the bytes after it belong to a state
    // not yet chosen.
    if (piece.length > record.expected_length) {
        return Gather::refused;
    }
    // Example: a header coming as 3 and 5 bytes lowers expected_length from 8 to 5 and then to 0,
    // and the part is read from the buffer. Without the test of fill the last 5 bytes would be
    // mistaken for a whole part.
    if (record.fill > 0 || piece.length < record.expected_length) {
        buffer_append(record, piece.data, piece.length);
        record.expected_length -= piece.length;
        if (record.expected_length > 0) {
            return Gather::more;
        }
        part = record.buffer.data();
        return Gather::complete;
    }
    part = piece.data;
    return Gather::complete;
}

// Generic header plus fixed fields: 17 is 8 + 9, 21 adds 4 OEM bytes, 12 is 8 + 4 address bytes
// and 13 has one code byte more. The default 0 also covers the states in which the header has
// already gone out.
std::uint32_t Protocol_core::header_length_of(Tx_state kind) const
{
    switch (kind) {
    case Tx_state::routing_activation_response:
        return 17;
    case Tx_state::routing_activation_response_oem:
        return 21;
    case Tx_state::generic_nack:
        return 9;
    case Tx_state::alive_check_request:
        return 8;
    case Tx_state::diagnostic_message:
        return 12;
    case Tx_state::diagnostic_ack:
        return 13;
    default:
        return 0;
    }
}

std::uint32_t Protocol_core::response_length(Tx_state kind, const Connection_record& record) const
{
    // The echoed user bytes follow the fixed 13, so 4 held bytes make 17. They must stay in the
    // buffer until the transfer has pulled them.
    if (kind == Tx_state::diagnostic_ack) {
        return 13 + buffer_count(record);
    }
    return header_length_of(kind);
}

// Writes the whole header from the record without changing it, so doip_soad_tp_copy_tx_data can
// build it again for another slice. out needs header_length_of(kind) bytes.
void Protocol_core::build_header(const Connection_record& record, Tx_state kind, std::uint8_t* out) const
{
    switch (kind) {
    case Tx_state::generic_nack:
        write_header(out, payload_type::generic_nack, 1);
        out[8] = record.response_code;
        break;
    case Tx_state::alive_check_request:
        write_header(out, payload_type::alive_check_request, 0);
        break;
    case Tx_state::routing_activation_response:
    case Tx_state::routing_activation_response_oem: {
        const bool oem = kind == Tx_state::routing_activation_response_oem;
        write_header(out, payload_type::routing_activation_response, oem ? 13 : 9);
        write_u16(out + 8, record.source_address);
        write_u16(out + 10, m_config.logical_address);
        out[12] = record.response_code;
        std::memset(out + 13, 0, 4);
        if (oem) {
            // rx_channel has to name the channel whose decision is being answered;
            // activate_channel and the main function set it before the response is sent.
            if (record.rx_channel < m_channels.size()) {
                std::memcpy(out + 17, m_channels[record.rx_channel].oem_response.data(), 4);
            } else {
                std::memset(out + 17, 0, 4);
            }
        }
        break;
    }
    case Tx_state::diagnostic_message: {
        const std::uint32_t length =
            record.tx_channel < m_channels.size() ? m_channels[record.tx_channel].tx_length : 0;
        // tx_length still has its full value here, because payload bytes are taken off it only
        // after the header is out. 100 bytes of user data give a length of 104.
        write_header(out, payload_type::diagnostic_message, length + 4);
        const std::uint16_t sa = record.tx_channel < m_config.channel_target_addresses.size()
            ? m_config.channel_target_addresses[record.tx_channel]
            : 0;
        write_u16(out + 8, sa);
        write_u16(out + 10, record.source_address);
        break;
    }
    case Tx_state::diagnostic_ack: {
        const bool positive = record.response_code == 0;
        write_header(out, positive ? payload_type::diagnostic_ack : payload_type::diagnostic_nack,
                     buffer_count(record) + 5);
        if (positive) {
            const std::uint16_t sa = record.tx_channel < m_config.channel_target_addresses.size()
                ? m_config.channel_target_addresses[record.tx_channel]
                : 0;
            write_u16(out + 8, sa);
            write_u16(out + 10, record.source_address);
        } else {
            // A refusal may concern an address that has no channel, so it uses the addresses saved
            // from the message itself, swapped: the target the tester asked for becomes the
            // source.
            write_u16(out + 8, record.nack_target_address);
            write_u16(out + 10, record.nack_source_address);
        }
        out[12] = record.response_code;
        break;
    }
    default:
        break;
    }
}

std::uint8_t Protocol_core::registered_connections() const
{
    // routing_state 2 is a registered connection; 1 is a request that has claimed an address but
    // is not granted yet. Channels use another scale: 0 closed, 1 authentication pending, 2
    // authenticated, 3 confirmation pending, 4 routed.
    return static_cast<std::uint8_t>(
        std::count_if(m_records.begin(), m_records.end(), [](const auto& r) { return r.routing_state == 2; }));
}

// --- initialisation and activation line --------------------------------------

void Protocol_core::doip_init(const Core_configuration& configuration)
{
    m_config = configuration;
    m_config.tcp_connections =
        m_config.tcp_connections.first(std::min(m_config.tcp_connections.size(), connection_count));
    // Sent in vehicle identifications until a successful activation of type 0xE0 clears it in
    // decide().
    m_further_action = configuration.further_action_required == 1 ? 0x10 : 0x00;
    m_activation_state = 0;
    m_announcement = Announcement{};
    m_channels.fill(Channel_record{});
    m_records.fill(Connection_record{});
    m_tick = 0;
    m_next_alive_check_expiry = unset_tick;
    m_parked_connection = connection_count;
    m_alive_check_waiters = 0;
    m_alive_check_all = false;
    m_eid = configuration.entity_id;
    std::uint8_t socon = 0;
    // The callout's entity id replaces the configured one when it succeeds; a local array is used
    // so that a failed call that wrote some bytes leaves m_eid whole.
    if (!m_config.announcement_connections.empty() && socon_of(m_config.announcement_connections[0].pdu_id, socon)) {
        std::array<std::uint8_t, 6> eid{};
        if (m_out.doip_get_eid(socon, eid.data()) == e_ok) {
            m_eid = eid;
        }
    }
    m_gid = configuration.group_id;
    m_initialised = true;
}

void Protocol_core::doip_activation_line_switch_active()
{
    if (m_activation_state != 0) {
        return;
    }
    // 2 marks the opening phase: a callout that enters the core again finds neither 0 nor 1, so a
    // second switch and early receptions are turned away. State 1 follows when the sockets have
    // been asked to open.
    m_activation_state = 2;
    std::uint8_t socon = 0;
    for_each_connection([&](std::uint16_t pdu_id, std::uint8_t address_assignment, std::uint8_t) {
        if (address_assignment == 1 && socon_of(pdu_id, socon)) {
            m_out.soad_request_ip_addr_assignment(socon, 0xFF, nullptr);
        }
    });
    for (const auto& c : m_config.udp_connections) {
        if (socon_of(c.pdu_id, socon)) {
            m_out.soad_open_socon(socon);
        }
    }
    for (const auto& c : m_config.announcement_connections) {
        if (socon_of(c.pdu_id, socon)) {
            m_out.soad_open_socon(socon);
        }
    }
    for (const auto& c : m_config.tcp_connections) {
        if (socon_of(c.tx_pdu_id, socon)) {
            m_out.soad_open_socon(socon);
        }
    }
    m_activation_state = 1;
}

void Protocol_core::doip_activation_line_switch_inactive()
{
    if (m_activation_state != 1) {
        return;
    }
    // The socket adaptor closes its clients without reporting them back:
    // the connections close here, and with them the responses they still
    // owe fail. Left open, their channels would wait for confirmations that
    // no cycle gives any more.
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        // close_connection opens the socket connection again, so this loop has to run before the
        // closes below, which then leave the sockets shut.
        close_connection(i);
    }
    std::uint8_t socon = 0;
    for (const auto& c : m_config.udp_connections) {
        if (socon_of(c.pdu_id, socon)) {
            m_out.soad_close_socon(socon, true);
        }
    }
    for (const auto& c : m_config.announcement_connections) {
        if (socon_of(c.pdu_id, socon)) {
            m_out.soad_close_socon(socon, true);
        }
    }
    for (const auto& c : m_config.tcp_connections) {
        if (socon_of(c.tx_pdu_id, socon)) {
            m_out.soad_close_socon(socon, true);
        }
    }
    for_each_connection([&](std::uint16_t pdu_id, std::uint8_t address_assignment, std::uint8_t) {
        if (address_assignment == 1 && socon_of(pdu_id, socon)) {
            m_out.soad_release_ip_addr_assignment(socon);
        }
    });
    m_activation_state = 0;
}

void Protocol_core::doip_local_ip_addr_assignment_chg(std::uint8_t socon_id, std::uint8_t state)
{
    if (state != 0) {
        return;
    }
    bool found = false;
    std::uint8_t host_name_option = 0;
    for_each_connection([&](std::uint16_t pdu_id, std::uint8_t, std::uint8_t option) {
        std::uint8_t socon = 0;
        // The first connection that uses this socket connection decides; found also spares further
        // callouts.
        if (!found && socon_of(pdu_id, socon) && socon == socon_id) {
            found = true;
            host_name_option = option;
        }
    });
    if (!found || host_name_option != 1 || m_activation_state == 0) {
        return;
    }
    // A host name the DHCP server already gives as a DoIP entity stays.
    static constexpr std::uint8_t prefix[] = {'D', 'o', 'I', 'P', '-'};
    std::array<std::uint8_t, sizeof(prefix)> present{};
    std::uint8_t length = sizeof(prefix);
    // length comes back as the number of bytes read; more than 4 means that all five prefix bytes
    // are present before they are compared.
    if (m_out.soad_read_dhcp_host_name_option(socon_id, length, present.data()) == e_ok && length > 4 &&
        std::memcmp(present.data(), prefix, sizeof(prefix)) == 0) {
        return;
    }
    std::array<std::uint8_t, sizeof(prefix) + 17> name{};
    std::memcpy(name.data(), prefix, sizeof(prefix));
    // The name is the prefix and 17 VIN bytes, 22 in all. The fill clears what a failed callout
    // may have written.
    if (m_out.doip_get_vin(name.data() + sizeof(prefix)) != e_ok) {
        std::fill(name.begin() + sizeof(prefix), name.end(), 0);
    }
    m_out.soad_write_dhcp_host_name_option(socon_id, static_cast<std::uint8_t>(name.size()), name.data());
}

void Protocol_core::doip_so_con_mode_chg(std::uint8_t socon_id, std::uint8_t mode)
{
    std::uint8_t socon = 0;
    if (mode == 0) {
        if (!m_config.announcement_connections.empty() &&
            socon_of(m_config.announcement_connections[0].pdu_id, socon) && socon == socon_id) {
            // Starts the announcements that doip_main_function sends; after the last one it resets
            // the record, so a later change to mode 0 starts a new round.
            m_announcement.active = true;
        }
        return;
    }
    if (mode != 1 && mode != 2) {
        return;
    }
    // The close may have been started by the core itself: its callout reports the lost connection
    // here, and the closing flag makes the nested close_connection return at once.
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        if (m_records[i].rx_state != Rx_state::free && socon_of(tcp_tx_pdu(m_records[i]), socon) && socon == socon_id) {
            close_connection(i);
            return;
        }
    }
}

// --- UDP ---------------------------------------------------------------------

void Protocol_core::send_udp(std::uint16_t pdu_id, const std::uint8_t* data, std::uint32_t length)
{
    m_out.soad_if_transmit(pdu_id, data, length);
}

void Protocol_core::send_generic_nack_udp(std::uint16_t pdu_id, std::uint8_t code)
{
    std::array<std::uint8_t, 9> nack{};
    write_header(nack.data(), payload_type::generic_nack, 1);
    nack[8] = code;
    send_udp(pdu_id, nack.data(), static_cast<std::uint32_t>(nack.size()));
}

void Protocol_core::send_vehicle_identification(std::uint16_t pdu_id)
{
    // 8 header bytes and 33 of payload: VIN 17, logical address 2, entity id 6, group id 6,
    // further action 1, status 1.
    std::array<std::uint8_t, 41> message{};
    write_header(message.data(), payload_type::vehicle_announcement, 33);
    std::uint8_t* p = message.data() + 8;
    const bool have_vin = m_out.doip_get_vin(p) == e_ok;
    if (!have_vin) {
        std::memset(p, 0, 17);
    }
    write_u16(p + 17, m_config.logical_address);
    std::memcpy(p + 19, m_eid.data(), 6);
    std::memcpy(p + 25, m_gid.data(), 6);
    // Without a VIN the 17 bytes are zero, the further action is 0x00 and the last byte is 0x10,
    // so the receiver can tell the message from a full one.
    p[31] = have_vin ? m_further_action : 0x00;
    p[32] = have_vin ? 0x00 : 0x10;
    send_udp(pdu_id, message.data(), static_cast<std::uint32_t>(message.size()));
}

void Protocol_core::doip_soad_if_rx_indication(std::uint16_t rx_pdu_id, const std::uint8_t* data, std::uint32_t length)
{
    // These cases are dropped without an answer: the line is not active, or there is no complete
    // header to refer to. The last test keeps the table access below in range.
    if (m_activation_state != 1 || data == nullptr || length < header_length ||
        rx_pdu_id >= m_config.udp_connections.size()) {
        return;
    }
    const std::uint16_t answer_pdu = m_config.udp_connections[rx_pdu_id].pdu_id;
    // Compares the two version bytes with each other, so 0x02 0xFD passes and so does another
    // version with its inverse.
    if (data[0] != static_cast<std::uint8_t>(data[1] ^ 0xFF)) {
        send_generic_nack_udp(answer_pdu, generic_nack_code::incorrect_pattern);
        return;
    }
    const std::uint16_t type = read_u16(data + 2);
    const std::uint32_t payload_length = read_u32(data + 4);
    if (payload_length > max_payload_length) {
        send_generic_nack_udp(answer_pdu, generic_nack_code::message_too_large);
        return;
    }
    // A datagram shorter than its header says is treated like a wrong length:
    // the comparisons below must not read past what arrived.
    const bool complete = length - header_length >= payload_length;
    auto length_is = [&](std::uint32_t expected) {
        if (payload_length != expected || !complete) {
            send_generic_nack_udp(answer_pdu, generic_nack_code::invalid_payload_length);
            return false;
        }
        return true;
    };
    const std::uint8_t* payload = data + header_length;
    switch (type) {
    case payload_type::vehicle_identification_request:
        if (length_is(0)) {
            send_vehicle_identification(answer_pdu);
        }
        break;
    case payload_type::vehicle_identification_request_eid:
        // Another entity's id is met with silence, since the request is not meant for this one.
        if (length_is(6) && std::memcmp(payload, m_eid.data(), 6) == 0) {
            send_vehicle_identification(answer_pdu);
        }
        break;
    case payload_type::vehicle_identification_request_vin:
        if (length_is(17)) {
            std::array<std::uint8_t, 17> vin{};
            if (m_out.doip_get_vin(vin.data()) == e_ok && std::memcmp(payload, vin.data(), 17) == 0) {
                send_vehicle_identification(answer_pdu);
            }
        }
        break;
    case payload_type::entity_status_request:
        if (length_is(0)) {
            std::array<std::uint8_t, 15> status{};
            // 7 payload bytes: a fixed 0x01, the largest and the current number of TCP sockets,
            // and the largest payload length as four bytes.
            write_header(status.data(), payload_type::entity_status_response, 7);
            status[8] = 0x01;
            status[9] = max_tcp_sockets_reported;
            status[10] = registered_connections();
            write_u32(status.data() + 11, max_payload_length);
            send_udp(answer_pdu, status.data(), static_cast<std::uint32_t>(status.size()));
        }
        break;
    case payload_type::power_mode_request:
        if (length_is(0)) {
            std::array<std::uint8_t, 9> mode{};
            write_header(mode.data(), payload_type::power_mode_response, 1);
            std::uint8_t value = 0;
            mode[8] = m_out.doip_get_power_mode(value) == e_ok ? value : 0x00;
            send_udp(answer_pdu, mode.data(), static_cast<std::uint32_t>(mode.size()));
        }
        break;
    // These come from other entities; a NACK to them could start an endless exchange between two
    // entities.
    case payload_type::generic_nack:
    case payload_type::vehicle_announcement:
        break;
    default:
        send_generic_nack_udp(answer_pdu, generic_nack_code::unknown_payload_type);
        break;
    }
}

void Protocol_core::doip_soad_if_tx_confirmation(std::uint16_t tx_pdu_id)
{
    std::uint8_t socon = 0;
    // tx_pdu_id serves as an index into udp_connections here. Once the datagram is out the remote
    // address is given back, so that the socket connection is not tied to that peer.
    if (tx_pdu_id < m_config.udp_connections.size() && socon_of(m_config.udp_connections[tx_pdu_id].pdu_id, socon)) {
        m_out.soad_release_remote_addr(socon);
    }
}

// --- TCP reception -------------------------------------------------------------

std::uint8_t Protocol_core::doip_soad_tp_start_of_reception(std::uint16_t connection, std::uint32_t,
                                                            std::uint32_t& buffer_size)
{
    if (m_activation_state != 1 || connection >= m_config.tcp_connections.size() || find_record(connection) >= 0) {
        return buf_not_ok;
    }
    for (auto& record : m_records) {
        if (record.rx_state == Rx_state::free) {
            // Starts from default values, so that nothing of the previous user of the record, such
            // as a queued response, reaches the new one. The 8 bytes asked for are the generic
            // header.
            record = Connection_record{};
            record.inactivity_timer = initial_inactivity_ticks;
            record.connection_index = connection;
            record.tx_state = Tx_state::idle;
            record.rx_state = Rx_state::header;
            buffer_size = 8;
            return buf_ok;
        }
    }
    return buf_not_ok;
}

std::uint8_t Protocol_core::doip_soad_tp_copy_rx_data(std::uint16_t connection, const Pdu_info& piece,
                                                      std::uint32_t& buffer_size)
{
    const int found = find_record(connection);
    if (found < 0) {
        buffer_size = 8;
        return buf_not_ok;
    }
    const auto index = static_cast<std::size_t>(found);
    Connection_record& record = m_records[index];
    if (is_busy(record.rx_state)) {
        buffer_size = record.expected_length;
        return buf_busy;
    }
    if (piece.length > 0 && piece.data == nullptr) {
        return buf_not_ok;
    }
    if (piece.length == 0) {
        buffer_size = record.expected_length;
        return buf_ok;
    }
    std::uint8_t result = buf_ok;
    const std::uint8_t* part = nullptr;
    switch (record.rx_state) {
    case Rx_state::header:
    case Rx_state::routing_activation:
    case Rx_state::alive_check_response:
    case Rx_state::diagnostic_addresses: {
        // gather counts expected_length down but leaves remaining_length alone, so this is the
        // full request length, 7 or 11.
        const std::uint32_t part_length = record.rx_state == Rx_state::routing_activation ? record.remaining_length : 0;
        const Gather g = gather(record, piece, part);
        if (g == Gather::refused) {
            result = buf_not_ok;
            break;
        }
        if (g == Gather::more) {
            break;
        }
        // The part may live in the buffer, which the steps reuse: copy it.
        std::array<std::uint8_t, 11> copy{};
        const std::uint32_t length = record.rx_state == Rx_state::header ? 8
            : record.rx_state == Rx_state::routing_activation            ? part_length
            : record.rx_state == Rx_state::alive_check_response          ? 2
                                                                         : 4;
        std::memcpy(copy.data(), part, length);
        // Has to come before the step, because a step may hold a request in the same buffer.
        buffer_empty(record);
        switch (record.rx_state) {
        case Rx_state::header:
            rx_header(index, copy.data());
            break;
        case Rx_state::routing_activation:
            rx_routing_activation(index, copy.data(), length);
            break;
        case Rx_state::alive_check_response:
            rx_alive_check_response(index, copy.data());
            break;
        default:
            rx_diagnostic_addresses(index, copy.data());
            break;
        }
        break;
    }
    case Rx_state::discard:
        if (piece.length > record.expected_length) {
            result = buf_not_ok;
            break;
        }
        // Payload is counted down without being stored: 100 bytes arriving as 60 and 40 leave 40
        // and then 0. The NACK goes out after the last byte, when the stream stands at the next
        // header.
        record.expected_length -= piece.length;
        record.activity = true;
        if (record.expected_length == 0) {
            record.expected_length = 8;
            if (record.response_code == skip_code) {
                record.rx_state = Rx_state::header;
            } else {
                send_response(index, Tx_state::generic_nack, record.response_code);
            }
        }
        break;
    case Rx_state::diagnostic_data:
        return rx_diagnostic_data(index, piece, buffer_size);
    case Rx_state::discard_diagnostic:
        if (piece.length > record.remaining_length) {
            result = buf_not_ok;
            break;
        }
        // The leading user bytes are still collected while the rest is thrown away, since the
        // negative acknowledgement echoes them.
        hold_leading_bytes(record, piece);
        record.remaining_length -= piece.length;
        record.activity = true;
        if (record.remaining_length == 0) {
            record.expected_length = 8;
            send_response(index, Tx_state::diagnostic_ack, record.response_code);
        } else {
            record.expected_length = record.remaining_length;
        }
        break;
    default:
        return buf_not_ok;
    }
    // Read after the step, which has set the size of the next part; it is 0 while a response
    // blocks reception.
    buffer_size = m_records[index].expected_length;
    return result;
}

// Chooses the next receive state from the payload type and sets how many bytes it needs. A wrong
// fixed length is answered without skipping the payload, because the connection is closed when
// that NACK is confirmed.
std::uint8_t Protocol_core::rx_header(std::size_t index, const std::uint8_t* header)
{
    Connection_record& record = m_records[index];
    const std::uint16_t type = read_u16(header + 2);
    const std::uint32_t length = read_u32(header + 4);
    record.expected_length = 8;
    if (header[0] != static_cast<std::uint8_t>(header[1] ^ 0xFF)) {
        send_response(index, Tx_state::generic_nack, generic_nack_code::incorrect_pattern);
        return buf_ok;
    }
    // Skips the payload before the answer, so that the bytes after it are again read as a header.
    // response_code keeps the code until the last byte, and skip_code means no answer.
    auto discard = [&](std::uint8_t code) {
        if (length == 0) {
            // Nothing to skip: answer (or for a received NACK, go on) at once.
            if (code == skip_code) {
                record.rx_state = Rx_state::header;
            } else {
                send_response(index, Tx_state::generic_nack, code);
            }
            return;
        }
        record.rx_state = Rx_state::discard;
        record.response_code = code;
        record.expected_length = length;
    };
    // The payload is skipped here as well; expected_length has 32 bits and holds whatever length
    // the header can state.
    if (length > max_payload_length) {
        discard(generic_nack_code::message_too_large);
        return buf_ok;
    }
    switch (type) {
    case payload_type::routing_activation_request:
        // Source address 2, activation type 1 and 4 further bytes make 7; 11 has 4 OEM bytes more.
        if (length != 7 && length != 11) {
            send_response(index, Tx_state::generic_nack, generic_nack_code::invalid_payload_length);
            break;
        }
        record.rx_state = Rx_state::routing_activation;
        record.remaining_length = length;
        record.expected_length = length;
        break;
    case payload_type::generic_nack:
        discard(skip_code);
        break;
    case payload_type::alive_check_response:
        if (length != 2) {
            send_response(index, Tx_state::generic_nack, generic_nack_code::invalid_payload_length);
            break;
        }
        record.rx_state = Rx_state::alive_check_response;
        record.expected_length = 2;
        break;
    case payload_type::diagnostic_message:
        // Four address bytes and at least one byte of user data are required, so remaining_length
        // is 1 or more.
        if (length < 5) {
            send_response(index, Tx_state::generic_nack, generic_nack_code::invalid_payload_length);
            break;
        }
        record.rx_state = Rx_state::diagnostic_addresses;
        record.remaining_length = length - 4;
        record.expected_length = 4;
        break;
    default:
        discard(generic_nack_code::unknown_payload_type);
        break;
    }
    return buf_ok;
}

// The first request on a connection claims its source address and then depends on the other
// records: a single holder of the address is asked whether it is alive, several lead to a refusal,
// and with none the request needs an unregistered record besides its own. A later request is
// decided again if it has the same address and refused if it has another.
std::uint8_t Protocol_core::rx_routing_activation(std::size_t index, const std::uint8_t* request, std::uint32_t length)
{
    Connection_record& record = m_records[index];
    record.expected_length = 8;
    const std::uint16_t sa = read_u16(request);
    if (record.routing_state == 0) {
        record.routing_state = 1;
        record.source_address = sa;
        int same = 0;
        std::size_t last_same = 0;
        int without_routing = 0;
        for (std::size_t i = 0; i < m_records.size(); ++i) {
            if (i == index) {
                continue;
            }
            if (m_records[i].routing_state != 0 && m_records[i].source_address == sa) {
                ++same;
                last_same = i;
            }
            if (m_records[i].routing_state == 0) {
                ++without_routing;
            }
        }
        // request points at a local copy of the caller, so a waiting request is kept in the
        // record's buffer, from which resume_waiting takes it. expected_length 0 and the busy
        // state hold back further bytes.
        auto hold = [&](Rx_state waiting) {
            buffer_empty(record);
            buffer_append(record, request, length);
            record.rx_state = waiting;
            record.expected_length = 0;
        };
        if (same == 1) {
            // This fails, for instance, while the old connection is sending or is already being
            // checked; the newcomer is then refused at once.
            if (start_alive_check(last_same) != e_ok) {
                send_response(index, Tx_state::routing_activation_response,
                              routing_activation_code::source_address_in_use);
            } else {
                ++m_alive_check_waiters;
                hold(Rx_state::awaiting_alive_check);
            }
        } else if (same > 1) {
            send_response(index, Tx_state::routing_activation_response, routing_activation_code::source_address_in_use);
        } else if (without_routing > 0) {
            record.routing_state = 2;
            routing_activation(index, request, length);
        } else {
            // The alive checks start in the next doip_main_function; the request goes on when a
            // connection closes, or is refused when the checks end without one.
            m_parked_connection = static_cast<std::uint8_t>(index);
            m_alive_check_all = true;
            hold(Rx_state::awaiting_slot);
        }
    } else if (sa == record.source_address) {
        routing_activation(index, request, length);
    } else {
        send_response(index, Tx_state::routing_activation_response, routing_activation_code::wrong_source_address);
    }
    return buf_ok;
}

void Protocol_core::rx_alive_check_response(std::size_t index, const std::uint8_t* data)
{
    Connection_record& record = m_records[index];
    record.activity = true;
    record.expected_length = 8;
    if (read_u16(data) != record.source_address) {
        close_connection(index);
        return;
    }
    // The old connection has proved alive, so the one waiting for its address is refused here
    // instead of staying blocked. Without an outstanding check the message just counts as
    // activity.
    if (record.alive_check_expiry != unset_tick) {
        if (m_alive_check_waiters != 0) {
            for (std::size_t i = 0; i < m_records.size(); ++i) {
                if (i != index && m_records[i].rx_state == Rx_state::awaiting_alive_check &&
                    m_records[i].source_address == record.source_address) {
                    // The waiter's held request is not needed any more.
                    buffer_empty(m_records[i]);
                    m_records[i].rx_state = Rx_state::header;
                    send_response(i, Tx_state::routing_activation_response,
                                  routing_activation_code::source_address_in_use);
                    --m_alive_check_waiters;
                    break;
                }
            }
        }
        // m_next_alive_check_expiry stays as it is; the main function finds this record not
        // expired at that tick and looks for the next expiry.
        record.alive_check_expiry = unset_tick;
    }
    record.rx_state = Rx_state::header;
}

// Skips the rest of the message first; the negative acknowledgement follows from the discard state
// after the last byte. With rx_channel set the router has been offered the message, so it is told
// of the failure.
void Protocol_core::refuse_diagnostic(Connection_record& record, std::uint8_t code)
{
    record.rx_state = Rx_state::discard_diagnostic;
    record.response_code = code;
    if (record.rx_channel != unset16) {
        m_out.pdur_doip_rx_indication(m_config.channel_rx_pdus[record.rx_channel], e_not_ok);
    }
    record.expected_length = record.remaining_length;
}

void Protocol_core::rx_diagnostic_addresses(std::size_t index, const std::uint8_t* data)
{
    Connection_record& record = m_records[index];
    const std::uint16_t sa = read_u16(data);
    const std::uint16_t ta = read_u16(data + 2);
    record.last_source_address = sa;
    record.last_target_address = ta;
    // Cleared so that a refusal before a channel is chosen does not report to the channel of the
    // previous message.
    record.rx_channel = unset16;
    const Tester_config* tester = find_tester(sa);
    // A registered connection may use no address but its own. The connection is closed once this
    // refusal is confirmed, so the rest of the message is not skipped.
    if ((record.routing_state == 2 && sa != record.source_address) || tester == nullptr) {
        record.expected_length = 8;
        send_response(index, Tx_state::diagnostic_ack, diagnostic_nack_code::invalid_source_address);
        return;
    }
    record.nack_bytes = std::min<std::uint16_t>(tester->nack_bytes, max_nack_bytes);
    const Route_config* route = nullptr;
    // A tester owns the routes first_route to first_route + route_count - 1; the bound check stops
    // at the table's end if the range reaches beyond it.
    for (std::uint16_t r = 0; r < tester->route_count; ++r) {
        const std::size_t at = std::size_t{tester->first_route} + r;
        if (at >= m_config.routes.size()) {
            break;
        }
        const std::uint16_t channel = m_config.routes[at].channel;
        if (channel < m_channels.size() && channel < m_config.channel_target_addresses.size() &&
            m_config.channel_target_addresses[channel] == ta) {
            route = &m_config.routes[at];
            break;
        }
    }
    if (route == nullptr) {
        refuse_diagnostic(record, diagnostic_nack_code::unknown_target_address);
        return;
    }
    Channel_record& channel = m_channels[route->channel];
    // A channel without an activation is routed from its first message on.
    if (channel.routing_state == 0 && route->activation_index == unset16) {
        channel.routing_state = 4;
    }
    if (channel.routing_state != 4) {
        refuse_diagnostic(record, diagnostic_nack_code::target_unreachable);
        return;
    }
    if (record.routing_state == 0) {
        // An address speaks only on the connection that registered it: a
        // socket that never activated routing must not take over another
        // tester's channel (its session, its unlocked level, its answers).
        for (std::size_t i = 0; i < m_records.size(); ++i) {
            if (i != index && m_records[i].routing_state != 0 && m_records[i].source_address == sa) {
                record.expected_length = 8;
                send_response(index, Tx_state::diagnostic_ack, diagnostic_nack_code::invalid_source_address);
                return;
            }
        }
    }
    record.rx_channel = route->channel;
    // Registers the connection without a routing activation, and links the channel to it so that
    // doip_tp_transmit finds the way back.
    if (record.routing_state == 0) {
        record.source_address = sa;
        record.routing_state = 2;
        channel.connection = static_cast<std::uint8_t>(index);
    }
    std::uint32_t size = 0;
    const std::uint8_t r =
        m_out.pdur_doip_start_of_reception(m_config.channel_rx_pdus[route->channel], record.remaining_length, size);
    if (r == buf_ok) {
        // Asks for no more than the router can take: 100 bytes left and room for 64 give 64.
        record.expected_length = std::min(record.remaining_length, size);
        record.rx_state = Rx_state::diagnostic_data;
        return;
    }
    refuse_diagnostic(record,
                      r == buf_overflow ? diagnostic_nack_code::out_of_memory
                                        : diagnostic_nack_code::transport_protocol_error);
}

void Protocol_core::hold_leading_bytes(Connection_record& record, const Pdu_info& piece)
{
    // Example with nack_bytes 4: pieces of 3 and 5 bytes add 3 and then 1, later ones nothing. The
    // buffer is empty when the user data starts.
    const std::uint32_t held = buffer_count(record);
    if (held < record.nack_bytes) {
        buffer_append(record, piece.data, std::min<std::uint32_t>(record.nack_bytes - held, piece.length));
    }
}

std::uint8_t Protocol_core::rx_diagnostic_data(std::size_t index, const Pdu_info& piece, std::uint32_t& buffer_size)
{
    Connection_record& record = m_records[index];
    if (piece.length > record.remaining_length) {
        buffer_size = record.expected_length;
        return buf_not_ok;
    }
    hold_leading_bytes(record, piece);
    const std::uint16_t rx_pdu = m_config.channel_rx_pdus[record.rx_channel];
    std::uint32_t size = 0;
    const std::uint8_t r = m_out.pdur_doip_copy_rx_data(rx_pdu, piece, size);
    // The whole piece counts as taken even if the router failed, because its bytes have left the
    // stream.
    record.remaining_length -= piece.length;
    if (r == buf_ok) {
        record.activity = true;
        if (record.remaining_length == 0) {
            record.expected_length = 8;
            // The acknowledgement is requested before the router hears of the message: a response
            // it transmits from inside the indication then queues behind it.
            send_response(index, Tx_state::diagnostic_ack, 0x00);
            m_out.pdur_doip_rx_indication(rx_pdu, e_ok);
        } else {
            record.expected_length = std::min(size, record.remaining_length);
        }
    } else {
        const std::uint8_t code =
            r == buf_overflow ? diagnostic_nack_code::out_of_memory : diagnostic_nack_code::transport_protocol_error;
        if (record.remaining_length > 0) {
            // Leaves diagnostic_data before the indication below, so that a close made from inside
            // it does not report the reception a second time.
            record.rx_state = Rx_state::discard_diagnostic;
            record.response_code = code;
            record.expected_length = record.remaining_length;
        } else {
            record.expected_length = 8;
            send_response(index, Tx_state::diagnostic_ack, code);
        }
        m_out.pdur_doip_rx_indication(rx_pdu, e_not_ok);
    }
    buffer_size = m_records[index].expected_length;
    // OK in spite of a router error: the bytes were consumed, and the tester learns of the failure
    // by the negative acknowledgement.
    return buf_ok;
}

// --- routing activation ----------------------------------------------------------

void Protocol_core::routing_activation(std::size_t index, const std::uint8_t* request, std::uint32_t length)
{
    // Opens the tester's channels for a request and answers with one code for them together. Needs
    // record.source_address and at least 7 request bytes. Routes without an activation open at
    // once, those of the requested type go through activate_channel, and others are left as they
    // are. The code of the last matching route is the one used.
    Connection_record& record = m_records[index];
    Tx_state kind = Tx_state::routing_activation_response;
    std::uint16_t code = no_code;
    std::uint16_t first_channel = unset16;
    const std::uint8_t type = request[2];
    const Tester_config* tester = find_tester(record.source_address);
    record.expected_length = 8;
    if (tester == nullptr) {
        send_response(index, kind, routing_activation_code::unknown_source_address);
        return;
    }
    record.nack_bytes = std::min<std::uint16_t>(tester->nack_bytes, max_nack_bytes);
    if (tester->route_count == 0) {
        send_response(index, kind, routing_activation_code::unsupported_activation_type);
        return;
    }
    bool without_activation = false;
    bool matched = false;
    for (std::uint16_t r = 0; r < tester->route_count; ++r) {
        const std::size_t at = std::size_t{tester->first_route} + r;
        if (at >= m_config.routes.size() || m_config.routes[at].channel >= m_channels.size()) {
            break;
        }
        const Route_config& route = m_config.routes[at];
        if (route.activation_index == unset16) {
            m_channels[route.channel].connection = static_cast<std::uint8_t>(index);
            m_channels[route.channel].routing_state = 4;
            without_activation = true;
        } else if (route.activation_index < m_config.routing_activations.size() &&
                   route.activation_index < activation_callback_count &&
                   m_config.routing_activations[route.activation_index].activation_type == type) {
            matched = true;
            std::uint8_t c = 0;
            activate_channel(index, route.channel, route.activation_index, request, length, first_channel, c, kind);
            code = c;
        }
    }
    if (!without_activation && !matched) {
        send_response(index, kind, routing_activation_code::unsupported_activation_type);
    } else if (without_activation && code == no_code) {
        send_response(index, kind, routing_activation_code::no_activation_needed);
    } else if (code == pending_code) {
        // The answer follows from doip_main_function, which asks the callbacks again until they
        // decide; it needs the header state to send.
        record.rx_state = Rx_state::header;
    } else {
        send_response(index, kind, static_cast<std::uint8_t>(code));
    }
}

void Protocol_core::activate_channel(std::size_t index, std::uint16_t channel, std::uint16_t activation_index,
                                     const std::uint8_t* request, std::uint32_t length, std::uint16_t& first_channel,
                                     std::uint8_t& code, Tx_state& kind)
{
    Channel_record& c = m_channels[channel];
    // A channel already open or under way is not decided again, so a repeated request triggers no
    // second callback.
    switch (c.routing_state) {
    case 4:
        code = routing_activation_code::success;
        return;
    case 3:
        code = routing_activation_code::confirmation_required;
        return;
    case 1:
    case 2:
        code = pending_code;
        return;
    default:
        break;
    }
    // One request is decided once: further channels take over the result of the first, so the
    // application's callbacks do not run for each of them.
    if (first_channel != unset16) {
        const Channel_record& first = m_channels[first_channel];
        c.oem_request = first.oem_request;
        c.oem_response = first.oem_response;
        c.connection = first.connection;
        c.activation_index = first.activation_index;
        c.routing_state = first.routing_state;
        code = routing_activation_code::success;
        if (c.routing_state == 3) {
            code = routing_activation_code::confirmation_required;
        } else if (c.routing_state != 4) {
            code = c.routing_state == 0 ? routing_activation_code::missing_authentication : pending_code;
        }
        return;
    }
    c.activation_index = activation_index;
    m_records[index].rx_channel = channel;
    c.oem_request.fill(0);
    if (length == 11) {
        std::memcpy(c.oem_request.data(), request + 7, 4);
    }
    c.oem_response.fill(0);
    code = decide(index, channel, kind);
    // Set even after a refusal, so that the remaining channels do not ask again.
    first_channel = channel;
}

// Moves a channel from 0 over authentication (1 pending, 2 done) and confirmation (3 pending) to
// 4. Asked again for a pending channel, it continues at the open step, and authentication that
// succeeds runs straight on into confirmation.
std::uint8_t Protocol_core::decide(std::size_t index, std::uint16_t channel, Tx_state& kind)
{
    Channel_record& c = m_channels[channel];
    const Routing_activation_config& ra = m_config.routing_activations[c.activation_index];
    // Clamped to the four OEM bytes, which the two callbacks share: authentication uses them from
    // the front, confirmation at the end. A confirmation length of 1 starts at offset 3.
    const std::uint8_t auth_request = std::min<std::uint8_t>(ra.authentication_request_length, 4);
    const std::uint8_t auth_response = std::min<std::uint8_t>(ra.authentication_response_length, 4);
    const std::uint8_t conf_request = std::min<std::uint8_t>(ra.confirmation_request_length, 4);
    const std::uint8_t conf_response = std::min<std::uint8_t>(ra.confirmation_response_length, 4);
    kind = (auth_response != 0 || conf_response != 0) ? Tx_state::routing_activation_response_oem
                                                      : Tx_state::routing_activation_response;
    if (c.routing_state == 0 || c.routing_state == 1) {
        bool authenticated = true;
        std::array<std::uint8_t, 4> response{};
        const std::uint8_t r = m_out.authenticate(c.activation_index, authenticated,
                                                  auth_request != 0 ? c.oem_request.data() : nullptr, response.data());
        if (r == 0x10) {
            // Stored so that the later retry in the main function knows which connection to
            // answer.
            c.connection = static_cast<std::uint8_t>(index);
            c.routing_state = 1;
            return pending_code;
        }
        if (r != 0) {
            c.routing_state = 0;
            return routing_activation_code::missing_authentication;
        }
        // Copied before the flag is examined, so a refusal also carries the response bytes.
        std::memcpy(c.oem_response.data(), response.data(), auth_response);
        if (!authenticated) {
            c.routing_state = 0;
            return routing_activation_code::missing_authentication;
        }
        c.routing_state = 2;
    }
    if (c.routing_state == 2 || c.routing_state == 3) {
        bool confirmed = true;
        std::array<std::uint8_t, 4> response{};
        const std::uint8_t r =
            m_out.confirm(c.activation_index, confirmed,
                          conf_request != 0 ? c.oem_request.data() + (4 - conf_request) : nullptr, response.data());
        if (r == 0x10) {
            c.connection = static_cast<std::uint8_t>(index);
            const bool was_pending = c.routing_state == 3;
            c.routing_state = 3;
            // The tester is told once that confirmation is required; later polls report pending,
            // which sends nothing.
            return was_pending ? pending_code : routing_activation_code::confirmation_required;
        }
        if (r != 0 || !confirmed) {
            if (r == 0) {
                std::memcpy(c.oem_response.data() + (4 - conf_response), response.data(), conf_response);
            }
            c.routing_state = 0;
            return routing_activation_code::confirmation_rejected;
        }
        std::memcpy(c.oem_response.data() + (4 - conf_response), response.data(), conf_response);
        c.connection = static_cast<std::uint8_t>(index);
        c.routing_state = 4;
        // Counts as activity, so the main function changes to the general inactivity time now that
        // the channel is routed.
        m_records[index].activity = true;
        if (ra.activation_type == 0xE0) {
            m_further_action = 0x00;
        }
        return routing_activation_code::success;
    }
    return pending_code;
}

void Protocol_core::resume_waiting(std::size_t index)
{
    // Called when the awaited address or slot has become free. The held request is copied out
    // first, because the buffer is emptied for reuse; hold() stored at most 11 bytes, which fits
    // the array.
    Connection_record& record = m_records[index];
    std::array<std::uint8_t, 11> request{};
    const std::uint32_t length = buffer_count(record);
    std::memcpy(request.data(), record.buffer.data() + record.read, length);
    buffer_empty(record);
    record.routing_state = 2;
    record.rx_state = Rx_state::header;
    record.expected_length = 8;
    if (length < 7) {
        // Nothing usable was held; the request cannot be decided.
        send_response(index, Tx_state::routing_activation_response,
                      routing_activation_code::unsupported_activation_type);
        return;
    }
    routing_activation(index, request.data(), length);
}

// --- sending -------------------------------------------------------------------

void Protocol_core::send_response(std::size_t index, Tx_state kind, std::uint8_t code)
{
    // Blocks reception until the confirmation, so a connection has one response in the making, and
    // a single queue place is enough when something else is still being sent.
    Connection_record& record = m_records[index];
    record.expected_length = 0;
    record.rx_state = Rx_state::sending;
    record.response_code = code;
    if (kind == Tx_state::diagnostic_ack && code != 0) {
        record.nack_source_address = record.last_source_address;
        record.nack_target_address = record.last_target_address;
    }
    if (record.tx_state != Tx_state::idle) {
        record.queued_channel = record.rx_channel;
        record.queued_kind = kind;
        return;
    }
    record.tx_channel = record.rx_channel;
    record.tx_state = kind;
    record.tx_header_progress = 0;
    // tx_state, channel and progress are set before this call, since the adaptor may pull the
    // bytes from inside it. If it refuses, the response is dropped and reception goes on with the
    // next header.
    if (m_out.soad_tp_transmit(tcp_tx_pdu(record), response_length(kind, record)) != e_ok) {
        record.tx_state = Tx_state::idle;
        buffer_empty(record);
        record.rx_state = Rx_state::header;
        record.expected_length = 8;
    }
}

std::uint8_t Protocol_core::start_alive_check(std::size_t index)
{
    Connection_record& record = m_records[index];
    // The request is not queued, so it needs an idle send side. A second check on the same
    // connection would move its expiry, hence the test for unset_tick.
    if (record.routing_state != 2 || record.alive_check_expiry != unset_tick || record.tx_state != Tx_state::idle) {
        return e_not_ok;
    }
    record.tx_state = Tx_state::alive_check_request;
    record.tx_header_progress = 0;
    if (m_out.soad_tp_transmit(tcp_tx_pdu(record), 8) != e_ok) {
        record.tx_state = Tx_state::idle;
        return e_not_ok;
    }
    record.alive_check_expiry = next_tick(m_tick, alive_check_ticks);
    // An expiry already stored is the earlier one, because each check runs for the same number of
    // ticks.
    if (m_next_alive_check_expiry == unset_tick) {
        m_next_alive_check_expiry = record.alive_check_expiry;
    }
    return e_ok;
}

std::uint8_t Protocol_core::doip_soad_tp_copy_tx_data(std::uint16_t connection, const Pdu_info& piece,
                                                      std::uint32_t& available)
{
    // Delivers a message in pieces of whatever size the adaptor asks for: header first, tracked by
    // tx_header_progress, then payload from the router or from the held bytes. available tells
    // what can still be pulled.
    const int found = find_record(connection);
    if (found < 0 || (piece.length > 0 && piece.data == nullptr)) {
        return buf_not_ok;
    }
    Connection_record& record = m_records[static_cast<std::size_t>(found)];
    const Tx_state state = record.tx_state;
    const bool user_data = state == Tx_state::diagnostic_message || state == Tx_state::diagnostic_message_data;
    const bool held_data = state == Tx_state::diagnostic_ack || state == Tx_state::ack_data;
    const std::uint32_t header = header_length_of(state);
    if (header == 0 && !user_data && !held_data) {
        return buf_not_ok;
    }

    auto payload_step = [&](Pdu_info rest) -> std::uint8_t {
        if (user_data) {
            if (record.tx_channel >= m_channels.size()) {
                return buf_not_ok;
            }
            Channel_record& channel = m_channels[record.tx_channel];
            // A piece is cut to what the channel still owes, so the router is not asked for bytes
            // beyond the announced length.
            const std::uint32_t length = std::min(rest.length, channel.tx_length);
            rest.length = length;
            const std::uint8_t r =
                m_out.pdur_doip_copy_tx_data(m_config.channel_tx_pdus[record.tx_channel], rest, available);
            if (r == buf_ok) {
                channel.tx_length -= length;
                // A size question moves no bytes and keeps the state, so an unsent header still
                // goes out first.
                if (length > 0) {
                    record.tx_state = Tx_state::diagnostic_message_data;
                }
            }
            record.activity = true;
            return r;
        }
        if (held_data) {
            if (rest.length > 0) {
                record.tx_state = Tx_state::ack_data;
            }
            const std::uint32_t n = std::min(rest.length, buffer_count(record));
            if (n > 0) {
                std::memcpy(rest.data, record.buffer.data() + record.read, n);
                record.read += n;
            }
            available = buffer_count(record);
            if (available == 0) {
                buffer_empty(record);
            }
            return buf_ok;
        }
        available = 0;
        return buf_ok;
    };

    if (state == Tx_state::diagnostic_message_data || state == Tx_state::ack_data) {
        return payload_step(piece);
    }
    const std::uint32_t progress = record.tx_header_progress;
    if (piece.length == 0) {
        // Has to come first, because it sets available, to which the unsent header is added.
        const std::uint8_t r = payload_step(Pdu_info{});
        available += header - progress;
        return r;
    }
    if (progress == 0 && piece.length >= header) {
        build_header(record, state, piece.data);
        record.tx_header_progress = header;
        return payload_step(Pdu_info{piece.data + header, piece.length - header});
    }
    // 21 is the longest header. Example for the 13 of an acknowledgement: room for 5 takes bytes 0
    // to 4, the next 8 take 5 to 12. With the header already out n is 0 and the whole piece goes
    // to the payload.
    std::array<std::uint8_t, 21> scratch{};
    build_header(record, state, scratch.data());
    const std::uint32_t n = std::min(header - progress, piece.length);
    std::memcpy(piece.data, scratch.data() + progress, n);
    record.tx_header_progress += n;
    if (record.tx_header_progress == header) {
        return payload_step(Pdu_info{piece.data + n, piece.length - n});
    }
    const std::uint8_t r = payload_step(Pdu_info{});
    available += header - record.tx_header_progress;
    return r;
}

std::uint8_t Protocol_core::doip_tp_transmit(std::uint16_t channel, std::uint32_t length)
{
    // Only channels with a transmit PDU id can answer.
    if (channel >= m_channels.size() || channel >= m_config.channel_tx_pdus.size()) {
        return e_not_ok;
    }
    Channel_record& c = m_channels[channel];
    // One response per channel at a time: the queue links run through the channel records, so a
    // channel can stand in the queue once.
    if (c.routing_state != 4 || c.tx_pending || m_records[c.connection].rx_state == Rx_state::free) {
        return e_not_ok;
    }
    Connection_record& record = m_records[c.connection];
    const std::uint16_t old_tail = record.queue_tail;
    record.queue_tail = channel;
    // Appends behind a tail that still waits; a tail already confirmed is no longer part of the
    // queue, so this channel starts a new one.
    if (old_tail != unset16 && m_channels[old_tail].tx_pending) {
        m_channels[old_tail].next = channel;
    } else {
        record.queue_head = channel;
    }
    c.next = unset16;
    c.tx_length = length;
    c.tx_pending = true;
    // Leaves at once when the connection sends nothing else; otherwise the
    // confirmation of what it sends starts it.
    start_queued_response(record);
    // OK even if the adaptor refused the start: the response stays queued and doip_main_function
    // tries again.
    return e_ok;
}

void Protocol_core::start_queued_response(Connection_record& record)
{
    // The head may be a channel already confirmed, since the last entry is not unlinked;
    // tx_pending tells whether it still has something to send.
    if (record.queue_head == unset16 || record.tx_state != Tx_state::idle ||
        !m_channels[record.queue_head].tx_pending) {
        return;
    }
    record.tx_state = Tx_state::diagnostic_message;
    record.tx_channel = record.queue_head;
    record.tx_header_progress = 0;
    // 12 header bytes come on top of the user data. After a refusal the channel stays pending at
    // the head.
    if (m_out.soad_tp_transmit(tcp_tx_pdu(record), m_channels[record.queue_head].tx_length + 12) == e_ok) {
        record.activity = true;
    } else {
        record.tx_state = Tx_state::idle;
    }
}

void Protocol_core::doip_soad_tp_tx_confirmation(std::uint16_t connection, std::uint8_t result)
{
    const int found = find_record(connection);
    if (found < 0) {
        close_and_reopen_socon(connection);
        return;
    }
    const auto index = static_cast<std::size_t>(found);
    Connection_record& record = m_records[index];
    const std::uint8_t code = record.response_code;
    auto back_to_header = [&] {
        record.rx_state = Rx_state::header;
        record.expected_length = 8;
    };
    switch (record.tx_state) {
    case Tx_state::routing_activation_response:
    case Tx_state::routing_activation_response_oem:
        // After these codes the tester may go on with the connection: it can try again, waits for
        // the confirmation or is routed. Other codes end the connection.
        if (code != 0x04 && code != 0x05 && code != 0x10 && code != 0x11) {
            close_connection(index);
            return;
        }
        back_to_header();
        break;
    case Tx_state::diagnostic_ack:
    case Tx_state::ack_data:
        if (code == diagnostic_nack_code::invalid_source_address) {
            close_connection(index);
            return;
        }
        // Drops echoed bytes that a failed transfer did not pull; the next header is gathered in
        // this buffer.
        buffer_empty(record);
        back_to_header();
        break;
    case Tx_state::generic_nack:
        // After both errors the receive side does not know where the next message starts, so the
        // stream cannot be used further.
        if (code == generic_nack_code::incorrect_pattern || code == generic_nack_code::invalid_payload_length) {
            close_connection(index);
            return;
        }
        back_to_header();
        break;
    case Tx_state::diagnostic_message:
    case Tx_state::diagnostic_message_data: {
        if (record.tx_channel >= m_channels.size()) {
            break;
        }
        Channel_record& channel = m_channels[record.tx_channel];
        // The adaptor has not pulled everything yet: a further transfer is requested for the rest,
        // without a header, as tx_header_progress keeps its value. The router gets its
        // confirmation after the last one.
        if (channel.tx_length > 0 && result == e_ok) {
            if (m_out.soad_tp_transmit(tcp_tx_pdu(record), channel.tx_length) == e_ok) {
                record.activity = true;
                return;
            }
            result = e_not_ok;
        }
        // A tail stays as head and is recognised by tx_pending; advancing would follow its empty
        // link.
        if (record.queue_tail != record.tx_channel) {
            record.queue_head = channel.next;
        }
        // Cleared before the confirmation, so the router may hand over its next response from
        // inside it. That one is queued, as tx_state is not idle yet, and starts below.
        channel.tx_pending = false;
        m_out.pdur_doip_tx_confirmation(m_config.channel_tx_pdus[record.tx_channel], result);
        break;
    }
    default:
        break;
    }
    // The record may have been closed meanwhile by a callout.
    if (m_records[index].rx_state == Rx_state::free) {
        return;
    }
    // A queued response goes before the diagnostic messages, since reception is blocked until it
    // is sent.
    record.tx_state = record.queued_kind;
    record.queued_kind = Tx_state::idle;
    record.tx_header_progress = 0;
    const Tx_state next = record.tx_state;
    if (next == Tx_state::routing_activation_response || next == Tx_state::diagnostic_ack ||
        next == Tx_state::generic_nack || next == Tx_state::routing_activation_response_oem) {
        record.tx_channel = record.queued_channel;
        if (m_out.soad_tp_transmit(tcp_tx_pdu(record), response_length(next, record)) != e_ok) {
            buffer_empty(record);
            back_to_header();
            record.tx_state = Tx_state::idle;
        }
    } else {
        record.tx_state = Tx_state::idle;
        start_queued_response(record);
    }
}

// --- closing -------------------------------------------------------------------

void Protocol_core::close_and_reopen_socon(std::uint16_t connection)
{
    std::uint8_t socon = 0;
    if (connection < m_config.tcp_connections.size() &&
        socon_of(m_config.tcp_connections[connection].tx_pdu_id, socon)) {
        m_out.soad_close_socon(socon, true);
        m_out.soad_open_socon(socon);
    }
}

void Protocol_core::doip_soad_tp_rx_indication(std::uint16_t connection, std::uint8_t result)
{
    const int found = find_record(connection);
    if (found < 0) {
        close_and_reopen_socon(connection);
        return;
    }
    Connection_record& record = m_records[static_cast<std::size_t>(found)];
    if (record.rx_state == Rx_state::diagnostic_data) {
        m_out.pdur_doip_rx_indication(m_config.channel_rx_pdus[record.rx_channel], result);
        // Reported once: the close below must not report it again.
    }
    record.rx_state = Rx_state::header;
    record.expected_length = 8;
    close_connection(static_cast<std::size_t>(found));
}

void Protocol_core::close_connection(std::size_t index)
{
    Connection_record& record = m_records[index];
    if (record.rx_state == Rx_state::free || record.closing) {
        return;
    }
    // Stays set until the record is free, so the callouts below cannot start a second close of it.
    record.closing = true;
    const bool had_alive_check = record.alive_check_expiry != unset_tick;
    const std::uint16_t source = record.source_address;
    if (record.routing_state == 2) {
        if (const Tester_config* tester = find_tester(source)) {
            for (std::uint16_t r = 0; r < tester->route_count; ++r) {
                const std::size_t at = std::size_t{tester->first_route} + r;
                if (at >= m_config.routes.size() || m_config.routes[at].channel >= m_channels.size()) {
                    break;
                }
                const std::uint16_t ch = m_config.routes[at].channel;
                // Closed before the confirmation below, so that a transmit made from inside it is
                // refused.
                m_channels[ch].routing_state = 0;
                if (m_channels[ch].tx_pending) {
                    m_channels[ch].tx_pending = false;
                    m_out.pdur_doip_tx_confirmation(m_config.channel_tx_pdus[ch], e_not_ok);
                }
            }
        }
    }
    buffer_empty(record);
    if (record.rx_state == Rx_state::diagnostic_data) {
        m_out.pdur_doip_rx_indication(m_config.channel_rx_pdus[record.rx_channel], e_not_ok);
        record.rx_state = Rx_state::header;
    }
    std::uint8_t socon = 0;
    const std::uint16_t pdu = tcp_tx_pdu(record);
    record.routing_state = 0;
    // reserved keeps the record in use while the socket is closed and reopened: incoming bytes are
    // answered busy and no new connection can take the record.
    record.rx_state = Rx_state::reserved;
    if (socon_of(pdu, socon)) {
        m_out.soad_close_socon(socon, true);
        m_out.soad_open_socon(socon);
    }
    if (m_parked_connection != connection_count) {
        const std::size_t parked = m_parked_connection;
        // Cleared first, so the request is resumed once. If the closing connection is the parked
        // one itself, it is just forgotten.
        m_parked_connection = connection_count;
        if (parked != index && m_records[parked].rx_state == Rx_state::awaiting_slot) {
            resume_waiting(parked);
        }
    }
    if (m_alive_check_waiters != 0 && had_alive_check) {
        // The holder is gone without having answered its check, so the connection waiting for the
        // address gets its request decided now.
        for (std::size_t i = 0; i < m_records.size(); ++i) {
            if (i != index && m_records[i].rx_state == Rx_state::awaiting_alive_check &&
                m_records[i].source_address == source) {
                --m_alive_check_waiters;
                resume_waiting(i);
                break;
            }
        }
    }
    Connection_record& closed = m_records[index];
    // The index is given up last, because the callouts above still need it to find the socket.
    closed.connection_index = unset16;
    closed.rx_channel = unset16;
    closed.tx_channel = unset16;
    closed.queue_head = unset16;
    closed.queue_tail = unset16;
    closed.alive_check_expiry = unset_tick;
    closed.expected_length = 8;
    closed.routing_state = 0;
    closed.rx_state = Rx_state::free;
    closed.tx_state = Tx_state::closed;
    closed.closing = false;
    buffer_empty(closed);
}

// --- main function -----------------------------------------------------------------

bool Protocol_core::routed(std::size_t index) const
{
    // Registration alone is not enough: at least one of the tester's channels must have left state
    // 0.
    const Connection_record& record = m_records[index];
    const Tester_config* tester = record.routing_state == 2 ? find_tester(record.source_address) : nullptr;
    if (tester == nullptr) {
        return false;
    }
    for (std::uint16_t r = 0; r < tester->route_count; ++r) {
        const std::size_t at = std::size_t{tester->first_route} + r;
        if (at >= m_config.routes.size() || m_config.routes[at].channel >= m_channels.size()) {
            break;
        }
        if (m_channels[m_config.routes[at].channel].routing_state != 0) {
            return true;
        }
    }
    return false;
}

bool Protocol_core::announcement_due() const
{
    return m_initialised && m_announcement.active && !m_config.announcement_connections.empty() &&
        m_announcement.countdown == 0 && m_announcement.sent < announcement_count;
}

void Protocol_core::doip_main_function()
{
    if (!m_initialised) {
        return;
    }
    // Advances by one per call, so the timer constants count calls of this function.
    m_tick = next_tick(m_tick, 1);

    if (m_announcement.active && !m_config.announcement_connections.empty()) {
        if (m_announcement.countdown > 0) {
            --m_announcement.countdown;
        } else if (m_announcement.sent >= announcement_count) {
            m_announcement = Announcement{};
        } else {
            send_vehicle_identification(m_config.announcement_connections[0].pdu_id);
            m_announcement.countdown = announcement_interval_ticks;
            ++m_announcement.sent;
        }
    }

    // A response whose start was refused earlier is tried again here.
    for (auto& record : m_records) {
        start_queued_response(record);
    }

    for (std::size_t i = 0; i < m_records.size(); ++i) {
        Connection_record& record = m_records[i];
        if (record.rx_state == Rx_state::free) {
            continue;
        }
        // Until routing is active on it, a connection keeps its initial
        // inactivity time, whatever it sends: messages that route nothing
        // must not let a peer hold the record.
        if (record.activity && routed(i)) {
            // Activity on a routed connection reloads the timer; otherwise it falls by one per
            // call, and the connection closes on the call that finds it 0.
            record.inactivity_timer = general_inactivity_ticks;
            record.activity = false;
        } else if (record.inactivity_timer == 0) {
            close_connection(i);
        } else {
            record.activity = false;
            --record.inactivity_timer;
        }
    }

    if (m_alive_check_all) {
        for (std::size_t i = 0; i < m_records.size(); ++i) {
            start_alive_check(i);
        }
        m_alive_check_all = false;
    }

    // Equality is enough, because m_tick moves one step per call and next_tick does not return
    // unset_tick as an expiry.
    if (m_tick == m_next_alive_check_expiry) {
        m_next_alive_check_expiry = unset_tick;
        for (std::size_t i = 0; i < m_records.size(); ++i) {
            if (m_records[i].rx_state != Rx_state::free && m_records[i].alive_check_expiry == m_tick) {
                close_connection(i);
            }
        }
        std::uint32_t best = unset_tick;
        for (const auto& record : m_records) {
            if (record.rx_state != Rx_state::free && record.alive_check_expiry != unset_tick) {
                // Unsigned subtraction copes with the wrap: tick 0xFFFFFFF0 and expiry 0x00000005
                // give 21.
                const std::uint32_t distance = record.alive_check_expiry - m_tick;
                if (best == unset_tick || distance < best - m_tick) {
                    best = record.alive_check_expiry;
                }
            }
        }
        m_next_alive_check_expiry = best;
    }

    // No check is outstanding and the parked request still waits, so no connection gave up its
    // place. This has to follow the start of the checks above, or a request would be refused
    // before they began.
    if (m_next_alive_check_expiry == unset_tick && m_parked_connection != connection_count) {
        const std::size_t parked = m_parked_connection;
        m_parked_connection = connection_count;
        Connection_record& record = m_records[parked];
        if (record.rx_state == Rx_state::awaiting_slot) {
            buffer_empty(record);
            record.rx_state = Rx_state::header;
            send_response(parked, Tx_state::routing_activation_response, routing_activation_code::no_free_socket);
        }
    }

    // Marks channels that took over a decision in this call, so their callbacks do not run again.
    std::array<bool, channel_count> done{};
    for (std::size_t ch = 0; ch < m_channels.size(); ++ch) {
        Channel_record& c = m_channels[ch];
        if ((c.routing_state != 1 && c.routing_state != 3) || done[ch]) {
            continue;
        }
        const bool was_confirming = c.routing_state == 3;
        const std::size_t connection = c.connection;
        Tx_state kind = Tx_state::routing_activation_response;
        const std::uint8_t code = decide(connection, static_cast<std::uint16_t>(ch), kind);
        // A confirmation that comes late gets no second answer, since the tester was already told
        // that it is awaited; a late rejection is sent.
        const bool answer = code != pending_code && !(was_confirming && code == routing_activation_code::success);
        if (answer && m_records[connection].rx_state == Rx_state::header) {
            m_records[connection].rx_channel = static_cast<std::uint16_t>(ch);
            send_response(connection, kind, code);
        }
        for (std::size_t later = ch + 1; later < m_channels.size(); ++later) {
            Channel_record& other = m_channels[later];
            // Channels with the same activation and the same OEM bytes share the outcome, so the
            // callbacks are asked once for them per call.
            if ((other.routing_state == 1 || other.routing_state == 3) &&
                other.activation_index == c.activation_index && other.oem_request == c.oem_request) {
                other.routing_state = c.routing_state;
                other.oem_response = c.oem_response;
                if (other.connection != connection && code != pending_code &&
                    code != routing_activation_code::success &&
                    m_records[other.connection].rx_state == Rx_state::header) {
                    m_records[other.connection].rx_channel = static_cast<std::uint16_t>(later);
                    send_response(other.connection, kind, code);
                }
                done[later] = true;
            }
        }
    }
}

} // namespace oz::dm::doip::core
