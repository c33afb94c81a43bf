/*
 * Forwards socket calls to the operating system behind an interface, reporting failure as the
 * system does, by -1 with the reason in errno. Apart from accept(), fcntl() and sendto(), the
 * calls pass their arguments on unchanged. connect_within_limit() works on the interface and not
 * on the class, so it runs with any implementation of it.
 */
#include "ara/phm/ipc/socket_wrapper.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "ara/phm/errno_helpers.h"

namespace ara::phm::ipc {

// Returns 0 once connected, otherwise the error number of the last attempt. The deadline is
// checked only after a failure, so at least one attempt is made.
int connect_within_limit(Socket_wrapper_interface& wrapper, int descriptor, const sockaddr* address,
                         socklen_t length)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connect_time_limit_ms);
    while (wrapper.connect(descriptor, address, length) == -1) {
        const int error_number = wrapper.get_errno();
        // Only EAGAIN is tried again; another error, such as ENOENT for a missing socket file, is
        // returned at once.
        if (error_number != EAGAIN || std::chrono::steady_clock::now() >= deadline) {
            return error_number;
        }
        // With no descriptors, poll is a plain pause between attempts. Its result is not needed,
        // since a signal only brings the next attempt forward.
        wrapper.poll(nullptr, 0, connect_retry_ms);
    }
    return 0;
}

int Socket_wrapper::accept(int descriptor, sockaddr* address, socklen_t* length)
{
    // Close-on-exec like the listener, so no child healthd starts inherits a
    // client connection.
    return ::accept4(descriptor, address, length, SOCK_CLOEXEC);
}

int Socket_wrapper::bind(int descriptor, const sockaddr* address, socklen_t length)
{
    return ::bind(descriptor, address, length);
}

int Socket_wrapper::connect(int descriptor, const sockaddr* address, socklen_t length)
{
    return ::connect(descriptor, address, length);
}

// Sets or clears one file status flag and keeps the others, which is why the current flags are
// read first. With O_NONBLOCK, an `on` pointing to 1 makes the descriptor non-blocking; a 0 or a
// null pointer makes it blocking again.
int Socket_wrapper::fcntl(int descriptor, int flag, int* on)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags == -1) {
        return -1;
    }
    return ::fcntl(descriptor, F_SETFL, (on != nullptr && *on != 0) ? (flags | flag) : (flags & ~flag));
}

int Socket_wrapper::ioctl(int descriptor, unsigned long request, void* argument)
{
    return ::ioctl(descriptor, request, argument);
}

int Socket_wrapper::listen(int descriptor, int backlog) { return ::listen(descriptor, backlog); }

ssize_t Socket_wrapper::recvfrom(int descriptor, void* buffer, std::size_t length, int flags, sockaddr* address,
                                 socklen_t* address_length)
{
    return ::recvfrom(descriptor, buffer, length, flags, address, address_length);
}

int Socket_wrapper::poll(pollfd* descriptors, nfds_t count, int timeout_ms)
{
    return ::poll(descriptors, count, timeout_ms);
}

ssize_t Socket_wrapper::sendto(int descriptor, const void* buffer, std::size_t length, std::uint16_t flags,
                               const sockaddr* address, socklen_t address_length)
{
    // Without MSG_NOSIGNAL, sending to a peer that has closed raises SIGPIPE, which by default
    // ends the process. With it the call fails with EPIPE, which the caller can handle.
    return ::sendto(descriptor, buffer, length, static_cast<int>(flags) | MSG_NOSIGNAL, address, address_length);
}

int Socket_wrapper::socket(int domain, int type, int protocol) { return ::socket(domain, type, protocol); }

int Socket_wrapper::open(const char* path, int flags) { return ::open(path, flags); }

int Socket_wrapper::close(int descriptor) { return ::close(descriptor); }

int Socket_wrapper::unlink(const char* path) { return ::unlink(path); }

// To be called straight after the failed call, before another one can change errno.
int Socket_wrapper::get_errno() { return get_errno_int(); }

int Socket_wrapper::shutdown(int descriptor, int how) { return ::shutdown(descriptor, how); }

} // namespace ara::phm::ipc
