/*
 * Joins a channel to a connected socket without a thread of its own: the channel's output is
 * written straight to the socket, and input moves only while pump_until runs. Callbacks made
 * during that call fill the recorded states and text, which the caller's condition then examines.
 */
#pragma once

// A test's owner of a client channel: its callbacks record states and
// received text, and it feeds the channel what a loopback socket brings.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nx/tls_manager/tls_manager.h"

namespace nx::tls_manager::testing {

using namespace std::chrono_literals;

class Owner final : public nx::tls_manager::Callbacks {
public:
    Owner(nx::tls_manager::Channel* channel, int fd) : m_channel(channel), m_fd(fd)
    {
        m_channel->register_callbacks(*this);
    }
    ~Owner()
    {
        // The channel goes first, so the descriptor is still open should it send anything while
        // closing.
        m_channel->destruct();
        ::close(m_fd);
    }
    // MSG_NOSIGNAL keeps a peer that has already closed from killing the test with SIGPIPE.
    void send(const std::uint8_t* data, std::size_t length) override { ::send(m_fd, data, length, MSG_NOSIGNAL); }
    void receive(std::uint64_t, const std::uint8_t* data, std::size_t length) override
    {
        received.append(reinterpret_cast<const char*>(data), length);
    }
    void state_change(State state) override { states.push_back(state); }

    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            pollfd wait{m_fd, POLLIN, 0};
            // Waits last at most 50 ms, so the condition and the deadline are checked again even
            // when nothing arrives.
            if (::poll(&wait, 1, 50) <= 0) {
                continue;
            }
            std::uint8_t buffer[20000];
            const ssize_t length = ::recv(m_fd, buffer, sizeof buffer, 0);
            // Zero means the peer closed and a negative value an error; nothing more will come, so
            // the condition decides.
            if (length <= 0) {
                return done();
            }
            m_channel->receive(buffer, static_cast<std::size_t>(length));
        }
        return true;
    }
    bool has(State state) const { return std::find(states.begin(), states.end(), state) != states.end(); }
    nx::tls_manager::Channel& channel() { return *m_channel; }

    std::vector<State> states;
    std::string received;

private:
    nx::tls_manager::Channel* m_channel;
    int m_fd;
};

} // namespace nx::tls_manager::testing
