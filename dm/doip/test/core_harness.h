#pragma once

// A protocol core with a recording socket adaptor and PDU router around it:
// what the core sends is collected as whole messages, and diagnostic
// requests and responses pass through a scripted PDU router.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/protocol_core.h"

namespace oz::dm::doip::test {

using Bytes = std::vector<std::uint8_t>;

// One tester 0x0E80 (echoes 2 bytes in acknowledgements) with a physical
// route to 0x1001 (activation type 0) and a functional one to 0xE400; a
// second tester 0x0E81 whose route needs no activation. The tables are laid
// out as the core adapter lays them out.
struct Test_tables {
    std::vector<core::Tcp_connection_config> tcp;
    std::vector<core::Udp_connection_config> udp{{0, 0, 0}};
    std::vector<core::Udp_connection_config> announcement{{1, 0, 0}};
    std::vector<core::Tester_config> testers{{0x0E80, 0, 2, 2}, {0x0E81, 2, 0, 1}};
    std::vector<core::Route_config> routes{{0, 0}, {16, 0}, {1, core::unset16}};
    std::vector<core::Routing_activation_config> activations{{0, 0, 0, 0, 0}};
    std::vector<std::uint16_t> targets;
    std::vector<std::uint16_t> tx_pdus;
    std::vector<std::uint16_t> rx_pdus;

    Test_tables()
    {
        for (std::uint16_t i = 0; i < 16; ++i) {
            tcp.push_back({static_cast<std::uint16_t>(i + 2), static_cast<std::uint16_t>(i + 2), 0, 0});
            tx_pdus.push_back(i);
            rx_pdus.push_back(i);
            targets.push_back(i < 2 ? 0x1001 : 0);
        }
        targets.push_back(0xE400);
        rx_pdus.push_back(16);
    }

    core::Core_configuration configuration() const
    {
        core::Core_configuration c;
        c.tcp_connections = tcp;
        c.announcement_connections = announcement;
        c.udp_connections = udp;
        c.testers = testers;
        c.routes = routes;
        c.routing_activations = activations;
        c.channel_target_addresses = targets;
        c.channel_tx_pdus = tx_pdus;
        c.channel_rx_pdus = rx_pdus;
        c.entity_id = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        c.group_id = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
        c.logical_address = 0x1001;
        c.further_action_required = 0;
        return c;
    }
};

class Recording_callouts : public core::Core_callouts {
public:
    std::vector<std::pair<std::uint16_t, Bytes>> datagrams;
    std::deque<std::pair<std::uint16_t, std::uint32_t>> tcp_requests;
    std::vector<std::uint8_t> opened, closed, released;
    std::vector<std::uint8_t> assignment_requests, assignment_releases;
    // Per assignment request: its type, whether no local address came with
    // it, and whether a connection was open already.
    struct Assignment_arguments {
        std::uint8_t type;
        bool without_address;
        bool after_an_open;
        bool operator==(const Assignment_arguments&) const = default;
    };
    std::vector<Assignment_arguments> assignment_arguments;
    std::vector<std::uint8_t> host_name_capacities;
    std::optional<Bytes> host_name_present;
    std::vector<std::pair<std::uint8_t, Bytes>> host_names_written;
    bool accept_tp_transmit = true;
    std::optional<std::array<std::uint8_t, 17>> vin;
    std::uint8_t power_mode = 1;
    std::uint8_t start_result = core::buf_ok;
    std::uint8_t copy_result = core::buf_ok;
    std::map<std::uint16_t, Bytes> received;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> rx_indications;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> tx_confirmations;
    std::map<std::uint16_t, Bytes> responses;

