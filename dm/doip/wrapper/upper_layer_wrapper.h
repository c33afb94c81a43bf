#pragma once

// The PDU router of the protocol core: hands each complete diagnostic
// message to the diagnostic communication core (IndicateMessage, then
// HandleMessage) and takes its responses back (Transmit), one response in
// flight per channel (tester) at a time, so that testers do not queue behind
// each other. Runs on the threads that call it; the callouts arrive under
// the protocol core's lock. The hand-over of a complete request
// (HandleMessage) and the confirmation of a response (TransmitConfirmation)
// reach the manager only once the thread's outermost entry into the core
// has left it, so that no tester's core entry waits for the manager's work
// on another's request. `m_tx_mutex` guards the responses in flight and is
// never held while the core or the manager is called.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "ara/diag/uds_transport.h"
#include "core/callouts.h"
#include "wrapper/doip_core_if.h"

namespace oz::dm::doip::wrapper {

class Upper_layer_if {
public:
    virtual ~Upper_layer_if() = default;
    virtual std::uint8_t pdur_doip_copy_rx_data(std::uint16_t rx_pdu_id, const Pdu_info& piece,
                                                std::uint32_t& buffer_size) = 0;
    virtual std::uint8_t pdur_doip_copy_tx_data(std::uint16_t tx_pdu_id, const Pdu_info& piece,
                                                std::uint32_t& available) = 0;
    virtual std::uint8_t pdur_doip_start_of_reception(std::uint16_t rx_pdu_id, std::uint32_t length,
                                                      std::uint32_t& buffer_size) = 0;
    virtual void pdur_doip_tx_confirmation(std::uint16_t tx_pdu_id, std::uint8_t result) = 0;
    virtual void pdur_doip_rx_indication(std::uint16_t rx_pdu_id, std::uint8_t result) = 0;
    virtual void set_doip_core(Doip_core_ul_if* core) = 0;
    virtual void set_target_addresses(std::uint16_t physical, const std::vector<std::uint16_t>& functional) = 0;
    virtual bool is_physical_target(std::uint16_t target_address) = 0;
    // Waits while the channel's previous response is in flight, at most the
    // wrapper's confirmation limit; past it the response is confirmed as
    // failed without being sent. May take the holder over.
    virtual void transmit(ara::diag::udstransport::UdsMessageHandlePtr& message, std::uint32_t channel_id) = 0;
    // Bracket every entry into the core on the calling thread; the callouts
    // to the manager that the core made meanwhile run when the outermost
    // entry has left.
    virtual void core_entered() = 0;
    virtual void core_left() = 0;
};

// How long a response waits for the confirmation of its channel's previous
// one: longer than any the core takes, so that only a lost one runs into it.
inline constexpr std::chrono::milliseconds previous_confirmation_limit{10000};

class Upper_layer_wrapper final : public Upper_layer_if {
public:
    Upper_layer_wrapper(std::uint8_t handler_id, ara::diag::udstransport::UdsTransportProtocolMgr& manager,
                        std::chrono::milliseconds confirmation_limit = previous_confirmation_limit);

    std::uint8_t pdur_doip_copy_rx_data(std::uint16_t rx_pdu_id, const Pdu_info& piece,
                                        std::uint32_t& buffer_size) override;
    std::uint8_t pdur_doip_copy_tx_data(std::uint16_t tx_pdu_id, const Pdu_info& piece,
                                        std::uint32_t& available) override;
    std::uint8_t pdur_doip_start_of_reception(std::uint16_t rx_pdu_id, std::uint32_t length,
                                              std::uint32_t& buffer_size) override;
    void pdur_doip_tx_confirmation(std::uint16_t tx_pdu_id, std::uint8_t result) override;
    void pdur_doip_rx_indication(std::uint16_t rx_pdu_id, std::uint8_t result) override;
    void set_doip_core(Doip_core_ul_if* core) override { m_doip_core = core; }
    void set_target_addresses(std::uint16_t physical, const std::vector<std::uint16_t>& functional) override;
    bool is_physical_target(std::uint16_t target_address) override;
    void transmit(ara::diag::udstransport::UdsMessageHandlePtr& message, std::uint32_t channel_id) override;
    void core_entered() override;
    void core_left() override;

private:
    // A callout to the manager held back until the core is left: a request
    // to hand over, or the confirmation of a channel's response.
    struct Deferred {
        ara::diag::udstransport::UdsMessageHandlePtr request;
        std::uint32_t channel_id = 0;
        bool success = false;
    };
    void run(Deferred& deferred);
    static std::vector<Deferred>& deferred_of_this_thread();

    std::uint8_t indicate_message(std::uint16_t rx_pdu_id);
    void send_confirmation(std::uint32_t channel_id, bool success);
    ara::diag::udstransport::TargetAddressType get_target_address_type(std::uint16_t target_address);

    Doip_core_ul_if* m_doip_core = nullptr;
    ara::diag::udstransport::UdsTransportProtocolMgr* m_manager;
    std::uint8_t m_handler_id;
    std::map<std::uint16_t, std::vector<std::uint8_t>> m_rx_buffers;
    ara::diag::udstransport::UdsMessageHandlePtr m_rx_message;
    // Guarded by m_tx_mutex: the responses in flight by channel, and the
    // channels whose response is not yet confirmed to the manager.
    std::map<std::uint32_t, ara::diag::udstransport::UdsMessageHandlePtr> m_tx_messages;
    std::set<std::uint32_t> m_tx_busy;
    std::uint16_t m_physical_address = 0;
    std::vector<std::uint16_t> m_functional_addresses;
    std::mutex m_tx_mutex;
    std::condition_variable m_tx_condition;
    const std::chrono::milliseconds m_confirmation_limit;
};

} // namespace oz::dm::doip::wrapper
