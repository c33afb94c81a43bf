#pragma once

// The base of everything execmand polls: the listening sockets, the
// self-pipe of ended children and every accepted client connection.

#include <cstdint>
#include <string>

namespace ara::exec {

class Socket_base {
public:
    virtual ~Socket_base() = default;
    // POLLERR, POLLHUP or POLLNVAL in the latest poll; `reason`, when given,
    // names the first of them and the descriptor.
    virtual bool has_error(std::string* reason = nullptr) const;
    virtual bool has_input() const;
    // Reads and handles what the peer sent; the number of messages read.
    virtual unsigned handle_input() = 0;
    virtual int get_fd() const = 0;

    std::uint16_t m_revents = 0;
};

} // namespace ara::exec
