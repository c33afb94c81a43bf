#pragma once

// The core adapter as the two wrappers see it: the socket-adaptor side
// (lower layer) and the PDU-router side (upper layer).

#include <cstdint>
#include <string>

#include "core/callouts.h"

namespace oz::dm::doip::wrapper {

using core::Pdu_info;

class Doip_core_ll_if {
public:
    virtual ~Doip_core_ll_if() = default;
    virtual bool is_tester(std::uint16_t source_address) = 0;
    virtual void doip_soad_if_rx_indication(std::uint16_t rx_pdu_id, const Pdu_info& info) = 0;
    virtual void doip_soad_if_tx_confirmation(std::uint16_t tx_pdu_id) = 0;
    virtual std::uint8_t doip_soad_tp_copy_rx_data(std::uint16_t connection, const Pdu_info& info,
                                                   std::uint32_t& buffer_size) = 0;
    virtual std::uint8_t doip_soad_tp_start_of_reception(std::uint16_t connection, std::uint32_t length,
                                                         std::uint32_t& buffer_size) = 0;
    virtual void doip_soad_tp_tx_confirmation(std::uint16_t connection, std::uint8_t result) = 0;
    virtual void doip_soad_tp_rx_indication(std::uint16_t connection, std::uint8_t result) = 0;
    virtual std::uint8_t doip_soad_tp_copy_tx_data(std::uint16_t connection, const Pdu_info& info,
                                                   std::uint32_t& available) = 0;
    virtual std::uint32_t get_max_payload_length() = 0;
};

class Doip_core_ul_if {
public:
    virtual ~Doip_core_ul_if() = default;
    virtual std::uint8_t doip_tp_transmit(std::uint16_t tx_pdu_id, const Pdu_info& info) = 0;
    virtual std::string get_local_ip_address() = 0;
    virtual std::string get_client_ip_address_port(std::uint16_t connection_id, std::uint16_t& port) = 0;
    // The tester slot whose functional receptions include `rx_pdu_id`; 255
    // when none.
    virtual std::uint8_t get_tester_of_functional_pdu(std::uint16_t rx_pdu_id) = 0;
    // The tables of the core configuration the upper layer reads.
    virtual std::uint16_t channel_target_address(std::uint16_t rx_pdu_id) = 0;
    virtual std::uint16_t tester_source_address(std::uint8_t slot) = 0;
};

} // namespace oz::dm::doip::wrapper
