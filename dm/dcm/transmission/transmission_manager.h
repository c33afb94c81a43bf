#pragma once

// The core's side of the transport boundary: the DoIP transport offers
// requests, hands them over complete and reports the outcome of every
// response here, on its own threads. The manager decides only whether
// requests are accepted at all and whether one is too large; everything
// about testers it leaves to the conversation manager. Its own thread hands
// requests that waited behind another to the service manager.

#include <atomic>
#include <thread>

#include "ara/diag/uds_transport.h"
#include "dcm/conversation/conversation_manager.h"
#include "dcm/service_handler/service_manager.h"
#include "dcm/transmission/transmission_handler.h"

namespace oz::dm::dcm::transmission {

namespace uds = ara::diag::udstransport;

inline constexpr std::size_t max_request_size = 0x100000;

class Transmission_manager final : public uds::UdsTransportProtocolMgr {
public:
    Transmission_manager(conversation::Conversation_manager& conversations, service_handler::Service_manager& services);
    ~Transmission_manager() override;

    void set_transport_protocol_handler(uds::UdsTransportProtocolHandler* handler)
    {
        transmission_handler.set_transport_protocol_handler(handler);
    }
    void start();
    void set_accept_requests(bool accept) { accept_requests.store(accept); }
    void shutdown();

    std::pair<uds::IndicationResult, uds::UdsMessageHandlePtr>
    IndicateMessage(std::uint16_t source_address, std::uint16_t target_address, uds::TargetAddressType type,
                    uds::GlobalChannelIdentifier channel, std::size_t size,
                    std::shared_ptr<uds::MetaInfoMap> meta_info) override;
    void NotifyMessageFailure(uds::UdsMessageHandlePtr message) override;
    void HandleMessage(uds::UdsMessageHandlePtr message) override;
    void TransmitConfirmation(uds::UdsMessageHandlePtr message, uds::TransmissionResult result) override;
    void ChannelReestablished(uds::GlobalChannelIdentifier channel) override;
    void HandlerStopped(std::uint8_t handler_id) override;

private:
    void process();

    std::atomic<bool> stop_requested{false};
    std::atomic<bool> accept_requests{false};
    Transmission_handler_impl transmission_handler;
    conversation::Conversation_manager& conversation_manager;
    service_handler::Service_manager& service_manager;
    std::thread process_thread;
};

} // namespace oz::dm::dcm::transmission
