#pragma once

// The socket adaptor of the protocol core. It starts the three servers when
// the core opens its socket connections (UDP, then UDP multicast, then TCP),
// binds each new TCP client to one of the core's 16 connections, feeds the
// clients' messages into the core and sends what the core produces.
//
// Messages of one tester wait in that tester's queue while the core is busy
// with the tester (a response leaving, an alive check of another
// connection); the queue is fed again after the tester's next transmit
// confirmation and on every core cycle, so a waiting tester never holds up a
// server thread or the other testers. TCP messages leave through the
// transmit thread, which pulls the bytes from the core and hands them to the
// server, which never blocks on a socket. UDP answers leave at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/callouts.h"
#include "network/network_if.h"
#include "network/network_receiver_if.h"
#include "wrapper/doip_core_if.h"

namespace oz::dm::doip::wrapper {

inline constexpr std::uint16_t doip_port = 13400;
// Messages of one tester that may wait for the core before the server
// stops reading from that tester; twice as many disconnect it.
inline constexpr std::size_t max_waiting_messages = 4;

class Lower_layer_if {
public:
    virtual ~Lower_layer_if() = default;
    virtual void set_doip_core(Doip_core_ll_if* core) = 0;
    virtual std::uint8_t soad_close_socon(std::uint8_t socon_id, bool abort) = 0;
    virtual std::uint8_t soad_get_socon_id(std::uint16_t pdu_id, std::uint8_t& socon_id) = 0;
    virtual std::uint8_t soad_if_transmit(std::uint16_t pdu_id, const Pdu_info& info) = 0;
    virtual std::uint8_t soad_open_socon(std::uint8_t socon_id) = 0;
    virtual std::uint8_t soad_release_remote_addr(std::uint8_t socon_id) = 0;
    virtual std::uint8_t soad_tp_transmit(std::uint16_t pdu_id, const Pdu_info& info) = 0;
    virtual void add_socket_connection(std::uint16_t pdu_id, std::uint8_t protocol, std::uint16_t connection_index,
                                       std::uint16_t tester_address, std::uint8_t state, bool preassigned) = 0;
    virtual std::string get_local_ip_address() = 0;
    virtual std::string get_client_ip_address_port(std::uint16_t connection_id, std::uint16_t& port) = 0;
    virtual void set_invalid_connection_id(std::uint16_t id) = 0;
    virtual std::uint32_t get_max_payload_length() = 0;
    virtual bool are_servers_running() = 0;
    // Feeds every tester's waiting messages into the core; called by the
    // core thread after each cycle.
    virtual void pump_all() = 0;
};

class Lower_layer_wrapper final : public network::Network_receiver_if, public Lower_layer_if {
public:
    explicit Lower_layer_wrapper(network::Network_if& network, std::uint16_t port = doip_port);
    ~Lower_layer_wrapper() override;

    // Network_receiver_if
    void connection_closed(std::uint16_t connection_id) override;
    void receive_indication_udp(const network::Client_entry& sender,
                                const std::vector<std::uint8_t>& datagram) override;
    void receive_indication_tcp(std::uint16_t connection_id, bool first,
                                const std::vector<std::uint8_t>& message) override;
    network::Connection_grant get_connection_id(std::uint16_t source_address, bool routing_activation) override;
    std::uint16_t get_invalid_connection_id() override { return m_invalid_connection_id; }
    std::uint32_t get_max_payload_length() override;
    bool accepts_more(std::uint16_t connection_id) override;

    // Lower_layer_if
    void set_doip_core(Doip_core_ll_if* core) override { m_core = core; }
    std::uint8_t soad_close_socon(std::uint8_t socon_id, bool abort) override;
    std::uint8_t soad_get_socon_id(std::uint16_t pdu_id, std::uint8_t& socon_id) override;
    std::uint8_t soad_if_transmit(std::uint16_t pdu_id, const Pdu_info& info) override;
    std::uint8_t soad_open_socon(std::uint8_t socon_id) override;
    std::uint8_t soad_release_remote_addr(std::uint8_t) override { return core::e_ok; }
    std::uint8_t soad_tp_transmit(std::uint16_t pdu_id, const Pdu_info& info) override;
    void add_socket_connection(std::uint16_t pdu_id, std::uint8_t protocol, std::uint16_t connection_index,
                               std::uint16_t tester_address, std::uint8_t state, bool preassigned) override;
    std::string get_local_ip_address() override;
    std::string get_client_ip_address_port(std::uint16_t connection_id, std::uint16_t& port) override;
    void set_invalid_connection_id(std::uint16_t id) override { m_invalid_connection_id = id; }
    bool are_servers_running() override;
    void pump_all() override;

    void shutdown();

private:
    enum class Socon_state : std::uint8_t { free = 1, bound = 2, closing = 3 };
    struct Socket_connection {
        std::uint8_t protocol;
        std::uint8_t socon_id;
        std::uint16_t connection_index;
        std::uint16_t tester_address;
        Socon_state state;
        bool preassigned;
        // Bound to an unknown client for the moment of its refusal.
        bool borrowed = false;
        // Its tester found it lent and waits for it: it is lent to nobody
        // else before then (at most as long as the tester may wait).
        std::chrono::steady_clock::time_point claimed_until{};
    };
    struct Waiting {
        std::deque<std::shared_ptr<const std::vector<std::uint8_t>>> messages;
        std::size_t offset = 0;
        bool needs_start = false;
    };
    struct Transmit_request {
        std::uint16_t connection_id;
        std::uint32_t length;
    };

    void pump(std::uint16_t connection_id);
    void drop_waiting(std::uint16_t connection_id);
    std::mutex& connection_mutex(std::uint16_t connection_id);
    void tcp_transmission_handler();

    network::Network_if& m_network;
    std::uint16_t m_port;
    std::atomic<Doip_core_ll_if*> m_core{nullptr};
    std::atomic<std::uint32_t> m_tcp_server_index{0xFFFFFFFF};
    std::atomic<std::uint32_t> m_udp_server_index{0xFFFFFFFF};
    std::atomic<std::uint32_t> m_mcast_server_index{0xFFFFFFFF};
    std::atomic<bool> m_tcp_server_active{false};
    std::atomic<bool> m_udp_server_active{false};
    std::atomic<bool> m_mcast_server_active{false};
    std::uint16_t m_invalid_connection_id = 16;

    std::mutex m_socket_connections_mutex;
    std::map<std::uint16_t, Socket_connection> m_socket_connections;

    std::mutex m_waiting_mutex;
    std::map<std::uint16_t, Waiting> m_waiting;
    std::mutex m_connection_mutexes_mutex;
    std::map<std::uint16_t, std::unique_ptr<std::mutex>> m_connection_mutexes;

    std::mutex m_tx_mutex;
    std::condition_variable m_tx_condition;
    std::deque<Transmit_request> m_tx_queue;
    bool m_tx_stop = false;
    std::atomic<bool> m_shutdown_requested{false};
    std::thread m_tcp_thread;
};

} // namespace oz::dm::doip::wrapper
