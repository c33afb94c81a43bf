#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include <sys/un.h>

namespace configuration_helper {

// The peer closed its end (a receive returned 0 bytes).
class ExceptionSocketClosed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A receive on a socket with a receive time-out found no data (EAGAIN).
class ExceptionSocketTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Poll_result {
    std::uint16_t events = 0; // returned event bits
    bool ready = false; // the descriptor became ready before the time-out
};

// Owns one socket descriptor. Failed system calls raise std::system_error
// with errno and a text naming the operation.
class Socket {
public:
    // Takes ownership; -1 raises std::system_error with the current errno.
    explicit Socket(int descriptor);
    Socket(int domain, int type, int protocol);
    ~Socket();

    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket(Socket&& other) noexcept;
    // Swaps the descriptors: the one held before is closed with `other`.
    Socket& operator=(Socket&& other) noexcept;

    int get_raw() const noexcept { return m_socket; }

    void listen(int backlog);
    // Bounds a blocking send and, on a UNIX socket, a connect that waits
    // for room in a full listening queue; 0 waits without end.
    void set_send_timeout(std::chrono::milliseconds timeout);
    // Both directions.
    void shutdown();

    // Sends every byte (MSG_NOSIGNAL is always added).
    void sendl(const void* data, unsigned long size, int flags) const;
    // Receives at least one byte; ExceptionSocketClosed when the peer closed,
    // ExceptionSocketTimeout on EAGAIN.
    unsigned long recv(void* buffer, unsigned long size, int flags) const;
    // Receives exactly `size` bytes.
    void recvl(void* buffer, unsigned long size, int flags) const;
    Poll_result poll(short events, unsigned short timeout_ms) const;
    // True when all `size` bytes arrived within `timeout_ms`; on return
    // `timeout_ms` holds the milliseconds not yet spent, so several reads can
    // share one deadline.
    bool recvl_with_timeout(void* buffer, unsigned long size, unsigned short& timeout_ms, int flags) const;
    // Group id and user id of the peer process, in that order.
    std::pair<std::uint32_t, std::uint32_t> get_peer_id() const;

private:
    int m_socket = -1;
};

// Address of a UNIX-domain socket; std::runtime_error for a path longer than
// the 108 bytes of the address field.
sockaddr_un create_unix_address(const std::string& path);

} // namespace configuration_helper
