#pragma once

// The system calls of the health socket behind one replaceable table, so
// that a test can put faults between the handler and the kernel. Results and
// error reporting are those of the calls themselves (-1 and errno).

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace ara::phm::ipc {

class Socket_wrapper_interface {
public:
    virtual ~Socket_wrapper_interface() = default;
    virtual int accept(int descriptor, sockaddr* address, socklen_t* length) = 0;
    virtual int bind(int descriptor, const sockaddr* address, socklen_t length) = 0;
    virtual int connect(int descriptor, const sockaddr* address, socklen_t length) = 0;
    // Sets (switch non-zero) or clears `flag` in the status flags.
    virtual int fcntl(int descriptor, int flag, int* on) = 0;
    virtual int ioctl(int descriptor, unsigned long request, void* argument) = 0;
    virtual int listen(int descriptor, int backlog) = 0;
    virtual ssize_t recvfrom(int descriptor, void* buffer, std::size_t length, int flags, sockaddr* address,
                             socklen_t* address_length) = 0;
    virtual int poll(pollfd* descriptors, nfds_t count, int timeout_ms) = 0;
    // Never raises SIGPIPE: a write to a socket whose peer has gone fails.
    virtual ssize_t sendto(int descriptor, const void* buffer, std::size_t length, std::uint16_t flags,
                           const sockaddr* address, socklen_t address_length) = 0;
    virtual int socket(int domain, int type, int protocol) = 0;
    virtual int open(const char* path, int flags) = 0;
    virtual int close(int descriptor) = 0;
    virtual int unlink(const char* path) = 0;
    virtual int get_errno() = 0;
    virtual int shutdown(int descriptor, int how) = 0;
};

// How long a client's connect waits for a place in a listener's full
// backlog, and how often it tries meanwhile.
inline constexpr int connect_time_limit_ms = 1000;
inline constexpr int connect_retry_ms = 10;

// connect() of a non-blocking UNIX stream socket, tried again while the
// listener's backlog is full (EAGAIN) until connect_time_limit_ms have
// passed: 0, or the error number of the last try.
int connect_within_limit(Socket_wrapper_interface& wrapper, int descriptor, const sockaddr* address,
                         socklen_t length);

class Socket_wrapper final : public Socket_wrapper_interface {
public:
    int accept(int descriptor, sockaddr* address, socklen_t* length) override;
    int bind(int descriptor, const sockaddr* address, socklen_t length) override;
    int connect(int descriptor, const sockaddr* address, socklen_t length) override;
    int fcntl(int descriptor, int flag, int* on) override;
    int ioctl(int descriptor, unsigned long request, void* argument) override;
    int listen(int descriptor, int backlog) override;
    ssize_t recvfrom(int descriptor, void* buffer, std::size_t length, int flags, sockaddr* address,
                     socklen_t* address_length) override;
    int poll(pollfd* descriptors, nfds_t count, int timeout_ms) override;
    ssize_t sendto(int descriptor, const void* buffer, std::size_t length, std::uint16_t flags, const sockaddr* address,
                   socklen_t address_length) override;
    int socket(int domain, int type, int protocol) override;
    int open(const char* path, int flags) override;
    int close(int descriptor) override;
    int unlink(const char* path) override;
    int get_errno() override;
    int shutdown(int descriptor, int how) override;
};

} // namespace ara::phm::ipc
