#pragma once

// Announcements from outside the process: when NX_STM_CONTROL names a path,
// the stand-in listens there on a UNIX datagram socket (mode 0600) while it
// has clients. Each datagram is one state name, announced like
// test::announce; a sender with an address of its own is answered
// "announced <sequence> <state>", then "confirmed <component> <sequence>
// <state> <result>" for each confirmation, or "refused <reason>". Only root
// and the process's own user may announce.

#include <sys/socket.h>
#include <sys/un.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace ara::stm {

class Control_channel {
public:
    struct Peer {
        sockaddr_un address{};
        socklen_t length = 0;
    };
    // Announces a state for a peer; returns its sequence number.
    using Announce = std::function<unsigned int(const std::string& state, const Peer& peer)>;

    static constexpr const char* environment_variable = "NX_STM_CONTROL";
    static constexpr std::size_t maximum_state_length = 64;

    // Null when the variable is not set; throws std::runtime_error when the
    // socket cannot be made.
    static std::unique_ptr<Control_channel> open_from_environment(Announce announce);

    Control_channel(const std::string& path, Announce announce);
    ~Control_channel();
    Control_channel(const Control_channel&) = delete;
    Control_channel& operator=(const Control_channel&) = delete;

    // Without waiting: a peer that does not read loses the answer.
    void send(const Peer& peer, const std::string& text) const;

private:
    void run();
    void handle_one();

    std::string m_path;
    Announce m_announce;
    int m_socket = -1;
    int m_wake = -1;
    std::thread m_thread;
};

namespace test {
// test::announce for a peer of the control socket, answered before any
// confirmation of it.
unsigned int announce_for(const std::string& state, const Control_channel::Peer& peer);
} // namespace test

} // namespace ara::stm
