/*
 * Two threads share the work: the handler's calls create and queue requests, and one serving
 * thread takes them off the queue, builds each answer and passes it to whatever `handler` holds at
 * that moment. The queue and the stop flag are guarded by `m_mutex`, the record of requests by the
 * public `mutex`, and the counters are atomics that a test can poll without a lock. Set `handler`
 * before the first request, and call stop() before destroying the handler.
 */
#pragma once

// An echo harness in place of the diagnostic communication core: every
// request is accepted, and answered from the harness's own thread with the
// positive response (SID + 0x40, the rest echoed, or `response_size` bytes
// when set) through the handler's Transmit.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ara/diag/uds_transport.h"

namespace oz::dm::doip::test {

namespace uds = ara::diag::udstransport;

class Echo_manager final : public uds::UdsTransportProtocolMgr {
public:
    std::atomic<uds::UdsTransportProtocolHandler*> handler{nullptr};
    std::atomic<std::size_t> response_size{0};
    std::atomic<int> confirmations_ok{0};
    std::atomic<int> confirmations_failed{0};
    // Handler ids are unsigned bytes, so -1 can't be mistaken for one: it means HandlerStopped has
    // not been called.
    std::atomic<int> stopped_handler{-1};
    // Responses handed to Transmit, and calls of it not returned yet.
    std::atomic<int> transmits{0};
    std::atomic<int> in_transmit{0};
    // Guards `requests`; a test reading that vector must hold it.
    std::mutex mutex;
    std::vector<std::shared_ptr<oz::dm::dcm::Uds_message>> requests;

    Echo_manager() : m_thread([this] { serve(); }) {}
    ~Echo_manager() override { stop(); }

    // Ends the serving thread once its current answer is sent: after this no
    // Transmit reaches the handler, so the handler may go.
    void stop()
    {
        {
            // Taken even for a single flag: without it the notification could fall between the
            // waiter's check and its sleep and be lost.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        // Makes a second call harmless, as when a test calls stop() and the destructor follows.
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    std::pair<uds::IndicationResult, uds::UdsMessageHandlePtr>
    IndicateMessage(std::uint16_t source, std::uint16_t target, uds::TargetAddressType type,
                    uds::GlobalChannelIdentifier channel, std::size_t, std::shared_ptr<uds::MetaInfoMap>) override
    {
        auto message = std::make_shared<oz::dm::dcm::Uds_message>(source, target, type, channel);
        return {uds::IndicationResult::kIndicationOk, std::make_unique<oz::dm::dcm::Uds_message_handle>(message)};
    }
    void NotifyMessageFailure(uds::UdsMessageHandlePtr) override {}
    void HandleMessage(uds::UdsMessageHandlePtr message) override
    {
        {
            // Recorded before it is queued, so a test that sees the answer also finds the request
            // here.
            std::lock_guard lock(mutex);
            requests.push_back(message->get_message());
        }
        {
            std::lock_guard lock(m_mutex);
            m_pending.push_back(message->get_message());
        }
        m_changed.notify_all();
    }
    void TransmitConfirmation(uds::UdsMessageHandlePtr, uds::TransmissionResult result) override
    {
        (result == uds::TransmissionResult::kTransmitOk ? confirmations_ok : confirmations_failed)++;
    }
    void ChannelReestablished(uds::GlobalChannelIdentifier) override {}
    void HandlerStopped(std::uint8_t handler_id) override { stopped_handler = handler_id; }

private:
    void serve()
    {
        for (;;) {
            std::shared_ptr<oz::dm::dcm::Uds_message> request;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || !m_pending.empty(); });
                // Stopping wins over a filled queue: requests still pending are dropped
                // unanswered.
                if (m_stop) {
                    return;
                }
                request = m_pending.front();
                m_pending.pop_front();
            }
            // The addresses change places: a request from 0x0E80 to 0x1001 is answered from 0x1001
            // to 0x0E80.
            auto response =
                std::make_shared<oz::dm::dcm::Uds_message>(request->target_address, request->source_address,
                                                           request->target_address_type, request->global_channel_id);
            response->payload = request->payload;
            if (!response->payload.empty()) {
                response->payload[0] = static_cast<std::uint8_t>(response->payload[0] + 0x40);
            }
            if (const std::size_t size = response_size; size > 0) {
                // Pads or cuts: {0x7E, 0x00} becomes 7E 00 55 55 for size 4 and 7E for size 1.
                response->payload.resize(size, 0x55);
            }
            // With no handler set the answer is dropped and no counter moves.
            if (auto* h = handler.load()) {
                ++transmits;
                ++in_transmit;
                h->Transmit(std::make_unique<oz::dm::dcm::Uds_message_handle>(response),
                            request->global_channel_id.first);
                --in_transmit;
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<oz::dm::dcm::Uds_message>> m_pending;
    bool m_stop = false;
    // Declared last, so the members that serve() uses exist before the thread starts.
    std::thread m_thread;
};

} // namespace oz::dm::doip::test
