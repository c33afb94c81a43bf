#pragma once

// The socket calls of the DoIP servers, behind one replaceable interface.
// Each operation has the arguments and the result of the system call of its
// name. Sockets are waited on with poll, so descriptors above 1023 work.

#include <ifaddrs.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstddef>
#include <memory>

namespace oz::dm::doip::network {

class Socket_if {
public:
    virtual ~Socket_if() = default;
    virtual int socket(int family, int type, int protocol) = 0;
    virtual int setsockopt(int fd, int level, int name, const void* value, socklen_t length) = 0;
    virtual int bind(int fd, const sockaddr* address, socklen_t length) = 0;
    virtual int listen(int fd, int backlog) = 0;
    virtual int poll(pollfd* fds, nfds_t count, int timeout_ms) = 0;
    // The accepted socket is non-blocking and closed on exec.
    virtual int accept(int fd, sockaddr* address, socklen_t* length) = 0;
    virtual int shutdown(int fd, int how) = 0;
    virtual int close(int fd) = 0;
    virtual ssize_t sendto(int fd, const void* data, std::size_t length, int flags, const sockaddr* address,
                           socklen_t address_length) = 0;
    virtual ssize_t send(int fd, const void* data, std::size_t length, int flags) = 0;
    virtual ssize_t recvfrom(int fd, void* buffer, std::size_t length, int flags, sockaddr* address,
                             socklen_t* address_length) = 0;
    virtual ssize_t recv(int fd, void* buffer, std::size_t length, int flags) = 0;
    virtual unsigned if_nametoindex(const char* name) = 0;
    virtual int inet_pton(int family, const char* text, void* address) = 0;
};

// The Linux calls.
class Socket_handler final : public Socket_if {
public:
    int socket(int family, int type, int protocol) override;
    int setsockopt(int fd, int level, int name, const void* value, socklen_t length) override;
    int bind(int fd, const sockaddr* address, socklen_t length) override;
    int listen(int fd, int backlog) override;
    int poll(pollfd* fds, nfds_t count, int timeout_ms) override;
    int accept(int fd, sockaddr* address, socklen_t* length) override;
    int shutdown(int fd, int how) override;
    int close(int fd) override;
    ssize_t sendto(int fd, const void* data, std::size_t length, int flags, const sockaddr* address,
                   socklen_t address_length) override;
    ssize_t send(int fd, const void* data, std::size_t length, int flags) override;
    ssize_t recvfrom(int fd, void* buffer, std::size_t length, int flags, sockaddr* address,
                     socklen_t* address_length) override;
    ssize_t recv(int fd, void* buffer, std::size_t length, int flags) override;
    unsigned if_nametoindex(const char* name) override;
    int inet_pton(int family, const char* text, void* address) override;
};

class Ifaddrs_if {
public:
    virtual ~Ifaddrs_if() = default;
    virtual int getifaddrs(ifaddrs** list) = 0;
    virtual void freeifaddrs(ifaddrs* list) = 0;
};

class Ifaddrs_handler final : public Ifaddrs_if {
public:
    int getifaddrs(ifaddrs** list) override;
    void freeifaddrs(ifaddrs* list) override;
};

} // namespace oz::dm::doip::network
