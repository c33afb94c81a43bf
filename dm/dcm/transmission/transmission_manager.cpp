/*
 * Connects the transport's protocol callbacks to the conversation and service managers. A request
 * is first admitted by IndicateMessage, then handed in through HandleMessage, which schedules it
 * at once or leaves it to the conversation manager. A thread of its own collects pending
 * conversations and schedules them. Confirmations come back through TransmitConfirmation, which
 * resolves the response's callback before it informs the conversation manager.
 */
#include "dcm/transmission/transmission_manager.h"

#include <string>

#include "oz/dm/foundation/logging.h"

namespace oz::dm::dcm::transmission {

Transmission_manager::Transmission_manager(conversation::Conversation_manager& conversations,
                                           service_handler::Service_manager& services)
    : conversation_manager(conversations), service_manager(services)
{
    // Conversations get the same handler that TransmitConfirmation queries, so a response sent
    // through it finds its callback here.
    conversation_manager.set_transmission_handler(transmission_handler);
}

// Destroying a std::thread that is still joinable would terminate the process, so the thread is
// joined first.
Transmission_manager::~Transmission_manager() { shutdown(); }

void Transmission_manager::start()
{
    // A repeated start while the thread has not been joined does nothing, which keeps it to one
    // processing thread.
    if (!process_thread.joinable()) {
        process_thread = std::thread([this] { process(); });
    }
}

void Transmission_manager::shutdown()
{
    OZ_DM_LOG_INFO("Transmission_manager::shutdown");
    // Set before the join, since the loop in process tests it between two fetches; the join
    // therefore lasts until the current fetch and scheduling are done. A second shutdown, such as
    // the destructor's after an explicit one, finds nothing to join.
    stop_requested.store(true);
    if (process_thread.joinable()) {
        process_thread.join();
    }
}

std::pair<uds::IndicationResult, uds::UdsMessageHandlePtr>
Transmission_manager::IndicateMessage(std::uint16_t source_address, std::uint16_t target_address,
                                      uds::TargetAddressType type, uds::GlobalChannelIdentifier channel,
                                      std::size_t size, std::shared_ptr<uds::MetaInfoMap>)
{
    OZ_DM_LOG_INFO(foundation::Log_text("Transmission_manager::IndicateMessage: Connection id[", channel.first, "]: SA[",
                                        source_address, "] TA[", target_address, "]"));
    // This and the size test come before request_indication, so the conversation manager never
    // hears of a request refused by either.
    if (!accept_requests.load()) {
        OZ_DM_LOG_INFO("Transmission_manager::IndicateMessage: All incoming requests are rejected. Requests are only "
                       "accepted when DM initialization is completed and retention state is not triggered.");
        return {uds::IndicationResult::kIndicationBusy, nullptr};
    }
    // A request of exactly max_request_size still passes. The size is only compared here; the
    // message handed back starts with an empty payload.
    if (size > max_request_size) {
        OZ_DM_LOG_ERROR(
            "Transmission_manager::IndicateMessage: request payload size exceeds the maximum allowed value of 1 MB!");
        return {uds::IndicationResult::kIndicationOverflow, nullptr};
    }
    // A refusal by the conversation manager looks the same to the transport as the closed gate
    // above: busy, with no message.
    if (!conversation_manager.request_indication(source_address, channel, 0)) {
        OZ_DM_LOG_INFO("Transmission_manager::IndicateMessage: Reject request!");
        return {uds::IndicationResult::kIndicationBusy, nullptr};
    }
    // Built where the holder keeps it: a copy of its meta information would
    // be made under the protocol core's lock, which every tester waits for.
    auto message =
        std::make_shared<Uds_message>(source_address, target_address, type, std::vector<std::uint8_t>{}, channel);
    return {uds::IndicationResult::kIndicationOk, std::make_unique<Uds_message_handle>(std::move(message))};
}

void Transmission_manager::HandleMessage(uds::UdsMessageHandlePtr handle)
{
    OZ_DM_LOG_INFO("Transmission_manager::HandleMessage");
    if (!handle || !handle->get_message()) {
        return;
    }
    // The shared pointer keeps the message alive independently of the handle, which ends with this
    // call.
    const auto message = handle->get_message();
    OZ_DM_LOG_INFO(foundation::Log_text("Transmission_manager::HandleMessage: Connection id[",
                                        message->get_global_channel().first, "]"));
    const auto [decision, conversation] = conversation_manager.handle_message(message);
    switch (decision) {
    case conversation::Schedule::immediately:
        OZ_DM_LOG_INFO("Transmission_manager::HandleMessage: Schedule immediate");
        // The conversation pointer is dereferenced for this decision alone; in the other cases it
        // may not be relied on.
        service_manager.schedule_service(*conversation);
        break;
    // Nothing is scheduled on this thread; process picks up conversations that are pending.
    case conversation::Schedule::later:
        OZ_DM_LOG_INFO("Transmission_manager::HandleMessage: Schedule later");
        break;
    case conversation::Schedule::already_processed:
        OZ_DM_LOG_INFO("Transmission_manager::HandleMessage: Request already processed");
        break;
    default:
        OZ_DM_LOG_INFO("Transmission_manager::HandleMessage: Request rejected!");
        break;
    }
}

void Transmission_manager::TransmitConfirmation(uds::UdsMessageHandlePtr handle, uds::TransmissionResult result)
{
    OZ_DM_LOG_INFO("Transmission_manager::TransmitConfirmation");
    if (!handle || !handle->get_message()) {
        return;
    }
    const auto message = handle->get_message();
    // Any result other than kTransmitOk counts as a failed transmission and reaches the callback
    // as false.
    const bool sent = result == uds::TransmissionResult::kTransmitOk;
    // A confirmation no response waits for (one abandoned past P2*, or a
    // second one) must not end the conversation's current request.
    if (const auto outcome = transmission_handler.transmit_confirmation(*message, sent)) {
        // By now the callback has run and the address pair is free again; its result is passed on
        // as the outcome for the conversation.
        conversation_manager.transmit_confirmation(message, message->get_global_channel(), sent, *outcome);
    }
    const std::uint32_t channel = message->get_global_channel().first;
    // Logged even when no response was waiting, so a late confirmation still leaves a trace.
    if (sent) {
        OZ_DM_LOG_INFO(foundation::Log_text("Transmission_manager::TransmitConfirmation: Connection id[", channel,
                                            "] Sending succeeded"));
    } else {
        OZ_DM_LOG_ERROR(foundation::Log_text("Transmission_manager::TransmitConfirmation: Connection id[", channel,
                                             "] Sending failed"));
    }
}

void Transmission_manager::NotifyMessageFailure(uds::UdsMessageHandlePtr)
{
    OZ_DM_LOG_ERROR("Transmission_manager::NotifyMessageFailure: Is a unused function!");
}

void Transmission_manager::ChannelReestablished(uds::GlobalChannelIdentifier)
{
    OZ_DM_LOG_ERROR("Transmission_manager::ChannelReestablished: Is a unused function!");
}

void Transmission_manager::HandlerStopped(std::uint8_t)
{
    OZ_DM_LOG_ERROR("Transmission_manager::HandlerStopped: Is a unused function!");
}

// Body of the processing thread. It ends either on stop_requested or once the conversation manager
// reports its queue stopped, whichever is seen first.
void Transmission_manager::process()
{
    while (!stop_requested.load()) {
        if (auto* conversation = conversation_manager.get_pending_conversation()) {
            OZ_DM_LOG_INFO("Transmission_manager::process: Handover pending conversation to service manager");
            // A conversation already fetched is still scheduled when a stop is requested
            // meanwhile; the flag is looked at again only on the next round. A fetch that returns
            // null without a stopped queue simply leads to another round.
            service_manager.schedule_service(*conversation);
        } else if (conversation_manager.pending_stopped()) {
            // A stopped queue answers at once and hands out nothing more:
            // asking it again until the shutdown would only spin.
            return;
        }
    }
}

} // namespace oz::dm::dcm::transmission