    std::uint8_t soad_get_socon_id(std::uint16_t pdu_id, std::uint8_t& socon_id) override
    {
        socon_id = static_cast<std::uint8_t>(pdu_id);
        return 0;
    }
    std::uint8_t soad_open_socon(std::uint8_t socon_id) override
    {
        opened.push_back(socon_id);
        return 0;
    }
    std::uint8_t soad_close_socon(std::uint8_t socon_id, bool) override
    {
        closed.push_back(socon_id);
        return 0;
    }
    std::uint8_t soad_request_ip_addr_assignment(std::uint8_t socon_id, std::uint8_t type,
                                                 const std::uint8_t* local_address) override
    {
        // Recorded, not asserted: the fuzz replay shares this harness and
        // has no test framework.
        assignment_requests.push_back(socon_id);
        assignment_arguments.push_back({type, local_address == nullptr, !opened.empty()});
        return 0;
    }
    std::uint8_t soad_release_ip_addr_assignment(std::uint8_t socon_id) override
    {
        assignment_releases.push_back(socon_id);
        return 0;
    }
    std::uint8_t soad_read_dhcp_host_name_option(std::uint8_t, std::uint8_t& length, std::uint8_t* option) override
    {
        if (!host_name_present) {
            return 1;
        }
        host_name_capacities.push_back(length);
        length = static_cast<std::uint8_t>(std::min<std::size_t>(length, host_name_present->size()));
        std::memcpy(option, host_name_present->data(), length);
        return 0;
    }
    std::uint8_t soad_write_dhcp_host_name_option(std::uint8_t socon_id, std::uint8_t length,
                                                  const std::uint8_t* option) override
    {
        host_names_written.emplace_back(socon_id, Bytes(option, option + length));
        return 0;
    }
    std::uint8_t soad_release_remote_addr(std::uint8_t socon_id) override
    {
        released.push_back(socon_id);
        return 0;
    }
    std::uint8_t soad_tp_transmit(std::uint16_t pdu_id, std::uint32_t length) override
    {
        if (!accept_tp_transmit) {
            return 1;
        }
        tcp_requests.emplace_back(pdu_id, length);
        return 0;
    }
    std::uint8_t soad_if_transmit(std::uint16_t pdu_id, const std::uint8_t* data, std::uint32_t length) override
    {
        datagrams.emplace_back(pdu_id, Bytes(data, data + length));
        return 0;
    }
    std::uint8_t pdur_doip_start_of_reception(std::uint16_t pdu_id, std::uint32_t length, std::uint32_t& size) override
    {
        received[pdu_id].clear();
        size = length;
        return start_result;
    }
    std::uint8_t pdur_doip_copy_rx_data(std::uint16_t pdu_id, const core::Pdu_info& piece, std::uint32_t& size) override
    {
        if (copy_result == core::buf_ok) {
            received[pdu_id].insert(received[pdu_id].end(), piece.data, piece.data + piece.length);
        }
        size = 0x100000;
        return copy_result;
    }
    void pdur_doip_rx_indication(std::uint16_t pdu_id, std::uint8_t result) override
    {
        rx_indications.emplace_back(pdu_id, result);
    }
    std::uint8_t pdur_doip_copy_tx_data(std::uint16_t pdu_id, const core::Pdu_info& piece,
                                        std::uint32_t& available) override
    {
        const Bytes& payload = responses[pdu_id];
        const std::size_t n = std::min<std::size_t>(piece.length, payload.size());
        // An empty response has no storage to copy from.
        if (n > 0) {
            std::memcpy(piece.data, payload.data(), n);
        }
        available = 0;
        return 0;
    }
    void pdur_doip_tx_confirmation(std::uint16_t pdu_id, std::uint8_t result) override
    {
        tx_confirmations.emplace_back(pdu_id, result);
    }
    std::uint8_t doip_get_vin(std::uint8_t* out) override
    {
        if (!vin) {
            return 1;
        }
        std::memcpy(out, vin->data(), 17);
        return 0;
    }
    std::uint8_t doip_get_power_mode(std::uint8_t& mode) override
    {
        mode = power_mode;
        return 0;
    }
    std::uint8_t doip_get_eid(std::uint8_t, std::uint8_t*) override { return 1; }
};

// The core with its tables and callouts, activated.
struct Core_fixture {
    Test_tables tables;
    Recording_callouts out;
    core::Protocol_core core{out};

    Core_fixture()
    {
        core.doip_init(tables.configuration());
        core.doip_activation_line_switch_active();
    }

    // Feeds `bytes` as the socket adaptor does: exactly as many as the core
    // asks for at each step. Returns false when the core refused or was busy
    // before all bytes were taken.
    bool feed(std::uint16_t connection, const Bytes& bytes)
    {
        std::uint32_t size = 0;
        std::uint8_t r = core.doip_soad_tp_copy_rx_data(connection, {}, size);
        std::size_t at = 0;
        while (at < bytes.size()) {
            if (r != core::buf_ok || size == 0) {
                return false;
            }
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(size, bytes.size() - at));
            Bytes piece(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
            r = core.doip_soad_tp_copy_rx_data(connection, {piece.data(), n}, size);
            if (r != core::buf_ok) {
                return false;
            }
            at += n;
        }
        return true;
    }

    bool open(std::uint16_t connection)
    {
        std::uint32_t size = 0;
        return core.doip_soad_tp_start_of_reception(connection, 0, size) == core::buf_ok;
    }

    // Pulls the next message the core asked to send on `connection` and
    // confirms it; empty when there is none.
    Bytes pull(std::uint16_t connection, std::uint8_t result = 0)
    {
        for (auto it = out.tcp_requests.begin(); it != out.tcp_requests.end(); ++it) {
            if (it->first != connection + 2) {
                continue;
            }
            Bytes message(it->second);
            out.tcp_requests.erase(it);
            std::uint32_t available = 0;
            if (core.doip_soad_tp_copy_tx_data(connection, {message.data(), static_cast<std::uint32_t>(message.size())},
                                               available) != core::buf_ok) {
                message.clear();
            }
            core.doip_soad_tp_tx_confirmation(connection, result);
            return message;
        }
        return {};
    }

    void ticks(std::uint32_t n)
    {
        for (std::uint32_t i = 0; i < n; ++i) {
            core.doip_main_function();
        }
    }
};

inline Bytes header(std::uint16_t type, std::uint32_t length, std::uint8_t version = 0x02)
{
    return {version,
            static_cast<std::uint8_t>(version ^ 0xFF),
            static_cast<std::uint8_t>(type >> 8),
            static_cast<std::uint8_t>(type),
            static_cast<std::uint8_t>(length >> 24),
            static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length)};
}

inline Bytes message(std::uint16_t type, const Bytes& payload)
{
    Bytes m = header(type, static_cast<std::uint32_t>(payload.size()));
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

inline Bytes routing_activation_request(std::uint16_t sa, std::uint8_t type = 0)
{
    return message(0x0005, {static_cast<std::uint8_t>(sa >> 8), static_cast<std::uint8_t>(sa), type, 0, 0, 0, 0});
}

inline Bytes diagnostic_message(std::uint16_t sa, std::uint16_t ta, const Bytes& data)
{
    Bytes payload{static_cast<std::uint8_t>(sa >> 8), static_cast<std::uint8_t>(sa), static_cast<std::uint8_t>(ta >> 8),
                  static_cast<std::uint8_t>(ta)};
    payload.insert(payload.end(), data.begin(), data.end());
    return message(0x8001, payload);
}

} // namespace oz::dm::doip::test
