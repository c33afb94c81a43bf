#pragma once

// Joins the object layers to the protocol core: turns the DoIP
// configuration into the core's tables, runs the core thread (the main
// function on a 10 ms grid while all three servers run), forwards the
// wrappers' calls into the core and the core's callouts to the wrappers and
// the power-mode and VIN handlers.
//
// Lifecycle: constructed -> configured (set_config) -> started (start) ->
// active (activation line on) -> inactive -> shut down. Configured, started
// and shut down once; shut down before it is destroyed.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_interface/power_mode_handler.h"
#include "app_interface/vin_handler.h"
#include "core/callouts.h"
#include "core/core_configuration.h"
#include "oz/dm/foundation/configuration/configuration.h"
#include "wrapper/doip_core_if.h"
#include "wrapper/doip_if.h"
#include "wrapper/lower_layer_wrapper.h"
#include "wrapper/upper_layer_wrapper.h"

namespace oz::dm::doip::wrapper {

inline constexpr std::size_t max_testers = 15;
inline constexpr std::size_t max_routes = 48;
inline constexpr std::uint16_t tester_slots = 16;
inline constexpr std::uint16_t no_tester_slot = 255;
// After a stall the core thread makes up at most this many cycles at once;
// beyond that the grid starts again from now.
inline constexpr std::uint32_t max_catch_up_cycles = 100;

class Doip_core final : public Doip_core_ll_if, public Doip_core_ul_if, private core::Core_callouts {
public:
    // Empty `doip` and `power_mode` make the defaults (the core behind one
    // recursive lock, the handler of the DoIPPowerModeInformation service);
    // an empty `vin` makes the handler of the VINInformation service.
    Doip_core(Lower_layer_if& lower, Upper_layer_if* upper, std::unique_ptr<Doip_if> doip,
              std::unique_ptr<app_interface::Power_mode_handler_if> power_mode, std::uint16_t cycle_time_ms,
              std::unique_ptr<app_interface::Vin_handler_if> vin = nullptr);
    ~Doip_core() override;

    // Reads the "doip" and "sw_cluster" sections and initialises the core.
    // Missing or mistyped members throw the JSON library's errors; values
    // the tables cannot hold throw std::out_of_range or
    // std::invalid_argument.
    void set_config(const oz::dm::foundation::configuration::Configuration& configuration);
    void start();
    void set_activation_line(bool on);
    // The address of the socket connection changed (state 0: assigned).
    void doip_local_ip_addr_assignment_chg(std::uint8_t socon_id, std::uint8_t state);
    // Ends the power-mode and VIN requests in progress and every later one;
    // a thread waiting inside the core for them is released. Part of
    // shutdown, callable before it so that nothing waits for the core lock.
    void cancel_requests();
    void shutdown();

    // Doip_core_ll_if
    bool is_tester(std::uint16_t source_address) override;
    void doip_soad_if_rx_indication(std::uint16_t rx_pdu_id, const Pdu_info& info) override;
    void doip_soad_if_tx_confirmation(std::uint16_t tx_pdu_id) override;
    std::uint8_t doip_soad_tp_copy_rx_data(std::uint16_t connection, const Pdu_info& info,
                                           std::uint32_t& buffer_size) override;
    std::uint8_t doip_soad_tp_start_of_reception(std::uint16_t connection, std::uint32_t length,
                                                 std::uint32_t& buffer_size) override;
    void doip_soad_tp_tx_confirmation(std::uint16_t connection, std::uint8_t result) override;
    void doip_soad_tp_rx_indication(std::uint16_t connection, std::uint8_t result) override;
    std::uint8_t doip_soad_tp_copy_tx_data(std::uint16_t connection, const Pdu_info& info,
                                           std::uint32_t& available) override;
    std::uint32_t get_max_payload_length() override;
    void set_so_con_mode(bool online);

