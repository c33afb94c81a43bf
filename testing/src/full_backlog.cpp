#include "nx/testing/full_backlog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace nx::testing {

Full_backlog::Full_backlog(const std::string& path) : m_path(path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        fail(ENAMETOOLONG, path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size());
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener == -1 || ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listener, 0) != 0) {
        fail(errno, "listen at " + path);
    }
    // A backlog of 0 still takes a connection or two; a few more tries
    // than that find it full.
    for (int i = 0; i < 16; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd == -1) {
            fail(errno, "socket");
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            m_queued.push_back(fd);
            continue;
        }
        const int error = errno;
        ::close(fd);
        if (error == EAGAIN) {
            return;
        }
        fail(error, "connect to " + path);
    }
    fail(EAGAIN, "the backlog of " + path + " never filled");
}

Full_backlog::~Full_backlog() { close(); }

void Full_backlog::close()
{
    const bool listening = m_listener != -1;
    release();
    if (listening) {
        ::unlink(m_path.c_str());
    }
}

void Full_backlog::fail(int error, const std::string& what)
{
    release();
    throw std::system_error(error, std::system_category(), "Full_backlog: " + what);
}

void Full_backlog::release()
{
    for (const int fd : m_queued) {
        ::close(fd);
    }
    m_queued.clear();
    if (m_listener != -1) {
        ::close(m_listener);
        m_listener = -1;
    }
}

void Full_backlog::free_one()
{
    const int accepted = ::accept(m_listener, nullptr, nullptr);
    if (accepted != -1) {
        ::close(accepted);
    }
}

} // namespace nx::testing
