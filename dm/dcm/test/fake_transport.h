#pragma once

// A transport protocol handler in place of DoIP: records every response the
// core transmits and confirms it the way a case asks for: from a thread of
// its own right away (as DoIP does), only when the case says so, or
// synchronously from within Transmit (a transport that refuses at once).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ara/diag/uds_transport.h"

namespace oz::dm::dcm::testing {

namespace uds = ara::diag::udstransport;

struct Sent {
    std::vector<std::uint8_t> payload;
    std::uint16_t sa{};
    std::uint16_t ta{};
    std::uint32_t channel{};
    std::chrono::steady_clock::time_point sent_at;
    std::chrono::steady_clock::time_point confirmed_at;
};

class Fake_transport final : public uds::UdsTransportProtocolHandler {
public:
    enum class Mode { confirm, hold, refuse_synchronously };

    explicit Fake_transport(uds::UdsTransportProtocolMgr& manager) : UdsTransportProtocolHandler(manager, 1)
    {
        confirmer = std::thread([this] { run(); });
    }
    ~Fake_transport() override
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        confirmer.join();
    }

    void Stop() override {}
    void Transmit(uds::UdsMessageHandlePtr message, std::uint32_t channel_id) override
    {
        Mode now{};
        {
            std::unique_lock lock(mutex);
            if (one_slot) {
                // As DoIP: a response waits until the previous one's
                // confirmation has returned. Bounded, so that a deadlock
                // fails the case instead of hanging it.
                if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return confirmed == sent.size(); })) {
                    ++slot_timeouts;
                }
            }
            sent.push_back({message->get_payload(),
                            message->get_sa(),
                            message->get_ta(),
                            channel_id,
                            std::chrono::steady_clock::now(),
                            {}});
            now = refuse_next_pending && message->get_payload().size() == 3 && message->get_payload()[2] == 0x78
                ? Mode::refuse_synchronously
                : mode;
            if (now != Mode::refuse_synchronously) {
                queue.push_back({std::move(message), sent.size() - 1, true});
                if (now == Mode::confirm) {
                    ready = queue.size();
                }
            }
        }
        changed.notify_all();
        if (now == Mode::refuse_synchronously) {
            transport_protocol_mgr->TransmitConfirmation(std::move(message), uds::TransmissionResult::kTransmitFailed);
        }
    }

    void set_mode(Mode m)
    {
        std::lock_guard lock(mutex);
        mode = m;
    }
    void refuse_response_pending() { refuse_next_pending = true; }
    // One transmission slot: Transmit waits for the previous confirmation.
    void use_one_slot()
    {
        std::lock_guard lock(mutex);
        one_slot = true;
    }
    int slot_waits_timed_out()
    {
        std::lock_guard lock(mutex);
        return slot_timeouts;
    }
    // Confirms the responses held so far (success or failure).
    void release(bool success = true)
    {
        {
            std::lock_guard lock(mutex);
            for (auto& entry : queue) {
                entry.success = success;
            }
            ready = queue.size();
        }
        changed.notify_all();
    }
    // Confirms the oldest response still held, and no other.
    void release_oldest(bool success = true)
    {
        {
            std::lock_guard lock(mutex);
            if (ready == queue.size()) {
                return;
            }
            queue[ready].success = success;
            ++ready;
        }
        changed.notify_all();
    }
    // Drops the held responses without a confirmation (a lost one).
    void lose()
    {
        std::lock_guard lock(mutex);
        queue.clear();
        ready = 0;
    }
    std::vector<Sent> responses()
    {
        std::lock_guard lock(mutex);
        return sent;
    }
    bool wait_for_responses(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return sent.size() >= count; });
    }
    bool wait_for_confirmed(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return confirmed >= count; });
    }

private:
    struct Entry {
        uds::UdsMessageHandlePtr message;
        std::size_t index;
        bool success;
    };

    void run()
    {
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return stopping || ready > 0; });
            if (stopping) {
                return;
            }
            Entry entry = std::move(queue.front());
            queue.pop_front();
            --ready;
            lock.unlock();
            transport_protocol_mgr->TransmitConfirmation(std::move(entry.message),
                                                         entry.success ? uds::TransmissionResult::kTransmitOk
                                                                       : uds::TransmissionResult::kTransmitFailed);
            lock.lock();
            sent[entry.index].confirmed_at = std::chrono::steady_clock::now();
            ++confirmed;
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    Mode mode = Mode::confirm;
    bool refuse_next_pending = false;
    bool one_slot = false;
    int slot_timeouts = 0;
    bool stopping = false;
    std::deque<Entry> queue;
    std::size_t ready = 0;
    std::size_t confirmed = 0;
    std::vector<Sent> sent;
    std::thread confirmer;
};

} // namespace oz::dm::dcm::testing
