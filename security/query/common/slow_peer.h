#pragma once

// Tests only: a server played on one end of a socket pair that answers each
// request `delay` after it came (within the client's read time-out, so
// that each dialog alone succeeds), and a run of three callers queued
// behind one another on it.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "nx/testing/wait.h"

namespace mbrt_socket::testing {

class Slow_peer {
public:
    using Answer = std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& request)>;

    Slow_peer(int end, std::chrono::milliseconds delay, Answer answer)
        : m_end(end), m_delay(delay), m_answer(std::move(answer)), m_thread([this] { run(); })
    {
    }
    ~Slow_peer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
        ::shutdown(m_end, SHUT_RDWR); // ends a read in progress
        m_thread.join();
        ::close(m_end);
    }
    Slow_peer(const Slow_peer&) = delete;
    Slow_peer& operator=(const Slow_peer&) = delete;

    bool wait_for_requests(std::size_t count)
    {
        return nx::testing::wait_until(m_mutex, m_changed, [&] { return m_requests >= count; });
    }

private:
    void run()
    {
        std::vector<std::uint8_t> request(4096);
        for (;;) {
            // One request a read: each client writes its request whole
            // and waits for the answer before the next one writes.
            const ssize_t got = ::recv(m_end, request.data(), request.size(), 0);
            if (got <= 0) {
                return;
            }
            const auto due = std::chrono::steady_clock::now() + m_delay;
            std::unique_lock lock(m_mutex);
            ++m_requests;
            m_changed.notify_all();
            // The server's pace; the test's end stops it at once.
            if (m_changed.wait_until(lock, due, [this] { return m_stopped; })) {
                return;
            }
            lock.unlock();
            const auto answer = m_answer({request.begin(), request.begin() + got});
            if (::send(m_end, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) {
                return;
            }
        }
    }

    const int m_end;
    const std::chrono::milliseconds m_delay;
    const Answer m_answer;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_requests = 0;
    bool m_stopped = false;
    std::thread m_thread; // last: it uses everything above
};

// Caller 0 asks first; once `peer` has its request, callers 1 and 2 ask at
// once, queued behind it. How long each took, in caller order.
inline std::vector<std::chrono::milliseconds> three_callers_behind(Slow_peer& peer, const std::function<void(int)>& ask)
{
    std::vector<std::chrono::milliseconds> took(3);
    const auto timed = [&](int caller) {
        const auto start = std::chrono::steady_clock::now();
        ask(caller);
        took[static_cast<std::size_t>(caller)] =
            std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    };
    std::vector<std::jthread> callers;
    callers.emplace_back(timed, 0);
    if (peer.wait_for_requests(1)) {
        callers.emplace_back(timed, 1);
        callers.emplace_back(timed, 2);
    }
    callers.clear();
    return took;
}

} // namespace mbrt_socket::testing
