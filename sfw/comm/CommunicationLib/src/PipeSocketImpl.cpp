/*
 * Presents an anonymous pipe as a Poco socket: what sendBytes writes to one end, receiveBytes
 * reads from the other. The base class is given the read end, so polling this socket tells when
 * the pipe holds bytes. Each end can be closed on its own, and -1 marks one that is closed
 * already.
 */
#include "PipeSocketImpl.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>

PipeSocketImpl::PipeSocketImpl()
{
    int ends[2] = {-1, -1};
    // Both ends non-blocking: a wake-up never waits on the thread that
    // drains the pipe, and a full pipe already holds a wake-up.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw Poco::CreateFileException("anonymous pipe");
    }
    _readfd = ends[0];
    _writefd = ends[1];
    // Must follow the assignment of _readfd, which init() hands to the base class.
    init(0);
}

PipeSocketImpl::~PipeSocketImpl() { close(); }

void PipeSocketImpl::init(int /*af*/) { reset(_readfd); }

void PipeSocketImpl::shutdownReceive()
{
    if (_readfd != -1) {
        // The base class holds the same descriptor: it must not close it again.
        reset();
        ::close(_readfd);
        // Makes a later call, such as the destructor's close(), do nothing.
        _readfd = -1;
    }
}

void PipeSocketImpl::shutdownSend()
{
    if (_writefd != -1) {
        ::close(_writefd);
        _writefd = -1;
    }
}

void PipeSocketImpl::close()
{
    shutdownReceive();
    shutdownSend();
}

int PipeSocketImpl::sendBytes(const void* buffer, int length, int /*flags*/)
{
    poco_assert(_writefd != -1);
    ssize_t n = 0;
    do {
        n = ::write(_writefd, buffer, static_cast<size_t>(length));
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 0;
    }
    if (n < 0) {
        throw Poco::WriteFileException("anonymous pipe");
    }
    // Can be less than length: a non-blocking pipe short of space may take only part of a write
    // larger than PIPE_BUF.
    return static_cast<int>(n);
}

int PipeSocketImpl::receiveBytes(void* buffer, int length, int /*flags*/)
{
    poco_assert(_readfd != -1);
    ssize_t n = 0;
    do {
        n = ::read(_readfd, buffer, static_cast<size_t>(length));
    } while (n < 0 && errno == EINTR);
    // An empty pipe gives 0, as read() itself does once the write end is closed and the pipe
    // drained.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 0;
    }
    if (n < 0) {
        throw Poco::ReadFileException("anonymous pipe");
    }
    return static_cast<int>(n);
}

int PipeSocketImpl::sendTo(const void* buffer, int length, const Poco::Net::SocketAddress& /*address*/, int flags)
{
    return sendBytes(buffer, length, flags);
}

int PipeSocketImpl::receiveFrom(void* buffer, int length, Poco::Net::SocketAddress& /*address*/, int flags)
{
    return receiveBytes(buffer, length, flags);
}

int PipeSocketImpl::available()
{
    int count = 0;
    // FIONREAD stores the number of unread bytes in count.
    ioctl(FIONREAD, count);
    return count;
}

void PipeSocketImpl::ioctl(int request, int& arg)
{
    if (::ioctl(_readfd, request, &arg) != 0) {
        error();
    }
}

void PipeSocketImpl::ioctl(int request, void* arg)
{
    if (::ioctl(_readfd, request, arg) != 0) {
        error();
    }
}
