#pragma once

// The socket calls made on every request, as plain system calls. The C
// library's send and recv are cancellation points: each call is wrapped in
// two updates of the thread's cancellation state, which cost more than the
// call's own part in user space. No thread of the REST stack is ever
// cancelled, so the wrapping buys nothing here. Each answers as the call
// it makes (send(2), sendmsg(2), recv(2)): -1 with errno on failure.
//
// Under a sanitizer they are the C library's calls again: the sanitizers
// see a call through their interceptors only, AddressSanitizer to check
// the bytes handed over, ThreadSanitizer to order what a thread did before
// it sent with what the thread that received did after.

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ARA_REST_SOCKET_CALLS_INTERCEPTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ARA_REST_SOCKET_CALLS_INTERCEPTED 1
#endif
#endif

namespace ara::rest::net::detail {

#if defined(ARA_REST_SOCKET_CALLS_INTERCEPTED)

inline ssize_t SendNow(int fd, const void* data, std::size_t size, int flags) { return ::send(fd, data, size, flags); }

inline ssize_t SendMessageNow(int fd, const msghdr* message, int flags) { return ::sendmsg(fd, message, flags); }

inline ssize_t ReceiveNow(int fd, void* data, std::size_t size, int flags) { return ::recv(fd, data, size, flags); }

#else

inline ssize_t SendNow(int fd, const void* data, std::size_t size, int flags)
{
    return static_cast<ssize_t>(::syscall(SYS_sendto, fd, data, size, flags, nullptr, 0));
}

inline ssize_t SendMessageNow(int fd, const msghdr* message, int flags)
{
    return static_cast<ssize_t>(::syscall(SYS_sendmsg, fd, message, flags));
}

inline ssize_t ReceiveNow(int fd, void* data, std::size_t size, int flags)
{
    return static_cast<ssize_t>(::syscall(SYS_recvfrom, fd, data, size, flags, nullptr, nullptr));
}

#endif

} // namespace ara::rest::net::detail
