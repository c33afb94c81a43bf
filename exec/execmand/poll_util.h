#pragma once

// The poll set of the main loop: every registered socket, in the order of
// registration, polled for input in one call.

#include <poll.h>

#include <memory>
#include <vector>

#include "ara/exec/io_wrapper.h"
#include "socket_base.h"

namespace ara::exec {

class Poll_util {
public:
    void add_socket(Socket_base* socket);
    void remove_socket(Socket_base* socket);
    // The number of sockets with events; 0 when a signal interrupted the wait.
    unsigned wait_for_events(int timeout_ms, std::unique_ptr<io::Io_wrapper_interface>& io);
    std::size_t size() const { return m_sockets.size(); }

private:
    std::vector<Socket_base*> m_sockets;
    std::vector<pollfd> m_pollfd;
};

} // namespace ara::exec
