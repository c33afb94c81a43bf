#include <fcntl.h>
#include <grp.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "ara/exec/exec_error.h"
#include "ara/exec/transport.h"
#include "em_logger.h"
#include "poll_util.h"
#include "server_socket.h"

namespace ara::exec {
namespace {

std::system_error failure(int error, const std::string& text)
{
    return std::system_error(error, std::system_category(), text);
}

bool add_flag(io::Io_wrapper_interface& io, int fd, int get, int set, int flag)
{
    const int flags = io.fcntl(fd, get, 0);
    return flags != -1 && io.fcntl(fd, set, flags | flag) != -1;
}

} // namespace

bool Socket_base::has_error(std::string* reason) const
{
    const std::pair<short, const char*> kinds[] = {{POLLERR, "POLLERR"}, {POLLHUP, "POLLHUP"}, {POLLNVAL, "POLLNVAL"}};
    for (const auto& [bit, name] : kinds) {
        if ((m_revents & bit) != 0) {
            if (reason != nullptr) {
                *reason = std::string(name) + " notified from file descriptor " + std::to_string(get_fd());
            }
            return true;
        }
    }
    return false;
}

bool Socket_base::has_input() const { return (m_revents & POLLIN) != 0; }

gid_t socket_group(io::Io_wrapper_interface& io)
{
    const char* value = io.getenv("ARAEM_SOCKET_GROUP");
    if (value == nullptr) {
        return default_socket_group;
    }
    const std::string text = value;
    const auto refused = [&] {
        return Execution_manager_config_error("ARAEM_SOCKET_GROUP '" + text +
                                              "' is neither a group id nor the name of a group");
    };
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
        // (gid_t)-1 means "no change" to chown: not a group.
        if (text.size() > 10 || std::stoull(text) >= 0xFFFFFFFFULL) {
            throw refused();
        }
        return static_cast<gid_t>(std::stoull(text));
    }
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    while (::getgrnam_r(text.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1U << 24)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) {
        throw refused();
    }
    return found->gr_gid;
}

Server_socket::Server_socket(std::unique_ptr<io::Io_wrapper_interface> io) : m_io(std::move(io))
{
    if (!m_io) {
        m_io = std::make_unique<io::Io_wrapper>();
    }
}

Server_socket::~Server_socket()
{
    if (m_fd >= 0) {
        m_io->close(m_fd);
    }
    if (!m_path.empty()) {
        m_io->unlink(m_path.c_str());
    }
}

void Server_socket::bind_and_listen(const std::string& path)
{
    if (path.size() > max_socket_path) {
        throw Execution_manager_config_error("Server_socket: socket name too long");
    }
    const int fd = m_io->socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        throw failure(m_io->get_errno(), "Server_socket: socket(AF_UNIX,SOCK_STREAM,0) failed");
    }
    File_cleanup guard(fd);
    if (!add_flag(*m_io, fd, F_GETFL, F_SETFL, O_NONBLOCK)) {
        throw failure(m_io->get_errno(), "fcntl(O_NONBLOCK, " + path + ") failed");
    }
    if (!add_flag(*m_io, fd, F_GETFD, F_SETFD, FD_CLOEXEC)) {
        throw failure(m_io->get_errno(), "fcntl(FD_CLOEXEC, " + path + ") failed");
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    // Only a stale file is removed: a socket that still accepts belongs to a
    // running execution manager, which would lose its clients to this one
    // and, once this one ends, be left without any socket file.
    // Without waiting: a listener whose backlog is full is live as well.
    const int probe = m_io->socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        throw failure(m_io->get_errno(), "Server_socket: socket(AF_UNIX,SOCK_STREAM,0) failed");
    }
    const bool connected = m_io->connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int probe_error = connected ? 0 : m_io->get_errno();
    const bool live = connected || probe_error == EAGAIN;
    m_io->close(probe);
    if (live) {
        throw failure(EADDRINUSE, "Server_socket: another process listens at \"" + path + "\"");
    }
    if (probe_error != ENOENT && probe_error != ECONNREFUSED) {
        throw failure(probe_error, "Server_socket: cannot tell whether \"" + path + "\" is in use");
    }
    if (m_io->unlink(path.c_str()) != 0 && m_io->get_errno() != ENOENT) {
        throw failure(m_io->get_errno(), "Server_socket: unlink(\"" + path + ") failed");
    }
    if (m_io->bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw failure(m_io->get_errno(), "Server_socket: bind(\"" + path + ") failed");
    }
    // From here the file exists: a failure below removes it again, so a
    // start-up that fails leaves no socket behind.
    try {
        set_socket_permissions(path, default_socket_group, socket_mode);
        if (m_io->listen(fd, listen_backlog) != 0) {
            throw failure(m_io->get_errno(), "Server_socket: listen(\"" + path + ") failed");
        }
    } catch (...) {
        m_io->unlink(path.c_str());
        throw;
    }
    m_path = path;
    m_fd = fd;
    guard = -1;
}

