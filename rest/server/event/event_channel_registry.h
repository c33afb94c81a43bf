#pragma once

// The engine of a server instance's event websockets: one thread that, every
// loop interval, removes the channels whose websocket closed (offering
// Invalid for each of their subscriptions and freeing their places), admits
// the channels the request handler added, runs each channel's due actions,
// serves every message waiting on it (bounded per pass), and removes those
// that failed or closed meanwhile.
//
// Threads and locks: the I/O thread only appends to the arrivals under their
// own lock. The arrivals are bounded by the connections the endpoints hold:
// once they are many, an append first drops those whose websocket closed
// before the registry took them (a client that connects and goes, again
// and again, while the thread is busy or the registry closed), which would
// only be removed at admission. The channel list belongs to the registry thread while it runs
// (Close joins it before touching the list), so the application's observers
// run holding no lock of the registry: SetCallbacks, and a server Stop (which
// closes the registry from a thread of its own), work from an observer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ara/rest/config/configuration.h"
#include "ara/rest/util/logger.h"
#include "event/event_channel.h"
#include "event/subscription_states.h"

namespace ara::rest::event {

class EventChannelRegistry {
public:
    using RequestHandler = EventObject::RequestHandler;
    using ErrorHandler = std::function<void(std::error_code)>;
    // Messages served per channel and pass; the rest wait for the next one.
    static constexpr int kMessagesPerPass = 256;
    // Arrivals held before the closed ones among them are dropped.
    static constexpr std::size_t kArrivalsSwept = 64;

    EventChannelRegistry(const RequestHandler& request_handler, ErrorHandler error_handler);
    ~EventChannelRegistry();
    EventChannelRegistry(const EventChannelRegistry&) = delete;
    EventChannelRegistry& operator=(const EventChannelRegistry&) = delete;

    void SetCallbacks(const ServerEvent::SubscriptionHandler& on_subscription,
                      const ServerEvent::StateHandler& on_state);
    // Not while the thread runs.
    void Configure(const config::Configuration& configuration);
    // ConfigurationException "EventChannelRegistry has not been configured"
    // before Configure. Open and Close are called by one owner at a time
    // (a server's start lock keeps them apart); on the registry thread (from
    // an observer) Close only ends the loop after the pass under way, and an
    // Open after it starts the next thread, which takes over once that pass
    // has ended.
    void Open();
    void Close();
    bool IsRunning() const;
    bool OnRegistryThread() const;

    void Add(std::shared_ptr<EventChannel> channel);
    // One channel's share of a pass; false when it is to be closed.
    bool Process(const std::shared_ptr<EventChannel>& channel);

private:
    // Whether the thread of this generation is to go on.
    bool Runs(std::uint64_t generation) const;
    void Run(std::uint64_t generation);
    void Pass();
    void OnChannelClose(const std::shared_ptr<EventChannel>& channel);
    // OnChannelClose of a channel the pass takes off the list.
    void Remove(const std::shared_ptr<EventChannel>& channel);
    bool Dispatch(const std::shared_ptr<EventChannel>& channel, Pointer<EventMessage> message);
    void CallErrorHandler(const std::error_code& code) const;
    // Every 7 s: what was sent to each client and in total since the last traces.
    void PrintTraces();

    util::Logger m_logger;
    ErrorHandler m_error_handler;
    DefaultErrorState m_error_state;
    DefaultDataState m_data_state;
    UnsubscribeState m_unsubscribe_state;
    SubscribeState m_subscribe_state;

    std::vector<std::shared_ptr<EventChannel>> m_channels;
    std::mutex m_arrival_lock;
    std::vector<std::shared_ptr<EventChannel>> m_arrivals;
    // Under the arrival lock: the arrivals the last sweep left; the next
    // sweep comes at twice as many, so an append costs the same on average.
    std::size_t m_arrivals_kept = 0;

    std::chrono::microseconds m_loop_interval{200000};
    std::string m_instance_id;
    std::atomic<bool> m_running{false};
    // Counts the Opens; each thread runs for its own (set under the wake lock).
    std::atomic<std::uint64_t> m_generation{0};
    mutable std::mutex m_thread_lock;
    std::mutex m_wake_lock;
    std::condition_variable m_wake;
    std::thread m_thread;
    std::atomic<std::thread::id> m_thread_id{};
    std::chrono::steady_clock::time_point m_last_traces{};
};

} // namespace ara::rest::event
