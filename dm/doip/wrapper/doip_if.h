#pragma once

// The one way into the protocol core: every entry runs under one recursive
// lock, so the core sees one thread at a time, and a callout may enter again
// on its own thread (a close reported back from inside soad_close_socon).

#include <cstdint>
#include <mutex>

#include "core/callouts.h"
#include "core/core_configuration.h"
#include "core/protocol_core.h"
#include "wrapper/spinning_recursive_mutex.h"

namespace oz::dm::doip::wrapper {

using core::Pdu_info;

class Doip_if {
public:
    virtual ~Doip_if() = default;
    virtual void doip_activation_line_switch_active() = 0;
    virtual void doip_activation_line_switch_inactive() = 0;
    // Sends nothing: no DoIP message leaves on this path.
    virtual std::uint8_t doip_if_transmit(std::uint16_t pdu_id, const Pdu_info& info) = 0;
    virtual void doip_init(const core::Core_configuration& configuration) = 0;
    virtual void doip_local_ip_addr_assignment_chg(std::uint8_t socon_id, std::uint8_t state) = 0;
    virtual void doip_main_function() = 0;
    virtual bool doip_announcement_due() = 0;
    virtual void doip_soad_if_rx_indication(std::uint16_t rx_pdu_id, const Pdu_info& info) = 0;
    virtual void doip_soad_if_tx_confirmation(std::uint16_t tx_pdu_id) = 0;
    virtual std::uint8_t doip_soad_tp_copy_rx_data(std::uint16_t connection, const Pdu_info& info,
                                                   std::uint32_t& buffer_size) = 0;
    virtual std::uint8_t doip_soad_tp_copy_tx_data(std::uint16_t connection, const Pdu_info& info,
                                                   std::uint32_t& available) = 0;
    virtual void doip_soad_tp_rx_indication(std::uint16_t connection, std::uint8_t result) = 0;
    virtual std::uint8_t doip_soad_tp_start_of_reception(std::uint16_t connection, std::uint32_t sdu_length,
                                                         std::uint32_t& buffer_size) = 0;
    virtual void doip_soad_tp_tx_confirmation(std::uint16_t connection, std::uint8_t result) = 0;
    virtual void doip_so_con_mode_chg(std::uint8_t socon_id, std::uint8_t mode) = 0;
    virtual std::uint8_t doip_tp_transmit(std::uint16_t channel, const Pdu_info& info) = 0;
};

class Doip_wrapper final : public Doip_if {
public:
    explicit Doip_wrapper(core::Core_callouts& callouts) : m_core(callouts) {}

    void doip_activation_line_switch_active() override
    {
        std::lock_guard lock(m_mutex);
        m_core.doip_activation_line_switch_active();
    }
    void doip_activation_line_switch_inactive() override
    {
        std::lock_guard lock(m_mutex);
        m_core.doip_activation_line_switch_inactive();
    }
    std::uint8_t doip_if_transmit(std::uint16_t, const Pdu_info&) override { return core::e_ok; }
    void doip_init(const core::Core_configuration& configuration) override
    {
        std::lock_guard lock(m_mutex);
        m_core.doip_init(configuration);
    }
    void doip_local_ip_addr_assignment_chg(std::uint8_t socon_id, std::uint8_t state) override
    {
        std::lock_guard lock(m_mutex);
        m_core.doip_local_ip_addr_assignment_chg(socon_id, state);
    }
    void doip_main_function() override
    {
        std::lock_guard lock(m_mutex);
        m_core.doip_main_function();
    }
    bool doip_announcement_due() override
    {
        std::lock_guard lock(m_mutex);
        return m_core.announcement_due();
    }
    void doip_soad_if_rx_indication(std::uint16_t rx_pdu_id, const Pdu_info& info) override
    {
        std::lock_guard lock(m_mutex);
        m_core.doip_soad_if_rx_indication(rx_pdu_id, info.data, info.length);
    }
    void doip_soad_if_tx_confirmation(std::uint16_t tx_pdu_id) override
    {
        std::lock_guard lock(m_mutex);
        m_core.doip_soad_if_tx_confirmation(tx_pdu_id);
    }
    std::uint8_t doip_soad_tp_copy_rx_data(std::uint16_t connection, const Pdu_info& info,
                                           std::uint32_t& buffer_size) override
    {
        std::lock_guard lock(m_mutex);
        return m_core.doip_soad_tp_copy_rx_data(connection, info, buffer_size);
    }
    std::uint8_t doip_soad_tp_copy_tx_data(std::uint16_t connection, const Pdu_info& info,
                                           std::uint32_t& available) override
    {
        std::lock_guard lock(m_mutex);
        return m_core.doip_soad_tp_copy_tx_data(connection, info, available);
    }
    void doip_soad_tp_rx_indication(std::uint16_t connection, std::uint8_t result) override
    {
        std::lock_guard lock(m_mutex);
        m_core.doip_soad_tp_rx_indication(connection, result);
    }
    std::uint8_t doip_soad_tp_start_of_reception(std::uint16_t connection, std::uint32_t sdu_length,
                                                 std::uint32_t& buffer_size) override
    {
        std::lock_guard lock(m_mutex);
        return m_core.doip_soad_tp_start_of_reception(connection, sdu_length, buffer_size);
    }
    void doip_soad_tp_tx_confirmation(std::uint16_t connection, std::uint8_t result) override
    {
        std::lock_guard lock(m_mutex);
        m_core.doip_soad_tp_tx_confirmation(connection, result);
    }
    void doip_so_con_mode_chg(std::uint8_t socon_id, std::uint8_t mode) override
    {
        std::lock_guard lock(m_mutex);
        m_core.doip_so_con_mode_chg(socon_id, mode);
    }
    std::uint8_t doip_tp_transmit(std::uint16_t channel, const Pdu_info& info) override
    {
        std::lock_guard lock(m_mutex);
        return m_core.doip_tp_transmit(channel, info.length);
    }

private:
    Spinning_recursive_mutex m_mutex;
    core::Protocol_core m_core;
};

} // namespace oz::dm::doip::wrapper