    // Doip_core_ul_if
    std::uint8_t doip_tp_transmit(std::uint16_t tx_pdu_id, const Pdu_info& info) override;
    std::string get_local_ip_address() override;
    std::string get_client_ip_address_port(std::uint16_t connection_id, std::uint16_t& port) override;
    std::uint8_t get_tester_of_functional_pdu(std::uint16_t rx_pdu_id) override;
    std::uint16_t channel_target_address(std::uint16_t rx_pdu_id) override;
    std::uint16_t tester_source_address(std::uint8_t slot) override;

private:
    // core::Core_callouts
    std::uint8_t soad_get_socon_id(std::uint16_t pdu_id, std::uint8_t& socon_id) override;
    std::uint8_t soad_open_socon(std::uint8_t socon_id) override;
    std::uint8_t soad_close_socon(std::uint8_t socon_id, bool abort) override;
    std::uint8_t soad_release_remote_addr(std::uint8_t socon_id) override;
    std::uint8_t soad_tp_transmit(std::uint16_t pdu_id, std::uint32_t length) override;
    std::uint8_t soad_if_transmit(std::uint16_t pdu_id, const std::uint8_t* data, std::uint32_t length) override;
    std::uint8_t pdur_doip_start_of_reception(std::uint16_t pdu_id, std::uint32_t length,
                                              std::uint32_t& buffer_size) override;
    std::uint8_t pdur_doip_copy_rx_data(std::uint16_t pdu_id, const Pdu_info& piece,
                                        std::uint32_t& buffer_size) override;
    void pdur_doip_rx_indication(std::uint16_t pdu_id, std::uint8_t result) override;
    std::uint8_t pdur_doip_copy_tx_data(std::uint16_t pdu_id, const Pdu_info& piece, std::uint32_t& available) override;
    void pdur_doip_tx_confirmation(std::uint16_t pdu_id, std::uint8_t result) override;
    std::uint8_t doip_get_vin(std::uint8_t* vin) override;
    std::uint8_t doip_get_power_mode(std::uint8_t& mode) override;
    std::uint8_t doip_get_eid(std::uint8_t socon_id, std::uint8_t* eid) override;

    void set_address_config(const nlohmann::json& sw_cluster);
    void set_tester_config(const nlohmann::json& doip);
    void set_entity_config(const nlohmann::json& doip);
    void register_socket_connections();
    void build_core_configuration();
    void run();

    std::atomic<bool> m_stop_requested{false};
    std::atomic<bool> m_running{false};
    std::uint16_t m_address_count = 0;
    Lower_layer_if& m_lower;
    Upper_layer_if* m_upper;
    std::unique_ptr<Doip_if> m_doip;
    std::uint16_t m_cycle_time_ms;
    std::thread m_thread;

    std::vector<core::Tcp_connection_config> m_tcp_connections;
    std::vector<core::Udp_connection_config> m_udp_connections;
    std::vector<core::Udp_connection_config> m_announcement_connections;
    std::vector<core::Tester_config> m_testers;
    std::vector<core::Route_config> m_routes;
    std::vector<core::Routing_activation_config> m_routing_activations;
    std::vector<std::uint16_t> m_channel_target_addresses;
    std::vector<std::uint16_t> m_channel_tx_pdus;
    std::vector<std::uint16_t> m_channel_rx_pdus;
    std::array<std::uint8_t, 6> m_entity_id{};
    std::array<std::uint8_t, 6> m_group_id{};
    std::uint16_t m_logical_address = 0;
    std::uint8_t m_further_action_required = 0;
    core::Core_configuration m_core_configuration;

    app_interface::Vin_source m_vin_source;
    std::unique_ptr<app_interface::Power_mode_handler_if> m_power_mode;
    std::string m_power_mode_instance_id;
    std::map<std::uint8_t, std::vector<std::uint16_t>> m_functional_pdus;
    std::mutex m_core_mutex;
};

} // namespace oz::dm::doip::wrapper
