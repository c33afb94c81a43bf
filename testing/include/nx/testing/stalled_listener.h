#pragma once

// A UNIX stream server that never accepts, its backlog already full: a
// blocking connect to its path waits until the listener goes (and is then
// refused). For the tests that a client's connect to a daemon has a
// deadline. Header only.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace nx::testing {

class Stalled_listener {
public:
    explicit Stalled_listener(std::string path) : m_path(std::move(path))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_path.size() >= sizeof(address.sun_path)) {
            throw std::runtime_error("socket path too long: " + m_path);
        }
        std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A backlog of 0 holds one waiting connection: ours, made at once.
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_listener, 0) != 0) {
            throw std::runtime_error("cannot listen on " + m_path);
        }
        m_held = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_held < 0 || ::connect(m_held, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            throw std::runtime_error("cannot fill the backlog of " + m_path);
        }
    }
    ~Stalled_listener() { close(); }
    Stalled_listener(const Stalled_listener&) = delete;
    Stalled_listener& operator=(const Stalled_listener&) = delete;

    const std::string& path() const { return m_path; }
    // The listener goes: a connect still waiting is refused now.
    void close()
    {
        if (m_listener >= 0) {
            ::close(m_held);
            ::close(m_listener);
            ::unlink(m_path.c_str());
            m_listener = m_held = -1;
        }
    }

private:
    std::string m_path;
    int m_listener = -1;
    int m_held = -1;
};

} // namespace nx::testing
