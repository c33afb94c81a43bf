#pragma once

// The boundary between a UDS transport (DoIP) and the diagnostic
// communication core. The core implements UdsTransportProtocolMgr and hands
// each response to a transport through UdsTransportProtocolHandler::Transmit;
// the transport hands requests up through the manager. Both sides hold plain
// references to each other; only the message holders move across.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "oz/dm/dcm/uds_message.h"

namespace ara::diag::udstransport {

using UdsMessageHandlePtr = std::unique_ptr<oz::dm::dcm::Uds_message_handle>;
using MetaInfoMap = oz::dm::dcm::Meta_info;
using GlobalChannelIdentifier = oz::dm::dcm::Global_channel_id;
using TargetAddressType = oz::dm::dcm::Target_address_type;

// Results of IndicateMessage: 0 accepted (a holder comes with it), 1 busy or
// refused, 2 the request is too large.
enum class IndicationResult : std::uint8_t { kIndicationOk = 0, kIndicationBusy = 1, kIndicationOverflow = 2 };

// Results of TransmitConfirmation: 0 sent, any other value failed.
enum class TransmissionResult : std::uint8_t { kTransmitOk = 0, kTransmitFailed = 1 };

class UdsTransportProtocolMgr {
public:
    virtual ~UdsTransportProtocolMgr() = default;

    // A request of `size` bytes begins. The holder is empty unless the
    // result is kIndicationOk.
    virtual std::pair<IndicationResult, UdsMessageHandlePtr>
    IndicateMessage(std::uint16_t source_address, std::uint16_t target_address, TargetAddressType type,
                    GlobalChannelIdentifier channel, std::size_t size, std::shared_ptr<MetaInfoMap> meta_info) = 0;
    virtual void NotifyMessageFailure(UdsMessageHandlePtr message) = 0;
    // The complete request of an accepted indication.
    virtual void HandleMessage(UdsMessageHandlePtr message) = 0;
    // The outcome of a response given to Transmit. Must not call Transmit
    // and wait for it: the transmission slot of the response's channel is
    // freed only after this returns.
    virtual void TransmitConfirmation(UdsMessageHandlePtr message, TransmissionResult result) = 0;
    virtual void ChannelReestablished(GlobalChannelIdentifier channel) = 0;
    virtual void HandlerStopped(std::uint8_t handler_id) = 0;
};

class UdsTransportProtocolHandler {
public:
    UdsTransportProtocolHandler(UdsTransportProtocolMgr& manager, std::uint8_t handler_id)
        : transport_protocol_mgr(&manager), handler_id(handler_id)
    {}
    virtual ~UdsTransportProtocolHandler() = default;

    // Nothing in the system calls the next two.
    virtual void Initialize() {}
    virtual void Start() {}
    virtual void Stop() = 0;
    virtual std::uint8_t GetHandlerId() const { return handler_id; }
    // Nothing in the system calls it.
    virtual bool NotifyReestablishment() const { return false; }
    // Sends one response on the channel of its request; the outcome comes
    // back later as TransmitConfirmation.
    virtual void Transmit(UdsMessageHandlePtr message, std::uint32_t channel_id) = 0;

protected:
    UdsTransportProtocolMgr* transport_protocol_mgr;
    std::uint8_t handler_id;
};

} // namespace ara::diag::udstransport
