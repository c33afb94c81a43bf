#pragma once

// What the protocol core calls out to: the socket adaptor (soad_), the PDU
// router (pdur_doip_) and the application values. Every callout runs on the
// thread of the core entry that made it, inside that entry; a callout may
// enter the core again on the same thread (closing a socket connection
// reports the lost connection back before it returns).

#include <cstdint>

namespace oz::dm::doip::core {

// A piece of bytes; length 0 without bytes is a question for a size.
struct Pdu_info {
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
};

// Results: 0 OK, 1 not OK. Buffer results also 2 busy, 3 overflow.
inline constexpr std::uint8_t e_ok = 0;
inline constexpr std::uint8_t e_not_ok = 1;
inline constexpr std::uint8_t buf_ok = 0;
inline constexpr std::uint8_t buf_not_ok = 1;
inline constexpr std::uint8_t buf_busy = 2;
inline constexpr std::uint8_t buf_overflow = 3;

class Core_callouts {
public:
    virtual ~Core_callouts() = default;

    virtual std::uint8_t soad_get_socon_id(std::uint16_t pdu_id, std::uint8_t& socon_id) = 0;
    virtual std::uint8_t soad_open_socon(std::uint8_t socon_id) = 0;
    virtual std::uint8_t soad_close_socon(std::uint8_t socon_id, bool abort) = 0;
    virtual std::uint8_t soad_release_remote_addr(std::uint8_t socon_id) = 0;
    // The message will be pulled with doip_soad_tp_copy_tx_data and
    // confirmed with doip_soad_tp_tx_confirmation when this answers 0.
    virtual std::uint8_t soad_tp_transmit(std::uint16_t pdu_id, std::uint32_t length) = 0;
    // The bytes are taken during the call.
    virtual std::uint8_t soad_if_transmit(std::uint16_t pdu_id, const std::uint8_t* data, std::uint32_t length) = 0;

    virtual std::uint8_t pdur_doip_start_of_reception(std::uint16_t pdu_id, std::uint32_t length,
                                                      std::uint32_t& buffer_size) = 0;
    virtual std::uint8_t pdur_doip_copy_rx_data(std::uint16_t pdu_id, const Pdu_info& piece,
                                                std::uint32_t& buffer_size) = 0;
    virtual void pdur_doip_rx_indication(std::uint16_t pdu_id, std::uint8_t result) = 0;
    virtual std::uint8_t pdur_doip_copy_tx_data(std::uint16_t pdu_id, const Pdu_info& piece,
                                                std::uint32_t& available) = 0;
    virtual void pdur_doip_tx_confirmation(std::uint16_t pdu_id, std::uint8_t result) = 0;

    // Address assignment and the DHCP host-name option of a socket
    // connection. Adaptors that assign no addresses keep these answers:
    // not supported.
    virtual std::uint8_t soad_request_ip_addr_assignment(std::uint8_t /*socon_id*/, std::uint8_t /*type*/,
                                                         const std::uint8_t* /*local_address*/)
    {
        return e_not_ok;
    }
    virtual std::uint8_t soad_release_ip_addr_assignment(std::uint8_t /*socon_id*/) { return e_not_ok; }
    // `length` is the room in `option` on the way in, the bytes read on the
    // way out.
    virtual std::uint8_t soad_read_dhcp_host_name_option(std::uint8_t /*socon_id*/, std::uint8_t& /*length*/,
                                                         std::uint8_t* /*option*/)
    {
        return e_not_ok;
    }
    virtual std::uint8_t soad_write_dhcp_host_name_option(std::uint8_t /*socon_id*/, std::uint8_t /*length*/,
                                                          const std::uint8_t* /*option*/)
    {
        return e_not_ok;
    }

    // 0 with 17 bytes written.
    virtual std::uint8_t doip_get_vin(std::uint8_t* vin) = 0;
    // 0 with the byte written.
    virtual std::uint8_t doip_get_power_mode(std::uint8_t& mode) = 0;
    // 0 with 6 bytes written; otherwise the configured entity id is used.
    virtual std::uint8_t doip_get_eid(std::uint8_t socon_id, std::uint8_t* eid) = 0;

    // Routing-activation callbacks by activation index: 0 done (`flag`
    // tells authenticated or confirmed), 0x10 pending, other values failed.
    // The defaults accept at once and write no response bytes.
    virtual std::uint8_t authenticate(std::uint16_t /*activation_index*/, bool& flag, const std::uint8_t* /*request*/,
                                      std::uint8_t* /*response*/)
    {
        flag = true;
        return 0;
    }
    virtual std::uint8_t confirm(std::uint16_t /*activation_index*/, bool& flag, const std::uint8_t* /*request*/,
                                 std::uint8_t* /*response*/)
    {
        flag = true;
        return 0;
    }
};

} // namespace oz::dm::doip::core
