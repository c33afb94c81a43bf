/*
 * Splits the system calls into four abstract groups, for sockets, epoll, select and the clock, so
 * that a user can ask for just the group it needs. IO_wrapper_base joins them into one type, and
 * IO_wrapper implements that type with the real calls. Socket_wrapper depends on the socket group
 * alone and shares ownership of it, so the interface is still there when the descriptor is closed.
 */
#pragma once

// The library's only way to the operating system, replaceable as a whole,
// and the single owner of each descriptor.

#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>

namespace nx::tls {

// Results follow the system calls: negative means failure, with the reason in errno.
// Socket_wrapper::close() relies on both, so an implementation that reports a failed close has to
// set errno as well.
class IO_interface {
public:
    virtual ~IO_interface() = default;
    virtual int accept(int fd, sockaddr* address, socklen_t* length) = 0;
    virtual int socket(int family, int type, int protocol) = 0;
    virtual int bind(int fd, const sockaddr* address, socklen_t length) = 0;
    virtual int listen(int fd, int backlog) = 0;
    virtual int connect(int fd, const sockaddr* address, socklen_t length) = 0;
    virtual int setsockopt(int fd, int level, int option, const void* value, socklen_t length) = 0;
    virtual ssize_t send(int fd, const void* data, std::size_t length, int flags) = 0;
    virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
    virtual int fcntl(int fd, int command, int argument) = 0;
    virtual int close(int fd) = 0;
};

class Epoll_interface {
public:
    virtual ~Epoll_interface() = default;
    virtual int epoll_create1(int flags) = 0;
    // As with the system call, a timeout of -1 waits without limit, 0 returns at once, and
    // max_events must be above 0.
    virtual int epoll_wait(int epoll_fd, epoll_event* events, int max_events, int timeout_ms) = 0;
    virtual int epoll_ctl(int epoll_fd, int operation, int fd, epoll_event* event) = 0;
};

// Descriptor sets hold descriptors 0 to 1023 (bit fd % 64 of word fd / 64);
// the helpers leave a set alone for any other descriptor, where the system's
// macros would write past it.
class Select_interface {
public:
    virtual ~Select_interface() = default;
    // count is the highest descriptor in the sets plus one. The call overwrites the sets with the
    // ready descriptors, and Linux also changes the timeout, so both need filling again before the
    // next call.
    virtual int select(int count, fd_set* read, fd_set* write, fd_set* error, timeval* timeout) = 0;
    virtual void clr(int fd, fd_set* set) = 0;
    virtual bool is_set(int fd, const fd_set* set) = 0;
    virtual void set(int fd, fd_set* set) = 0;
    virtual void zero(fd_set* set) = 0;
};

class Time_interface {
public:
    virtual ~Time_interface() = default;
    virtual std::time_t time() = 0;
};

class IO_wrapper_base : public IO_interface, public Epoll_interface, public Select_interface, public Time_interface {};

// Has no data members, so one instance can serve several streams and threads.
class IO_wrapper final : public IO_wrapper_base {
public:
    int accept(int fd, sockaddr* address, socklen_t* length) override;
    int socket(int family, int type, int protocol) override;
    int bind(int fd, const sockaddr* address, socklen_t length) override;
    int listen(int fd, int backlog) override;
    int connect(int fd, const sockaddr* address, socklen_t length) override;
    int setsockopt(int fd, int level, int option, const void* value, socklen_t length) override;
    ssize_t send(int fd, const void* data, std::size_t length, int flags) override;
    ssize_t read(int fd, void* buffer, std::size_t size) override;
    int fcntl(int fd, int command, int argument) override;
    int close(int fd) override;
    int epoll_create1(int flags) override;
    int epoll_wait(int epoll_fd, epoll_event* events, int max_events, int timeout_ms) override;
    int epoll_ctl(int epoll_fd, int operation, int fd, epoll_event* event) override;
    int select(int count, fd_set* read, fd_set* write, fd_set* error, timeval* timeout) override;
    void clr(int fd, fd_set* set) override;
    bool is_set(int fd, const fd_set* set) override;
    void set(int fd, fd_set* set) override;
    void zero(fd_set* set) override;
    std::time_t time() override;
};

// Closes its descriptor exactly once.
class Socket_wrapper {
public:
    Socket_wrapper(int fd, std::shared_ptr<IO_interface> io);
    Socket_wrapper(Socket_wrapper&& other) noexcept;
    // Two wrappers with the same number would both close it, the second perhaps after the number
    // has gone to a new connection.
    Socket_wrapper(const Socket_wrapper&) = delete;
    Socket_wrapper& operator=(const Socket_wrapper&) = delete;
    Socket_wrapper& operator=(Socket_wrapper&&) = delete;
    ~Socket_wrapper();

    // Only -1 means "no descriptor"; another negative number would count as active and reach
    // close().
    bool is_active() const { return m_fd != -1; }
    // The wrapper keeps ownership, so the caller must not close this number. It is -1 after
    // release() or close().
    int get_fd() const { return m_fd; }
    void release();
    void close();

private:
    int m_fd;
    // Empty once the wrapper has been moved from.
    std::shared_ptr<IO_interface> m_io;
};

} // namespace nx::tls