void Server_socket::set_socket_permissions(const std::string& path, gid_t default_group, mode_t mode)
{
    gid_t group = default_group;
    if (m_io->getenv("ARAEM_SOCKET_GROUP") != nullptr) {
        group = socket_group(*m_io);
    }
    if (m_io->chown(path.c_str(), ::getuid(), group) != 0) {
        throw failure(m_io->get_errno(), "Server_socket: Error changing socket group id to:" + std::to_string(group));
    }
    if (m_io->chmod(path.c_str(), mode) != 0) {
        throw failure(m_io->get_errno(), "Server_socket: Error changing socket permissions");
    }
}

int Server_socket::try_accept(int& error, std::string& what)
{
    const int fd = m_io->accept(m_fd, nullptr, nullptr);
    if (fd < 0) {
        error = m_io->get_errno();
        what = "Server_socket: accept(\"" + m_path + ") failed";
        return -1;
    }
    if (!add_flag(*m_io, fd, F_GETFL, F_SETFL, O_NONBLOCK)) {
        error = m_io->get_errno();
        m_io->close(fd);
        what = "Server_socket: fcntl(O_NONBLOCK, " + m_path + ") failed";
        return -1;
    }
    if (!add_flag(*m_io, fd, F_GETFD, F_SETFD, FD_CLOEXEC)) {
        error = m_io->get_errno();
        m_io->close(fd);
        what = "Server_socket: fcntl(FD_CLOEXEC, " + m_path + ") failed";
        return -1;
    }
    return fd;
}

int Server_socket::accept()
{
    int error = 0;
    std::string what;
    const int fd = try_accept(error, what);
    if (fd < 0) {
        throw failure(error, what);
    }
    return fd;
}

void Poll_util::add_socket(Socket_base* socket)
{
    m_pollfd.push_back(pollfd{socket->get_fd(), POLLIN, 0});
    m_sockets.push_back(socket);
}

void Poll_util::remove_socket(Socket_base* socket)
{
    for (std::size_t i = 0; i < m_sockets.size(); ++i) {
        if (m_sockets[i] == socket) {
            m_sockets.erase(m_sockets.begin() + static_cast<std::ptrdiff_t>(i));
            m_pollfd.erase(m_pollfd.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

unsigned Poll_util::wait_for_events(int timeout_ms, std::unique_ptr<io::Io_wrapper_interface>& io)
{
    if (m_pollfd.empty()) {
        throw Execution_manager_internal_error("Poll_util::wait_for_events: empty m_pollfd");
    }
    if (m_pollfd.size() != m_sockets.size()) {
        throw Execution_manager_internal_error("Poll_util::wait_for_events: m_pollfd and m_sockets not in sync");
    }
    if (!io) {
        io = std::make_unique<io::Io_wrapper>();
    }
    for (auto* socket : m_sockets) {
        socket->m_revents = 0;
    }
    for (auto& entry : m_pollfd) {
        entry.revents = 0;
    }
    const int result = io->poll(m_pollfd.data(), m_pollfd.size(), timeout_ms);
    if (result < 0) {
        if (io->get_errno() == EINTR) {
            EM_LOG(debug, "poll() interrupted by a signal");
            return 0;
        }
        throw failure(io->get_errno(), "Poll_util::wait_for_events: poll() failed");
    }
    unsigned count = 0;
    for (std::size_t i = 0; i < m_pollfd.size(); ++i) {
        m_sockets[i]->m_revents = static_cast<std::uint16_t>(m_pollfd[i].revents);
        if (m_pollfd[i].revents != 0) {
            ++count;
        }
    }
    return count;
}

} // namespace ara::exec
