#pragma once

// The socket calls made on every request, as plain system calls. The C
// library's send and recv are cancellation points: each call is wrapped in
// two updates of the thread's cancellation state, which cost more than the
// call's own part in user space. No thread of the REST stack is ever
// cancelled, so the wrapping buys nothing here. Each answers as the call
// it makes (send(2), sendmsg(2), recv(2)): -1 with errno on failure.

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace ara::rest::net::detail {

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

} // namespace ara::rest::net::detail
