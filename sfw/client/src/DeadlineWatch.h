#pragma once

// Ends what a REST exchange waits for once its deadline has passed: the
// socket of an exchange still in progress then is shut down, so a read or
// write in it returns at once, whatever the peer sends or does not send.
// One thread, started with the first exchange, ended by the destructor.

#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace Wexa::Client {

class DeadlineWatch {
public:
    using Clock = std::chrono::steady_clock;

    // Watches one socket while it lives.
    class Ticket {
    public:
        Ticket(DeadlineWatch& watch, const Poco::Net::StreamSocket& socket, Clock::time_point deadline);
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        // Whether the deadline has passed (and the socket was shut down).
        bool expired() const;

    private:
        DeadlineWatch& m_watch;
        uint64_t m_id;
    };

    DeadlineWatch() = default;
    ~DeadlineWatch();
    DeadlineWatch(const DeadlineWatch&) = delete;
    DeadlineWatch& operator=(const DeadlineWatch&) = delete;

private:
    struct Entry {
        Poco::Net::StreamSocket socket;
        Clock::time_point deadline;
        bool expired = false;
    };

    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<uint64_t, Entry> m_entries;
    uint64_t m_nextId = 1;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace Wexa::Client
